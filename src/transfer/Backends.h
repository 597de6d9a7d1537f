// The choice of a database's backend from the client's connection string:
// the one unit that knows them all. Provider=Korvane.SQLite is the engine
// embedded in the library (sqlite/Settings.h), whatever ADO has registered;
// a string that names no Provider, or Provider=MSDASQL, goes to ODBC with
// its other keywords unchanged; a string that names another provider goes
// to ADO unchanged.
#pragma once
#include "database/Database.h"

#include <memory>
#include <string_view>

namespace korvane {

// The database `connectionString` names. The string is read, and refused
// with a Failure where it names nothing a backend takes, when the database
// is first used.
std::unique_ptr<Database> openDatabase(std::wstring_view connectionString);

}  // namespace korvane
