// The dialect of any other database, by the ODBC standard alone (Dialect.h).
#pragma once
#include "odbc/dialects/Dialect.h"

namespace korvane::odbc {

const Dialect& genericDialect();

}  // namespace korvane::odbc
