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

// A catalog function's optional name argument: null for "any".
SQLWCHAR* catalogArgument(const std::wstring& name) { return name.empty() ? nullptr : sqlText(name); }
SQLSMALLINT catalogLength(const std::wstring& name) { return name.empty() ? SQLSMALLINT{0} : SQLSMALLINT{SQL_NTS}; }

// The driver's best row identifier (SQLSpecialColumns) or the primary key
// (SQLPrimaryKeys), each column as SQL.
std::vector<std::wstring> catalogColumns(const Connection& connection, wchar_t quote, const std::wstring& catalog,
                                         const std::wstring& schema, const std::wstring& name, bool bestRowId) {
  Statement query = connection.newStatement();
  SQLUSMALLINT nameColumn = 4;
  if (bestRowId) {
    check(SQLSpecialColumnsW(query.get(), SQL_BEST_ROWID, catalogArgument(catalog), catalogLength(catalog),
                             catalogArgument(schema), catalogLength(schema), catalogArgument(name),
                             catalogLength(name), SQL_SCOPE_CURROW, SQL_NULLABLE),
          query);
    nameColumn = 2;
  } else {
    check(SQLPrimaryKeysW(query.get(), catalogArgument(catalog), catalogLength(catalog), catalogArgument(schema),
                          catalogLength(schema), catalogArgument(name), catalogLength(name)),
          query);
  }
  std::vector<std::wstring> columns;
  while (true) {
    const SQLRETURN rc = SQLFetch(query.get());
    if (rc == SQL_NO_DATA) break;
    check(rc, query);
    const std::optional<std::wstring> column = readText(query, nameColumn);
    if (!column) continue;
    // A catalog's name is the database's, not ours: it is quoted the one
    // way every name is, so that no quote inside it can end the name.
    columns.push_back(SqlName::fromCatalog(*column).render(quote));
  }
  return columns;
}

// The query of probeFields: `fields` of `table`, no row.
std::wstring probeSql(const std::wstring& table, const std::wstring& fields) {
  return L"SELECT " + fields + L" FROM " + table + L" WHERE 1=0";
}

// The names a catalog function (SQLTables, ...) run on `query` gives in its
// column `column`, joined by commas.
template <class Catalog>
std::wstring catalogNames(const Connection& connection, SQLUSMALLINT column, Catalog catalog) {
  const Statement query = connection.newStatement();
  if (!SQL_SUCCEEDED(catalog(query))) return {};
  std::wstring names;
  while (SQL_SUCCEEDED(SQLFetch(query.get()))) {
    if (const auto name = readText(query, column)) names += (names.empty() ? L"" : L", ") + *name;
  }
  return names;
}

// What the database has instead of a table or field it does not have, to
// be told after the failure's message; empty when the database cannot say.
std::wstring whatThereIs(const Connection& connection, FailureKind kind, const std::wstring& table) {
  // A failed statement ends PostgreSQL's transaction for good: the session
  // is failing anyway, and the catalog is asked outside it.
  SQLEndTran(SQL_HANDLE_DBC, connection.get(), SQL_ROLLBACK);
  if (kind == FailureKind::NoSuchTable) {
    static const std::wstring types = L"TABLE,VIEW";
    const std::wstring names = catalogNames(connection, 3, [&](const Statement& query) {
      return SQLTablesW(query.get(), nullptr, 0, nullptr, 0, sqlText(L"%"), SQL_NTS, sqlText(types), SQL_NTS);
    });
    return names.empty() ? std::wstring() : L"; the database's tables are " + names;
  }
  const std::optional<Statement> all = probeFieldsIfKnown(connection, table, L"*");
  if (!all) return {};
  SQLSMALLINT count = 0;
  SQLNumResultCols(all->get(), &count);
  std::wstring names;
  for (SQLSMALLINT column = 1; column <= count; ++column) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0;
    SQLColAttributeW(all->get(), static_cast<SQLUSMALLINT>(column), SQL_DESC_NAME, name, sizeof name, &length,
                     nullptr);
    names += (column > 1 ? L", " : L"") + std::wstring(reinterpret_cast<const wchar_t*>(name));
  }
  return L"; the table's fields are " + names;
}

