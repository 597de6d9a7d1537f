// The dialect of SQLite through its ODBC driver (Dialect.h).
#pragma once
#include "odbc/dialects/Dialect.h"

namespace korvane::odbc {

const Dialect& sqliteDialect();

}  // namespace korvane::odbc
