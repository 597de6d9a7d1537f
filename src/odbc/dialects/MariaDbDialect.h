// The dialect of MariaDB through MariaDB Connector/ODBC (Dialect.h).
#pragma once
#include "odbc/dialects/Dialect.h"

namespace korvane::odbc {

const Dialect& mariaDbDialect();

}  // namespace korvane::odbc
