// Values of a fetched row: a column's type, its text, its bytes.
#pragma once
#include "database/Listing.h"
#include "database/RecordKeys.h"
#include "odbc/Handles.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::odbc {

// The SQL type of a column of a result.
SQLSMALLINT columnType(const Statement& statement, SQLUSMALLINT column);

bool isBinaryType(SQLSMALLINT sqlType);
// A character type, narrow or wide, of any length.
bool isTextType(SQLSMALLINT sqlType);
// A type of whole numbers, reals or decimals.
bool isNumberType(SQLSMALLINT sqlType);
// What a field of a database with typed columns holds, by the column's type.
StoredKind kindOfType(SQLSMALLINT sqlType);

// The whole value of `column` in the current row (SQLGetData) as text;
// nothing for Null, and for a column whose data were already taken.
std::optional<std::wstring> readText(const Statement& statement, SQLUSMALLINT column);

// Whether a column of whole numbers holds unsigned ones (SQL_DESC_UNSIGNED).
bool isUnsignedColumn(const Statement& statement, SQLUSMALLINT column);

// The value of `column` in the current row as a key: a whole number (signed
// or unsigned, as the column is), a real or a text, as the column's type
// says; nothing for Null and for bytes.
std::optional<SqlKey> readKey(const Statement& statement, SQLUSMALLINT column);

// The whole value of a binary `column` in the current row; nothing for Null.
std::optional<std::vector<std::byte>> readBytes(const Statement& statement, SQLUSMALLINT column);

// Reads up to buffer.size() more bytes of a binary column into `buffer`: how
// many arrived, or nothing when nothing is left or the value is Null.
std::optional<std::size_t> readBytesInto(const Statement& statement, SQLUSMALLINT column,
                                         std::span<std::byte> buffer);

}  // namespace korvane::odbc
