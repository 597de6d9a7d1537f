/*
 * Finds a table's row by its key and reads either the row's identifier or one field from it
 * through the wide ODBC calls. findRowIdentity binds the key with bindKey, fetches the first
 * matching row and has readIdentity turn each identifier column into an IdentityValue.
 * identityCondition and BoundIdentity then address that same row by those values, which is how
 * keyOf asks for its key. KeyedField runs the key query in its constructor. Its field() must be
 * called before read(), because for bytes field() fills the first buffer that read() drains.
 */
#include "odbc/Rows.h"

#include "database/FieldTypes.h"
#include "odbc/Values.h"
#include "support/Assert.h"
#include "support/Failure.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

namespace korvane::odbc {
namespace {

// The key in the first column of the first row of `select`, just executed
// (`executed` is what the call answered); nothing when it selects no row.
std::optional<SqlKey> firstKey(const Statement& select, SQLRETURN executed) {
  // A failed execution throws here, so it is never taken for a result with no row.
  check(executed, select);
  const SQLRETURN fetched = SQLFetch(select.get());
  // Running out of rows means no key. Any other answer of the fetch goes through check.
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, select);
  return readKey(select, 1);
}

// The value of the identifier `column` in the current row of `rows`, in the
// column's own kind of value; nothing for Null.
std::optional<IdentityValue> readIdentityValue(const Statement& rows, SQLUSMALLINT column) {
  const SQLSMALLINT sqlType = columnType(rows, column);
  // The buffer is sized for the C type, because for fixed-size C types the driver writes the whole
  // value whatever buffer length is passed.
  const auto fixed = [&](SQLSMALLINT valueType, std::size_t size) -> std::optional<IdentityValue> {
    IdentityValue value{valueType, sqlType, std::vector<std::byte>(size)};
    SQLLEN indicator = 0;
    check(SQLGetData(rows.get(), column, valueType, value.bytes.data(), 0, &indicator), rows);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
  };
  switch (sqlType) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT:
      // Every integer width, BIT included, is read as 64 bits, and the column's signedness picks
      // the C type. An unsigned INTEGER holding 4000000000 therefore fits as SQL_C_UBIGINT.
      return fixed(isUnsignedColumn(rows, column) ? SQL_C_UBIGINT : SQL_C_SBIGINT, sizeof(SQLBIGINT));
    case SQL_REAL: return fixed(SQL_C_FLOAT, sizeof(SQLREAL));
    case SQL_FLOAT: case SQL_DOUBLE: return fixed(SQL_C_DOUBLE, sizeof(SQLDOUBLE));
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
      std::optional<std::vector<std::byte>> bytes = readBytes(rows, column);
      if (!bytes) return std::nullopt;
      return IdentityValue{SQL_C_BINARY, sqlType, std::move(*bytes)};
    }
    // Any other type is read as wide text and kept without a terminator. "abc" gives 3 *
    // sizeof(wchar_t) bytes, which is 6 where wchar_t is two bytes.
    default: {
      const std::optional<std::wstring> text = readText(rows, column);
      if (!text) return std::nullopt;
      const auto* characters = reinterpret_cast<const std::byte*>(text->data());
      return IdentityValue{SQL_C_WCHAR, sqlType,
                           std::vector<std::byte>(characters, characters + text->size() * sizeof(wchar_t))};
    }
  }
}

}  // namespace

std::optional<SqlKey> firstKeyOf(const Statement& select, const std::wstring& sql) {
  return firstKey(select, SQLExecDirectW(select.get(), sqlText(sql), SQL_NTS));
}

void readIdentity(const Statement& rows, RowIdentity& identity, const std::wstring& what) {
  // The identifier columns are the result's first columns, from 1 on. Values are appended, so they
  // line up with the columns only when `identity` starts with none.
  for (SQLUSMALLINT column = 1; column <= identity.columns.size(); ++column) {
    std::optional<IdentityValue> value = readIdentityValue(rows, column);
    // A Null identifier column could not single out the row, so it fails the whole read.
    if (!value) throw Failure(FailureKind::BadArgument, what + L" has no row identifier");
    identity.values.push_back(std::move(*value));
  }
}

std::optional<SqlKey> keyOf(const Connection& connection, const std::wstring& table, const std::wstring& keyField,
                            const RowIdentity& row) {
  const Statement select = connection.newStatement();
  // The table and the key expression go in as SQL text. Only the identifier values are parameters,
  // numbered from 1.
  check(SQLPrepareW(select.get(),
                    sqlText(L"SELECT " + keyField + L" FROM " + table + L" WHERE " + identityCondition(row)), SQL_NTS),
        select);
  // `identity` holds the bound buffers until this function returns, which is after firstKey has
  // executed and fetched.
  const BoundIdentity identity(select, 1, row);
  return firstKey(select, SQLExecute(select.get()));
}