// The failure of a statement on `fields` of `table` (names as SQL), with the
// kind of the name it misses and what there is instead. Where the driver
// gives only a general error (SQLite's driver answers HY000 for every
// failure), the kind is found by asking for the table alone, then for the
// fields.
DriverFailure naming(const Connection& connection, const std::wstring& table, const std::wstring& fields,
                     const DriverFailure& failure) {
  FailureKind kind = failureKind(connection.dbms(), failure.sqlState(), failure.nativeError());
  const bool general = failure.sqlState() == L"HY000" || failure.sqlState() == L"S1000";
  if (kind == FailureKind::Unclassified && general) {
    if (!probeFieldsIfKnown(connection, table, L"*")) {
      kind = FailureKind::NoSuchTable;
    } else if (!probeFieldsIfKnown(connection, table, fields)) {
      kind = FailureKind::NoSuchField;
    }
  }
  if (kind != FailureKind::NoSuchTable && kind != FailureKind::NoSuchField) return failure;
  return DriverFailure(kind, failure.message() + whatThereIs(connection, kind, table), failure.sqlState(),
                       failure.nativeError());
}

// The key in the first column of the first row of `select`, just executed
// (`executed` is what the call answered); nothing when it selects no row.
std::optional<SqlKey> firstKey(const Statement& select, SQLRETURN executed) {
  check(executed, select);
  const SQLRETURN fetched = SQLFetch(select.get());
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, select);
  return readKey(select, 1);
}

// Runs `sql` on `select`, whose parameters are bound, for firstKey. Run
// directly, not prepared: psqlODBC would otherwise make a plan on the server
// and drop it again, a round trip each. (It also casts each parameter to the
// type bound, so a statement that compares a parameter with a key field is
// prepared instead: the server then takes the field's type.)
std::optional<SqlKey> firstKeyOf(const Statement& select, const std::wstring& sql) {
  return firstKey(select, SQLExecDirectW(select.get(), sqlText(sql), SQL_NTS));
}

// A descriptor field of the first column of a result, as text (empty when
// the driver does not tell it).
std::wstring columnAttribute(const Statement& statement, SQLUSMALLINT which) {
  SQLWCHAR text[256] = {};
  SQLSMALLINT length = 0;
  SQLColAttributeW(statement.get(), 1, which, text, sizeof text, &length, nullptr);
  return std::wstring(reinterpret_cast<const wchar_t*>(text));
}

// A SQLite table's declaration of one of its columns (empty when it has
// none); nothing when the engine does not say.
std::optional<std::wstring> sqliteDeclaredType(const Connection& connection, std::wstring table, std::wstring field) {
  const Statement select = connection.newStatement();
  if (!SQL_SUCCEEDED(SQLPrepareW(select.get(),
                                 sqlText(L"SELECT type FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE"),
                                 SQL_NTS))) {
    return std::nullopt;
  }
  SqlKey names[] = {std::move(table), std::move(field)};
  SQLLEN indicators[2] = {};
  for (SQLUSMALLINT number = 1; number <= 2; ++number) {
    bindKey(select, number, names[number - 1], indicators[number - 1]);
  }
  if (!SQL_SUCCEEDED(SQLExecute(select.get())) || !SQL_SUCCEEDED(SQLFetch(select.get()))) return std::nullopt;
  return readText(select, 1).value_or(L"");
}

// The value of the identifier `column` in the current row of `rows`, in the
// column's own kind of value; nothing for Null.
std::optional<IdentityValue> readIdentityValue(const Statement& rows, SQLUSMALLINT column) {
  const SQLSMALLINT sqlType = columnType(rows, column);
  const auto fixed = [&](SQLSMALLINT valueType, std::size_t size) -> std::optional<IdentityValue> {
    IdentityValue value{valueType, sqlType, std::vector<std::byte>(size)};
    SQLLEN indicator = 0;
    check(SQLGetData(rows.get(), column, valueType, value.bytes.data(), 0, &indicator), rows);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
  };
  switch (sqlType) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_BIT:
      return fixed(isUnsignedColumn(rows, column) ? SQL_C_UBIGINT : SQL_C_SBIGINT, sizeof(SQLBIGINT));
    case SQL_REAL: return fixed(SQL_C_FLOAT, sizeof(SQLREAL));
    case SQL_FLOAT: case SQL_DOUBLE: return fixed(SQL_C_DOUBLE, sizeof(SQLDOUBLE));
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
      std::optional<std::vector<std::byte>> bytes = readBytes(rows, column);
      if (!bytes) return std::nullopt;
      return IdentityValue{SQL_C_BINARY, sqlType, std::move(*bytes)};
    }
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

Statement probeFields(const Connection& connection, const std::wstring& table, const std::wstring& fields) {
  Statement probe = connection.newStatement();
  try {
    check(SQLExecDirectW(probe.get(), sqlText(probeSql(table, fields)), SQL_NTS), probe);
  } catch (const DriverFailure& failure) {
    throw naming(connection, table, fields, failure);
  }
  return probe;
}

