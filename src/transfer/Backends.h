// The choice of a session's backend from the client's connection string:
// the one unit that knows them all. Provider=Korvane.SQLite is the engine
// embedded in the library (sqlite/Settings.h), whatever ADO has registered;
// a string that names no Provider, or Provider=MSDASQL, goes to ODBC with
// its other keywords unchanged; a string that names another provider goes
// to ADO unchanged.
#pragma once
#include "database/ReadSession.h"
#include "database/WriteSession.h"

#include <memory>
#include <string_view>

namespace korvane {

std::unique_ptr<WriteSession> openWriteSession(std::wstring_view connectionString, const TableRows& rows);
std::unique_ptr<ReadSession> openReadSession(std::wstring_view connectionString, const KeyedRow& row);

}  // namespace korvane
