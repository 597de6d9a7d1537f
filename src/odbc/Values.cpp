/*
 * Reads values of the current row through SQLGetData and sorts SQL column types into kinds.
 * columnType answers a column's type, and readKey uses it to choose how to fetch a key: whole
 * numbers as 64-bit integers (unsigned where the column says so), reals as doubles, binary fields
 * as nothing, anything else as text. Text and bytes arrive in fixed-size pieces, appended until
 * the driver reports the value complete, while readBytesInto hands one piece at a time to the
 * caller's buffer. Each driver call's result goes to check along with its statement.
 */
#include "odbc/Values.h"

#include "support/Failure.h"

namespace korvane::odbc {
namespace {

// The remaining text of a column, read in pieces. False for Null.
bool getText(const Statement& statement, SQLUSMALLINT column, std::wstring& text) {
  text.clear();
  bool any = false;
  for (;;) {
    SQLWCHAR piece[2048];
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(statement.get(), column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    // SQL_NO_DATA before any piece means the column's data were already taken, which answers false
    // as Null does; after pieces, it ends the text read so far.
    if (rc == SQL_NO_DATA) return any;
    check(rc, statement);
    if (indicator == SQL_NULL_DATA) return false;
    any = true;
    // The driver ends each piece with a terminator, so 2048 units hold 2047 characters. The
    // indicator counts the bytes still left: 10000 bytes are 5000 units, more than 2047, so 2047
    // are appended and the rest comes next time.
    const size_t capacity = sizeof piece / sizeof *piece - 1;
    const size_t count = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > capacity
                             ? capacity
                             : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    text.append(reinterpret_cast<const wchar_t*>(piece), count);
    // SQL_SUCCESS means the last piece arrived; a truncated piece's other success code loops for
    // the next one.
    if (rc == SQL_SUCCESS) return true;
  }
}

}  // namespace

SQLSMALLINT columnType(const Statement& statement, SQLUSMALLINT column) {
  // SQL_DESC_TYPE is the concise type but for dates, times and intervals.
  // psqlODBC answers it from the result alone, where SQLDescribeCol's type
  // costs a catalog query first; a driver that does not answer it, and the
  // date, time and interval types, are asked SQLDescribeCol.
  SQLLEN described = SQL_UNKNOWN_TYPE;
  if (SQL_SUCCEEDED(SQLColAttributeW(statement.get(), column, SQL_DESC_TYPE, nullptr, 0, nullptr, &described)) &&
      described != SQL_UNKNOWN_TYPE && described != SQL_DATETIME && described != SQL_INTERVAL) {
    return static_cast<SQLSMALLINT>(described);
  }
  // No name buffer is given, so SQLDescribeColW is asked only for the type; size, digits and
  // nullability are ignored.
  SQLSMALLINT nameLength = 0, type = SQL_UNKNOWN_TYPE, digits = 0, nullable = 0;
  SQLULEN size = 0;
  check(SQLDescribeColW(statement.get(), column, nullptr, 0, &nameLength, &type, &size, &digits, &nullable),
        statement);
  return type;
}

bool isBinaryType(SQLSMALLINT sqlType) {
  return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

bool isTextType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

std::optional<std::wstring> readText(const Statement& statement, SQLUSMALLINT column) {
  std::wstring text;
  if (!getText(statement, column, text)) return std::nullopt;
  return text;
}

bool isUnsignedColumn(const Statement& statement, SQLUSMALLINT column) {
  // False as well where the driver fails the question or does not answer it.
  SQLLEN isUnsigned = SQL_FALSE;
  return SQL_SUCCEEDED(SQLColAttributeW(statement.get(), column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr,
                                        &isUnsigned)) &&
         isUnsigned == SQL_TRUE;
}

std::optional<SqlKey> readKey(const Statement& statement, SQLUSMALLINT column) {
  SQLLEN indicator = 0;
  switch (columnType(statement, column)) {
    // SQL_BIT is read as a whole number, like the integer types.
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT: {
      // An unsigned field's numbers above the signed range would read as
      // negative ones.
      if (isUnsignedColumn(statement, column)) {
        SQLUBIGINT whole = 0;
        check(SQLGetData(statement.get(), column, SQL_C_UBIGINT, &whole, 0, &indicator), statement);
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        return wholeKey(whole);
      }
      SQLBIGINT whole = 0;
      check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &whole, 0, &indicator), statement);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      return SqlKey(std::int64_t{whole});
    }
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
      SQLDOUBLE real = 0;
      check(SQLGetData(statement.get(), column, SQL_C_DOUBLE, &real, 0, &indicator), statement);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      return SqlKey(real);
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return std::nullopt;
    // Numerics, decimals, dates and any type not listed above become text keys, in whatever form
    // the driver writes them.
    default: {
      std::optional<std::wstring> text = readText(statement, column);
      if (!text) return std::nullopt;
      return SqlKey(std::move(*text));
    }
  }
}

std::optional<std::vector<std::byte>> readBytes(const Statement& statement, SQLUSMALLINT column) {
  std::vector<std::byte> bytes;
  for (;;) {
    std::byte piece[4096];
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement.get(), column, SQL_C_BINARY, piece, sizeof piece, &indicator);
    // SQL_NO_DATA answers the bytes so far, an empty vector if none came, and never nothing.
    if (rc == SQL_NO_DATA) return bytes;
    check(rc, statement);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // Truncated (more to come): a full piece; otherwise what was left.
    const bool full = indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(sizeof piece);
    // A 10000-byte value: 4096 bytes (indicator 10000), then 4096 (indicator 5904), then the last
    // 1808 with SQL_SUCCESS, 10000 in all. Binary data have no terminator, so the whole piece is
    // used.
    bytes.insert(bytes.end(), piece, piece + (full ? sizeof piece : static_cast<std::size_t>(indicator)));
    if (rc == SQL_SUCCESS) return bytes;
  }
}

std::optional<std::size_t> readBytesInto(const Statement& statement, SQLUSMALLINT column,
                                         std::span<std::byte> buffer) {
  const auto length = static_cast<SQLLEN>(buffer.size());
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(statement.get(), column, SQL_C_BINARY, buffer.data(), length, &indicator);
  // Nothing left: earlier calls already took the whole value.
  if (rc == SQL_NO_DATA) return std::nullopt;
  check(rc, statement);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  // Truncated (more to come): a full buffer; otherwise the indicator counts
  // what was left, all of which arrived.
  return static_cast<std::size_t>(indicator == SQL_NO_TOTAL || indicator > length ? length : indicator);
}

bool isNumberType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL:
      return true;
    default:
      return false;
  }
}

StoredKind kindOfType(SQLSMALLINT sqlType) {
  // Checked in this order: binary, then text, then number; SQL_BIT, dates and unknown types fall
  // to Other.
  if (isBinaryType(sqlType)) return StoredKind::File;
  if (isTextType(sqlType)) return StoredKind::Text;
  return isNumberType(sqlType) ? StoredKind::Number : StoredKind::Other;
}

}  // namespace korvane::odbc
