// Values of a fetched row as VARIANTs typed the way ADO types them.
#pragma once
#include "support/Variant.h"
#include "odbc/Handles.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace korvane::odbc {

// The SQL type of a column of a result.
SQLSMALLINT columnType(const Statement& statement, SQLUSMALLINT column);

bool isBinaryType(SQLSMALLINT sqlType);

// The whole value of `column` in the current row (SQLGetData). Null, and a
// column whose data were already taken, give VT_NULL.
Variant readValue(const Statement& statement, SQLUSMALLINT column, SQLSMALLINT sqlType);

// Reads up to buffer.size() more bytes of a binary column into `buffer`: how
// many arrived, or nothing when nothing is left or the value is Null.
std::optional<std::size_t> readBytesInto(const Statement& statement, SQLUSMALLINT column,
                                         std::span<std::byte> buffer);

}  // namespace korvane::odbc
