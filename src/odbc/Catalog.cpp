/*
 * Answers questions about tables and fields by running statements and ODBC catalog functions. A
 * probe is a SELECT that can return no row, and its column descriptors give the names as stored.
 * The catalog functions give the row identifier columns. naming turns a driver failure into a
 * missing-table or missing-field failure, probing again when the driver gives only a general
 * state. whatThereIs then appends the tables or fields the database does have.
 */
#include "odbc/Catalog.h"

#include "odbc/Values.h"
#include "odbc/dialects/Dialect.h"
#include "support/Failure.h"

namespace korvane::odbc {
namespace {

// A catalog function's optional name argument: null for "any".
SQLWCHAR* catalogArgument(const std::wstring& name) { return name.empty() ? nullptr : sqlText(name); }
// Zero goes with the null pointer of catalogArgument; SQL_NTS marks a null-terminated name.
SQLSMALLINT catalogLength(const std::wstring& name) { return name.empty() ? SQLSMALLINT{0} : SQLSMALLINT{SQL_NTS}; }

// The driver's best row identifier (SQLSpecialColumns) or the primary key
// (SQLPrimaryKeys), each column as SQL.
std::vector<std::wstring> catalogColumns(const Connection& connection, wchar_t quote, const std::wstring& catalog,
                                         const std::wstring& schema, const std::wstring& name, bool bestRowId) {
  Statement query = connection.newStatement();
  // SQLPrimaryKeys puts COLUMN_NAME in column 4 and SQLSpecialColumns in column 2, so the column
  // read depends on the function called.
  SQLUSMALLINT nameColumn = 4;
  if (bestRowId) {
    // SQL_SCOPE_CURROW asks for an identifier that holds at least while on the current row, and
    // SQL_NULLABLE lets nullable columns be returned too.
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
    // SQL_NO_DATA ends the result; any other failing code throws through check.
    if (rc == SQL_NO_DATA) break;
    check(rc, query);
    const std::optional<std::wstring> column = readText(query, nameColumn);
    // A row whose name is null adds no column.
    if (!column) continue;
    // A catalog's name is the database's, not ours: it is quoted the one
    // way every name is, so that no quote inside it can end the name.
    columns.push_back(SqlName::fromCatalog(*column).render(quote));
  }
  return columns;
}

// The query of probeFields: `fields` of `table`, no row.
std::wstring probeSql(const std::wstring& table, const std::wstring& fields) {
  // WHERE 1=0 lets the database check every name without any row being read; `table` and `fields`
  // are spliced in as given, so they must already be rendered SQL.
  return L"SELECT " + fields + L" FROM " + table + L" WHERE 1=0";
}

// The names a catalog function (SQLTables, ...) run on `query` gives in its
// column `column`, joined by commas.
template <class Catalog>
std::wstring catalogNames(const Connection& connection, SQLUSMALLINT column, Catalog catalog) {
  const Statement query = connection.newStatement();
  // A catalog call that fails gives empty names, so the caller adds nothing to the message.
  if (!SQL_SUCCEEDED(catalog(query))) return {};
  std::wstring names;
  // The loop ends at the first non-success, error or SQL_NO_DATA alike, without throwing; names
  // "a" then "b" give "a, b".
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
  // A missing table is answered with the database's tables, a missing field with the table's
  // fields.
  if (kind == FailureKind::NoSuchTable) {
    static const std::wstring types = L"TABLE,VIEW";
    const std::wstring names = catalogNames(connection, 3, [&](const Statement& query) {
      // "%" matches every table name, `types` keeps only tables and views, and column 3 is
      // TABLE_NAME.
      return SQLTablesW(query.get(), nullptr, 0, nullptr, 0, sqlText(L"%"), SQL_NTS, sqlText(types), SQL_NTS);
    });
    return names.empty() ? std::wstring() : L"; the database's tables are " + names;
  }
  // Probing with * gives every column of the table; nothing is told when even that probe fails.
  const std::optional<Statement> all = probeFieldsIfKnown(connection, table, L"*");
  if (!all) return {};
  SQLSMALLINT count = 0;
  SQLNumResultCols(all->get(), &count);
  std::wstring names;
  for (SQLSMALLINT column = 1; column <= count; ++column) {
    // The buffer is zeroed so a column the driver leaves unfilled reads as empty, and sizeof gives
    // the length in bytes that SQLColAttributeW expects.
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0;
    SQLColAttributeW(all->get(), static_cast<SQLUSMALLINT>(column), SQL_DESC_NAME, name, sizeof name, &length,
                     nullptr);
    names += (column > 1 ? L", " : L"") + std::wstring(reinterpret_cast<const wchar_t*>(name));
  }
  return L"; the table's fields are " + names;
}

}  // namespace

// Always describes column 1; the zero-filled buffer gives empty text where the driver writes
// nothing.
std::wstring columnAttribute(const Statement& statement, SQLUSMALLINT which) {
  SQLWCHAR text[256] = {};
  SQLSMALLINT length = 0;
  SQLColAttributeW(statement.get(), 1, which, text, sizeof text, &length, nullptr);
  return std::wstring(reinterpret_cast<const wchar_t*>(text));
}


DriverFailure naming(const Connection& connection, const std::wstring& table, const std::wstring& fields,
                     const DriverFailure& failure) {
  FailureKind kind = connection.dialect().failureKind(failure.sqlState(), failure.nativeError());
  // HY000 and S1000 are the ODBC 3 and ODBC 2 states for a general error, which tell nothing of
  // which name is missing.
  const bool general = failure.sqlState() == L"HY000" || failure.sqlState() == L"S1000";
  if (kind == FailureKind::Unclassified && general) {
    // The table is tried alone first, so a missing table is never reported as a missing field;
    // each probe runs a statement of its own.
    if (!probeFieldsIfKnown(connection, table, L"*")) {
      kind = FailureKind::NoSuchTable;
    } else if (!probeFieldsIfKnown(connection, table, fields)) {
      kind = FailureKind::NoSuchField;
    }
  }
  // Any other kind returns the failure unchanged, message included.
  if (kind != FailureKind::NoSuchTable && kind != FailureKind::NoSuchField) return failure;
  // The state and native error are kept, so only the kind and the message change.
  return DriverFailure(kind, failure.message() + whatThereIs(connection, kind, table), failure.sqlState(),
                       failure.nativeError());
}

Statement probeFields(const Connection& connection, const std::wstring& table, const std::wstring& fields) {
  Statement probe = connection.newStatement();
  try {
    // check throws a DriverFailure, which is rethrown as naming's richer failure; on success the
    // statement is returned open so its columns can be described.
    check(SQLExecDirectW(probe.get(), sqlText(probeSql(table, fields)), SQL_NTS), probe);
  } catch (const DriverFailure& failure) {
    throw naming(connection, table, fields, failure);
  }
  return probe;
}

std::optional<Statement> probeFieldsIfKnown(const Connection& connection, const std::wstring& table,
                                            const std::wstring& fields) {
  Statement probe = connection.newStatement();
  // Any failing code gives nullopt; the statement and its diagnostics are dropped.
  if (!SQL_SUCCEEDED(SQLExecDirectW(probe.get(), sqlText(probeSql(table, fields)), SQL_NTS))) return std::nullopt;
  return probe;
}

StoredTable storedTable(const Statement& probe, const SqlName& table) {
  StoredTable stored{columnAttribute(probe, SQL_DESC_CATALOG_NAME), columnAttribute(probe, SQL_DESC_SCHEMA_NAME),
                     columnAttribute(probe, SQL_DESC_BASE_TABLE_NAME)};
  // When the driver gives no base table name, the last part of the client's name is used instead.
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
  // The best row identifier is asked first; the primary key is asked only when it gives no column.
  std::vector<std::wstring> columns =
      catalogColumns(connection, quote, stored.catalog, stored.schema, stored.name, true);
  if (columns.empty()) columns = catalogColumns(connection, quote, stored.catalog, stored.schema, stored.name, false);
  return columns;
}

std::vector<std::wstring> rowIdentifierColumns(const Connection& connection, wchar_t quote, const Statement& probe,
                                               const SqlName& table) {
  std::vector<std::wstring> columns = rowIdentifierColumnsIfAny(connection, quote, probe, table);
  if (columns.empty()) {
    // Without any identifying column, a keyed row could match several rows, so the call is refused
    // as a bad argument.
    throw Failure(FailureKind::BadArgument, L"Table " + table.text() +
                  L" has neither a row identifier nor a primary key: a row found by its key cannot "
                  L"be told apart from the others");
  }
  return columns;
}

}  // namespace korvane::odbc