std::optional<Statement> probeFieldsIfKnown(const Connection& connection, const std::wstring& table,
                                            const std::wstring& fields) {
  Statement probe = connection.newStatement();
  if (!SQL_SUCCEEDED(SQLExecDirectW(probe.get(), sqlText(probeSql(table, fields)), SQL_NTS))) return std::nullopt;
  return probe;
}

void requireBinaryField(const Connection& connection, const Statement& probe, Dbms dbms, const SqlName& table,
                        const SqlName& field) {
  if (dbms != Dbms::SQLite) {
    if (isTextType(columnType(probe, 1))) throw textFieldRefused(table, field, columnTypeName(probe, dbms));
    return;
  }
  std::wstring declared = columnAttribute(probe, SQL_DESC_TYPE_NAME);
  if (!hasSqliteTextAffinity(declared)) return;
  // SQLite's driver names a column without a declared type (which takes any
  // value) as text too: the table's own declaration decides.
  if (const auto own = sqliteDeclaredType(connection, storedTable(probe, table).name, storedField(probe, field))) {
    declared = *own;
  }
  if (hasSqliteTextAffinity(declared)) throw textFieldRefused(table, field, declared);
}

std::wstring columnTypeName(const Statement& probe, Dbms dbms) {
  return columnAttribute(probe, dbms == Dbms::PostgreSQL ? SQL_DESC_LOCAL_TYPE_NAME : SQL_DESC_TYPE_NAME);
}

StoredTable storedTable(const Statement& probe, const SqlName& table) {
  StoredTable stored{columnAttribute(probe, SQL_DESC_CATALOG_NAME), columnAttribute(probe, SQL_DESC_SCHEMA_NAME),
                     columnAttribute(probe, SQL_DESC_BASE_TABLE_NAME)};
  if (stored.name.empty()) stored.name = table.unqualified();
  return stored;
}

std::wstring storedField(const Statement& probe, const SqlName& field) {
  std::wstring name = columnAttribute(probe, SQL_DESC_BASE_COLUMN_NAME);
  return name.empty() ? field.unqualified() : name;
}

std::vector<std::wstring> rowIdentifierColumnsIfAny(const Connection& connection, wchar_t quote,
                                                    const Statement& probe, const SqlName& table) {
  const StoredTable stored = storedTable(probe, table);
  std::vector<std::wstring> columns =
      catalogColumns(connection, quote, stored.catalog, stored.schema, stored.name, true);
  if (columns.empty()) columns = catalogColumns(connection, quote, stored.catalog, stored.schema, stored.name, false);
  return columns;
}

std::vector<std::wstring> rowIdentifierColumns(const Connection& connection, wchar_t quote, const Statement& probe,
                                               const SqlName& table) {
  std::vector<std::wstring> columns = rowIdentifierColumnsIfAny(connection, quote, probe, table);
  if (columns.empty()) {
    throw Failure(L"Table " + table.text() +
                  L" has neither a row identifier nor a primary key: a row found by its key cannot "
                  L"be told apart from the others");
  }
  return columns;
}

std::optional<SqlKey> keyOf(const Connection& connection, const std::wstring& table, const std::wstring& keyField,
                            const RowIdentity& row) {
  const Statement select = connection.newStatement();
  check(SQLPrepareW(select.get(),
                    sqlText(L"SELECT " + keyField + L" FROM " + table + L" WHERE " + identityCondition(row)), SQL_NTS),
        select);
  const BoundIdentity identity(select, 1, row);
  return firstKey(select, SQLExecute(select.get()));
}

std::optional<SqlKey> keyOfNewRow(const Connection& connection, Dbms dbms, wchar_t quote, const std::wstring& table,
                                  const SqlName& keyField) {
  const std::wstring key = keyField.render(quote);
  const std::wstring selectKey = L"SELECT " + key + L" FROM " + table + L" WHERE ";
  const Statement select = connection.newStatement();
  switch (dbms) {
    case Dbms::SQLite: return firstKeyOf(select, selectKey + L"_rowid_ = last_insert_rowid()");
    case Dbms::MariaDB: {
      // LAST_INSERT_ID() is the value the table's AUTO_INCREMENT field gave:
      // the key only when the key field is that field.
      SQLLEN autoIncrement = SQL_FALSE;
      const Statement probe = probeFields(connection, table, key);
      check(SQLColAttributeW(probe.get(), 1, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoIncrement),
            probe);
      if (autoIncrement != SQL_TRUE) return std::nullopt;
      return firstKeyOf(select, selectKey + key + L" = LAST_INSERT_ID()");
    }
    case Dbms::PostgreSQL:
      // Asked only of a target whose rules take the INSERT's place, which
      // then returns nothing: the number the INSERT drew last from a
      // sequence (the session's lastval), where the target has a row with
      // that key. (A connection is a session's own: no earlier statement
      // drew a number.)
      return firstKeyOf(select, selectKey + key + L" = lastval()");
    case Dbms::Other: break;
  }
  return std::nullopt;
}

