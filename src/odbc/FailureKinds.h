// What a driver's failure is about, read from its first diagnostic record:
// one table per database of the codes that database's driver reports (the
// server's SQLSTATEs for PostgreSQL, MariaDB's native error numbers, SQLite's
// result codes), then the SQLSTATEs of the ODBC standard, which every driver
// uses.
#pragma once
#include <windows.h>
#include <sql.h>

#include <string_view>

#include "support/Failure.h"

namespace korvane::odbc {

// The databases whose drivers a session treats in ways of their own.
enum class Dbms { Other, SQLite, PostgreSQL, MariaDB };

// The kind of a failure that a driver of `dbms` reported with `sqlState` and
// `nativeError`: the database's own table first, then ODBC's; Unclassified
// where neither names it.
FailureKind failureKind(Dbms dbms, std::wstring_view sqlState, SQLINTEGER nativeError);

}  // namespace korvane::odbc