std::wstring identityCondition(const RowIdentity& row) {
  std::wstring condition;
  // Columns {a, b} give "a = ? AND b = ?". That is the parameter order BoundIdentity binds.
  for (const std::wstring& column : row.columns) condition += (condition.empty() ? L"" : L" AND ") + column + L" = ?";
  return condition;
}

IdentityValue IdentityValue::whole(std::int64_t value, SQLSMALLINT sqlType) {
  IdentityValue whole{SQL_C_SBIGINT, sqlType, std::vector<std::byte>(sizeof value)};
  std::memcpy(whole.bytes.data(), &value, sizeof value);
  return whole;
}

BoundIdentity::BoundIdentity(const Statement& statement, SQLUSMALLINT first, const RowIdentity& row)
    : values_(row.values), indicators_(row.values.size()) {
  for (size_t i = 0; i < values_.size(); ++i) {
    IdentityValue& value = values_[i];
    const auto length = static_cast<SQLLEN>(value.bytes.size());
    // Only binary and text take a column size: characters for text, bytes for binary. Text "ab"
    // gives 2 characters and a length of 4 bytes where wchar_t is two bytes.
    const bool sized = value.valueType == SQL_C_BINARY || value.valueType == SQL_C_WCHAR;
    const SQLULEN characters = value.valueType == SQL_C_WCHAR ? value.bytes.size() / sizeof(wchar_t) : value.bytes.size();
    // A value of no bytes still needs somewhere to point.
    static std::byte none{};
    indicators_[i] = length;
    check(SQLBindParameter(statement.get(), static_cast<SQLUSMALLINT>(first + i), SQL_PARAM_INPUT, value.valueType,
                           value.sqlType, sized ? std::max<SQLULEN>(characters, 1) : 0, 0,
                           value.bytes.empty() ? &none : value.bytes.data(), length, &indicators_[i]),
          statement);
  }
}

std::optional<RowIdentity> findRowIdentity(const Connection& connection, wchar_t quote, const SqlName& table,
                                           const SqlName& keyField, std::vector<std::wstring> identifierColumns,
                                           SqlKey key, bool lockRow) {
  RowIdentity identity{std::move(identifierColumns), {}};
  std::wstring select;
  for (const std::wstring& column : identity.columns) select += (select.empty() ? L"" : L", ") + column;
  const Statement rows = connection.newStatement();
  // With lockRow, FOR UPDATE locks the found row until the transaction ends.
  check(SQLPrepareW(rows.get(),
                    sqlText(L"SELECT " + select + L" FROM " + table.render(quote) + L" WHERE " +
                            keyField.render(quote) + L" = ?" + (lockRow ? L" FOR UPDATE" : L"")),
                    SQL_NTS),
        rows);
  // The key and indicator stay bound from here until the execution two lines later, so they live
  // in this frame.
  SQLLEN indicator = 0;
  bindKey(rows, 1, key, indicator);
  check(SQLExecute(rows.get()), rows);
  const SQLRETURN fetched = SQLFetch(rows.get());
  // Only the first row is read, even when several rows share the key.
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, rows);
  readIdentity(rows, identity, L"A row of table " + table.text());
  return identity;
}

std::wstring insertNullSql(const std::wstring& table, const std::wstring& imageField) {
  return L"INSERT INTO " + table + L" (" + imageField + L") VALUES (NULL)";
}

// The driver keeps a pointer into `key` and reads `indicator`, so neither may move before
// execution.
void bindKey(const Statement& statement, SQLUSMALLINT number, SqlKey& key, SQLLEN& indicator) {
  indicator = 0;
  SQLRETURN rc;
  if (auto* whole = std::get_if<std::int64_t>(&key)) {
    rc = SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, whole, 0,
                          &indicator);
  } else if (auto* above = std::get_if<std::uint64_t>(&key)) {
    rc = SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_BIGINT, 0, 0, above, 0,
                          &indicator);
  } else if (auto* real = std::get_if<double>(&key)) {
    rc = SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, real, 0,
                          &indicator);
  } else {
    auto& text = std::get<std::wstring>(key);
    // The indicator counts bytes while the column size counts characters. The size is at least 1,
    // so an empty string still binds, with length 0.
    indicator = static_cast<SQLLEN>(text.size() * sizeof(wchar_t));
    rc = SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                          std::max<SQLULEN>(text.size(), 1), 0, text.data(), indicator, &indicator);
  }
  check(rc, statement);
}

