// The dialect of PostgreSQL through psqlODBC (Dialect.h).
#pragma once
#include "odbc/dialects/Dialect.h"

namespace korvane::odbc {

const Dialect& postgresDialect();

}  // namespace korvane::odbc
