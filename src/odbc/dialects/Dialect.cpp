/*
 * Gives the default behaviour that dialects inherit, and chooses a dialect by name. A write
 * session by default opens in the driver's own transaction, probes its fields with probeFields,
 * and picks its writer by whether the driver needs a value's length first. A new row is added with
 * an INSERT whose RETURNING clause answers the row's identifier columns. Field sizes are asked
 * through ODBC's OCTET_LENGTH escape, and a field is read keyed by its row, with the link's lock
 * waits.
 */
#include "odbc/dialects/Dialect.h"

#include "database/FieldTypes.h"
#include "odbc/Catalog.h"
#include "odbc/Link.h"
#include "odbc/Values.h"
#include "odbc/dialects/GenericDialect.h"
#include "odbc/dialects/MariaDbDialect.h"
#include "odbc/dialects/PostgresDialect.h"
#include "odbc/dialects/SqliteDialect.h"

namespace korvane::odbc {

std::unique_ptr<Transaction> TableWrite::openingTransaction(Link& link) {
  return std::make_unique<DriverTransaction>(link.connection());
}

Statement TableWrite::probe(const Connection& connection, RowTarget& target, const std::wstring& fields) {
  return probeFields(connection, target.table, fields);
}

std::unique_ptr<PieceWriter> TableWrite::writer(Link& link, const RowTarget& target, std::int64_t expectedBytes,
                                                WriteSource&, const std::function<void()>&) {
  // A driver that must know a value's length before its data gets a writer held to expectedBytes;
  // any other driver gets pieces streamed as they come.
  if (link.driver().needsLongDataLength) {
    return std::make_unique<ExactLengthWriter>(link.connection(), target, expectedBytes);
  }
  return std::make_unique<StreamingWriter>(link.connection(), target);
}

std::wstring Dialect::columnTypeName(const Statement& probe) const {
  return columnAttribute(probe, SQL_DESC_TYPE_NAME);
}

void Dialect::requireBinaryField(const Connection&, const Statement& probe, const SqlName& table,
                                 const SqlName& field) const {
  // The probe's first column is the field itself; only text types are refused, so binary, numeric
  // and unknown types pass.
  if (isTextType(columnType(probe, 1))) throw textFieldRefused(table, field, columnTypeName(probe));
}

RowIdentity Dialect::addEmptyRow(const Connection& connection, const std::wstring& table,
                                 const std::wstring& imageField, std::vector<std::wstring> identifierColumns) const {
  RowIdentity identity{std::move(identifierColumns), {}};
  std::wstring returned;
  // Identifier columns a and b give "a, b" for the RETURNING clause.
  for (const std::wstring& column : identity.columns) returned += (returned.empty() ? L"" : L", ") + column;
  const Statement insert = connection.newStatement();
  check(SQLExecDirectW(insert.get(), sqlText(insertNullSql(table, imageField) + L" RETURNING " + returned), SQL_NTS),
        insert);
  // The RETURNING clause makes the INSERT answer one row, which is fetched before its identifier
  // is read.
  check(SQLFetch(insert.get()), insert);
  readIdentity(insert, identity, L"The row added to table " + table);
  return identity;
}

std::unique_ptr<FieldReader> Dialect::reader(Link& link, const KeyedRow& row, const std::function<void()>&) const {
  // The reader also gets the link's lock waits, so a read that meets a lock can wait within the
  // session's budget.
  return std::make_unique<KeyedField>(link.connection(), link.driver().identifierQuote, row, link.locks());
}

SizeQuestion Dialect::sizeQuestion(const Statement& probe, const std::wstring& field) const {
  // The ODBC escape lets the driver write the database's own length function.
  return SizeQuestion::ofColumn(L"{fn OCTET_LENGTH(" + field + L")}", kindOfType(columnType(probe, 1)));
}

const Dialect& dialectNamed(std::wstring_view dbmsName) {
  // Names must match exactly, so "sqlite" or "Postgres" gets the generic dialect.
  if (dbmsName == L"SQLite") return sqliteDialect();
  if (dbmsName == L"PostgreSQL") return postgresDialect();
  if (dbmsName == L"MariaDB") return mariaDbDialect();
  return genericDialect();
}

}  // namespace korvane::odbc