KeyedField::KeyedField(const Connection& connection, wchar_t quote, const KeyedRow& row, LockWait* locks)
    : rows_(connection.newStatement()) {
  const std::wstring table = row.table.render(quote);
  const std::wstring fields = row.imageField.render(quote) + L", " + row.keyField.render(quote);
  const std::wstring select = L"SELECT " + row.imageField.render(quote) + L" FROM " + table + L" WHERE " +
                              row.keyField.render(quote) + L" = ?";
  // Preparing reads the database's schema, which a lock may hold up too.
  const auto waiting = [&](const std::function<SQLRETURN()>& call) {
    // With `locks`, a call that meets another connection's lock is tried again within the busy
    // budget. Without it the call is made once.
    check(locks ? locks->retry(rows_, call) : call(), rows_);
  };
  try {
    waiting([&] { return SQLPrepareW(rows_.get(), sqlText(select), SQL_NTS); });
  } catch (const DriverFailure& failure) {
    // naming rethrows the failure with the table and the fields the statement used.
    throw naming(connection, table, fields, failure);
  }

  // The bound key must outlive SQLExecute only; it lives in this frame.
  SqlKey key = row.key;
  SQLLEN indicator = 0;
  bindKey(rows_, 1, key, indicator);
  waiting([&] { return SQLExecute(rows_.get()); });
  // Parameters are unbound before `key` leaves this frame, so nothing later points into it.
  SQLFreeStmt(rows_.get(), SQL_RESET_PARAMS);
  type_ = columnType(rows_, 1);
  const SQLRETURN fetched = SQLFetch(rows_.get());
  // Without a row, field() answers an empty StoredField and read() asserts.
  onRow_ = fetched != SQL_NO_DATA;
  if (onRow_) check(fetched, rows_);
}

StoredField KeyedField::field() {
  if (!onRow_) return {};
  return isBinaryType(type_) ? bytesField() : textField();
}

StoredField KeyedField::textField() {
  // A read of no bytes tells the length and leaves the data where they are.
  std::byte none[1];
  SQLLEN length = 0;
  // A zero-length buffer asks only for the length.
  const SQLRETURN rc = SQLGetData(rows_.get(), 1, SQL_C_WCHAR, none, 0, &length);
  // No data at this first read is taken as an empty value.
  if (rc == SQL_NO_DATA) return {StoredField::State::Value, 0};
  check(rc, rows_);
  if (length == SQL_NULL_DATA) return {StoredField::State::Null, 0};
  if (length == SQL_NO_TOTAL) return {StoredField::State::Value, StoredField::UnknownLength};
  // The length counts bytes of wide text, not characters.
  return {StoredField::State::Value, length};
}

StoredField KeyedField::bytesField() {
  constexpr SQLLEN firstBytes = 65536;
  first_ = std::make_unique_for_overwrite<std::byte[]>(firstBytes);
  SQLLEN length = 0;
  const SQLRETURN rc = SQLGetData(rows_.get(), 1, SQL_C_BINARY, first_.get(), firstBytes, &length);
  if (rc == SQL_NO_DATA) return {StoredField::State::Value, 0};
  check(rc, rows_);
  if (length == SQL_NULL_DATA) return {StoredField::State::Null, 0};
  // Truncated (more to come): a full buffer; otherwise all of the field.
  allInFirst_ = length != SQL_NO_TOTAL && length <= firstBytes;
  firstLeft_ = {first_.get(), static_cast<std::size_t>(allInFirst_ ? length : firstBytes)};
  if (length == SQL_NO_TOTAL) return {StoredField::State::Value, StoredField::UnknownLength};
  return {StoredField::State::Value, length};
}

std::optional<std::size_t> KeyedField::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(onRow_);
  if (isBinaryType(type_)) {
    // Kept first bytes are handed out first. A 4096-byte buffer takes 4096 of the 65536 and leaves
    // 61440.
    const std::size_t kept = std::min(firstLeft_.size(), buffer.size());
    std::copy_n(firstLeft_.begin(), kept, buffer.begin());
    firstLeft_ = firstLeft_.subspan(kept);
    // A full buffer, or a field that was all in the first bytes, needs no call to the driver.
    if (kept == buffer.size() || allInFirst_) return kept;
    // The rest of the buffer comes from the driver, and running out of data counts as 0 more
    // bytes.
    return kept + readBytesInto(rows_, 1, buffer.subspan(kept)).value_or(0);
  }
  // A field that holds no bytes answers with its whole value: only Null
  // passes for an empty chunk.
  if (!readText(rows_, 1)) return 0;
  return std::nullopt;
}

}  // namespace korvane::odbc
