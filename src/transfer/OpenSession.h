// The choice of a session's backend: the one unit that knows them all.
#pragma once
#include "transfer/DatabaseSession.h"

#include <memory>
#include <string_view>

namespace korvane {

// Opens a session for an ADO connection string. Provider=Korvane.SQLite is
// the engine embedded in the library (SqliteSettings.h), whatever ADO has
// registered. A string that names no Provider, or Provider=MSDASQL, goes to
// ODBC with its other keywords unchanged; a string that names another
// provider goes to ADO unchanged.
std::unique_ptr<DatabaseSession> openSession(std::wstring_view connectionString,
                                             const SessionSource& source);

}  // namespace korvane
