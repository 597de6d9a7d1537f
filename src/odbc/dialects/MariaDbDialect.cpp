#include "odbc/dialects/MariaDbDialect.h"

#include "odbc/Catalog.h"
#include "odbc/Link.h"
#include "odbc/MariaDb.h"
#include "odbc/Values.h"

namespace korvane::odbc {
namespace {

// MariaDB's (and MySQL's) error numbers, most of which its driver reports
// under the general SQLSTATE HY000. In a Galera cluster a certification
// conflict is reported as a deadlock (1213), and the write may be tried
// again; a node that has left the cluster's primary component refuses every
// statement (1047) until it is back, so the call's connection can do nothing
// more and the next step is a connection to another node; a commit the
// cluster failed (1180) was rolled back whole, and may be tried again.
constexpr CodeKind MariaDbCodes[] = {
    {1205, GaveUp},                                // ER_LOCK_WAIT_TIMEOUT
    {1213, GaveUp},                                // ER_LOCK_DEADLOCK, Galera's certification conflict too
    {1969, GaveUp},                                // ER_STATEMENT_TIMEOUT: max_statement_time
    {1317, GaveUp},                                // ER_QUERY_INTERRUPTED: KILL QUERY
    {1180, GaveUp},                                // ER_ERROR_DURING_COMMIT
    {1290, FailureKind::DatabaseReadOnly},         // ER_OPTION_PREVENTS_STATEMENT: the server's read_only
    {1792, FailureKind::DatabaseReadOnly},         // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    {1146, FailureKind::NoSuchTable},              // ER_NO_SUCH_TABLE
    {1054, FailureKind::NoSuchField},              // ER_BAD_FIELD_ERROR
    {2006, FailureKind::ConnectionLost},           // CR_SERVER_GONE_ERROR
    {2013, FailureKind::ConnectionLost},           // CR_SERVER_LOST
    {1927, FailureKind::ConnectionLost},           // ER_CONNECTION_KILLED
    {4031, FailureKind::ConnectionLost},           // ER_CLIENT_INTERACTION_TIMEOUT
    {1047, FailureKind::ConnectionLost},           // ER_UNKNOWN_COM_ERROR: WSREP has not yet prepared node
    {2002, FailureKind::ConnectionFailed},         // CR_CONNECTION_ERROR: no server at the socket
    {2003, FailureKind::ConnectionFailed},         // CR_CONN_HOST_ERROR: no server at the host and port
    {2005, FailureKind::ConnectionFailed},         // CR_UNKNOWN_HOST
    {1040, FailureKind::ConnectionFailed},         // ER_CON_COUNT_ERROR: too many connections
    {1045, FailureKind::ConnectionFailed},         // ER_ACCESS_DENIED_ERROR: the login refused
    {1049, FailureKind::ConnectionFailed},         // ER_BAD_DB_ERROR: no such database
};

// A write session's own: the table's engine and limits read once, before
// anything is written (MariaDbTable, a Galera node's write-set limit
// included), and a write by key locking its row.
class MariaDbWrite final : public TableWrite {
 public:
  using TableWrite::TableWrite;

  void learn(const Connection& connection, const Statement& probe) override {
    table_.emplace(connection, probe, rows_.table, rows_.imageField);
    table_->requireTransactions();
  }

  bool locksFoundRow() const override { return true; }

  void expectDocument(const DocumentFields& fields) override { documentSet_ = fields.any(); }

  std::unique_ptr<PieceWriter> writer(Link& link, const RowTarget& target, std::int64_t expectedBytes,
                                      WriteSource& source, const std::function<void()>& beginTransaction) override {
    table_->requireRoom(expectedBytes);
    table_->requireWriteSetRoom(link.connection(), target, expectedBytes, documentSet_);
    return TableWrite::writer(link, target, expectedBytes, source, beginTransaction);
  }

  // LAST_INSERT_ID() is the value the table's AUTO_INCREMENT field gave:
  // the key only when the key field is that field.
  std::optional<SqlKey> keyOfNewRow(const Connection& connection, const std::wstring& table) const override {
    const std::wstring key = rows_.keyField->render(quote_);
    SQLLEN autoIncrement = SQL_FALSE;
    const Statement probe = probeFields(connection, table, key);
    check(SQLColAttributeW(probe.get(), 1, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoIncrement), probe);
    if (autoIncrement != SQL_TRUE) return std::nullopt;
    const Statement select = connection.newStatement();
    return firstKeyOf(select, L"SELECT " + key + L" FROM " + table + L" WHERE " + key + L" = LAST_INSERT_ID()");
  }

 private:
  std::optional<MariaDbTable> table_;
  bool documentSet_ = false;
};

class MariaDbDialect final : public Dialect {
 public:
  MariaDbDialect() : Dialect(FailureTable{{}, MariaDbCodes}) {}

  bool countsChangedRows() const override { return true; }

  std::unique_ptr<TableWrite> tableWrite(const TableRows& rows, wchar_t quote) const override {
    return std::make_unique<MariaDbWrite>(rows, quote);
  }

  // The field copied into slices on the server, read one by one: the driver
  // holds a whole row in memory. A table without a row identifier, or a
  // field that is not binary, is read as any other database's.
  std::unique_ptr<FieldReader> reader(Link& link, const KeyedRow& row,
                                      const std::function<void()>& beginTransaction) const override {
    const wchar_t quote = link.driver().identifierQuote;
    const Connection& connection = link.connection();
    const std::wstring table = row.table.render(quote), imageField = row.imageField.render(quote);
    const Statement probe = probeFields(connection, table, imageField + L", " + row.keyField.render(quote));
    std::vector<std::wstring> identifiers = rowIdentifierColumnsIfAny(connection, quote, probe, row.table);
    if (isBinaryType(columnType(probe, 1)) && !identifiers.empty()) {
      return std::make_unique<SliceTable>(
          connection, table, imageField,
          findRowIdentity(connection, quote, row.table, row.keyField, std::move(identifiers), row.key));
    }
    return Dialect::reader(link, row, beginTransaction);
  }

  SizeQuestion sizeQuestion(const Statement& probe, const std::wstring& field) const override {
    return SizeQuestion::ofColumn(L"OCTET_LENGTH(" + field + L")", kindOfType(columnType(probe, 1)));
  }
};

}  // namespace

const Dialect& mariaDbDialect() {
  static const MariaDbDialect dialect;
  return dialect;
}

}  // namespace korvane::odbc