std::wstring identityCondition(const RowIdentity& row) {
  std::wstring condition;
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
  check(SQLPrepareW(rows.get(),
                    sqlText(L"SELECT " + select + L" FROM " + table.render(quote) + L" WHERE " +
                            keyField.render(quote) + L" = ?" + (lockRow ? L" FOR UPDATE" : L"")),
                    SQL_NTS),
        rows);
  SQLLEN indicator = 0;
  bindKey(rows, 1, key, indicator);
  check(SQLExecute(rows.get()), rows);
  const SQLRETURN fetched = SQLFetch(rows.get());
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, rows);
  for (SQLUSMALLINT column = 1; column <= identity.columns.size(); ++column) {
    std::optional<IdentityValue> value = readIdentityValue(rows, column);
    if (!value) throw Failure(L"A row of table " + table.text() + L" has no row identifier");
    identity.values.push_back(std::move(*value));
  }
  return identity;
}

RowIdentity insertRowReturningIdentity(const Connection& connection, const std::wstring& table,
                                       const std::wstring& imageField, std::vector<std::wstring> identifierColumns) {
  RowIdentity identity{std::move(identifierColumns), {}};
  std::wstring returned;
  for (const std::wstring& column : identity.columns) returned += (returned.empty() ? L"" : L", ") + column;
  const std::wstring insertSql = L"INSERT INTO " + table + L" (" + imageField + L") VALUES (NULL)";
  const Statement insert = connection.newStatement();
  // SQLite's driver hands out no rows of an INSERT: the new row is asked
  // for by the rowid SQLite gave it.
  const bool sqlite = connection.dbms() == Dbms::SQLite;
  check(SQLExecDirectW(insert.get(), sqlText(sqlite ? insertSql : insertSql + L" RETURNING " + returned), SQL_NTS),
        insert);
  const Statement added = sqlite ? connection.newStatement() : Statement();
  if (sqlite) {
    check(SQLExecDirectW(added.get(),
                         sqlText(L"SELECT " + returned + L" FROM " + table + L" WHERE _rowid_ = last_insert_rowid()"),
                         SQL_NTS),
          added);
  }
  const Statement& rows = sqlite ? added : insert;
  check(SQLFetch(rows.get()), rows);
  for (SQLUSMALLINT column = 1; column <= identity.columns.size(); ++column) {
    std::optional<IdentityValue> value = readIdentityValue(rows, column);
    if (!value) throw Failure(L"The row added to table " + table + L" has no row identifier");
    identity.values.push_back(std::move(*value));
  }
  return identity;
}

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
    check(locks ? locks->retry(rows_, call) : call(), rows_);
  };
  try {
    waiting([&] { return SQLPrepareW(rows_.get(), sqlText(select), SQL_NTS); });
  } catch (const DriverFailure& failure) {
    throw naming(connection, table, fields, failure);
  }

  // The bound key must outlive SQLExecute only; it lives in this frame.
  SqlKey key = row.key;
  SQLLEN indicator = 0;
  bindKey(rows_, 1, key, indicator);
  waiting([&] { return SQLExecute(rows_.get()); });
  SQLFreeStmt(rows_.get(), SQL_RESET_PARAMS);
  type_ = columnType(rows_, 1);
  const SQLRETURN fetched = SQLFetch(rows_.get());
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
  const SQLRETURN rc = SQLGetData(rows_.get(), 1, SQL_C_WCHAR, none, 0, &length);
  if (rc == SQL_NO_DATA) return {StoredField::State::Value, 0};
  check(rc, rows_);
  if (length == SQL_NULL_DATA) return {StoredField::State::Null, 0};
  if (length == SQL_NO_TOTAL) return {StoredField::State::Value, StoredField::UnknownLength};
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
    const std::size_t kept = std::min(firstLeft_.size(), buffer.size());
    std::copy_n(firstLeft_.begin(), kept, buffer.begin());
    firstLeft_ = firstLeft_.subspan(kept);
    if (kept == buffer.size() || allInFirst_) return kept;
    return kept + readBytesInto(rows_, 1, buffer.subspan(kept)).value_or(0);
  }
  // A field that holds no bytes answers with its whole value: only Null
  // passes for an empty chunk.
  if (!readText(rows_, 1)) return 0;
  return std::nullopt;
}

}  // namespace korvane::odbc
