#include "odbc/dialects/PostgresDialect.h"

#include "odbc/Catalog.h"
#include "odbc/Link.h"
#include "odbc/Postgres.h"
#include "odbc/Values.h"

namespace korvane::odbc {
namespace {

// The server's own SQLSTATEs, which psqlODBC hands on.
constexpr StateKind PostgresStates[] = {
    {L"42P01", FailureKind::NoSuchTable},       // undefined_table
    {L"42703", FailureKind::NoSuchField},       // undefined_column
    {L"40P01", GaveUp},                         // deadlock_detected
    {L"40001", GaveUp},                         // serialization_failure; a standby's conflict with recovery
    {L"55P03", GaveUp},                         // lock_not_available: lock_timeout, NOWAIT
    {L"57014", GaveUp},                         // query_canceled: statement_timeout, a cancel request
    {L"25006", FailureKind::DatabaseReadOnly},  // read_only_sql_transaction: a standby, a read-only default
    {L"57P01", FailureKind::ConnectionLost},    // admin_shutdown: the server stops, the backend was ended
    {L"57P02", FailureKind::ConnectionLost},    // crash_shutdown
    {L"57P03", FailureKind::ConnectionFailed},  // cannot_connect_now: starting up, shutting down
    {L"53300", FailureKind::ConnectionFailed},  // too_many_connections
};

// A write session's own: a server that takes no writes (a standby) is
// refused before anything is sent; the transaction begins with the first
// statement that needs one (a new row's file of one piece is one INSERT,
// which autocommit makes a transaction of its own, without the savepoint
// psqlODBC guards a statement of a transaction with and without a COMMIT, a
// round trip each); a new row's INSERT returns its key; the field is a
// bytea, staged on the server, or a large object.
class PostgresWrite final : public TableWrite {
 public:
  using TableWrite::TableWrite;

  std::unique_ptr<Transaction> openingTransaction(Link& link) override {
    requireWritableServer(link.connection());
    return nullptr;
  }

  // The INSERT of a new row returns its key, where the table has the key
  // field, instead of a question after it (where rules take the INSERT's
  // place and refuse that, the key is asked after it: ReturnedKey).
  Statement probe(const Connection& connection, RowTarget& target, const std::wstring& fields) override {
    if (rows_.newRow && rows_.keyField) {
      const std::wstring key = rows_.keyField->render(quote_);
      if (std::optional<Statement> probe = probeFieldsIfKnown(connection, target.table, fields + L", " + key)) {
        target.returnedField = key;
        target.returnedKey = &returnedKey_;
        return std::move(*probe);
      }
    }
    return TableWrite::probe(connection, target, fields);
  }

  void learn(const Connection&, const Statement& probe) override { field_ = postgresField(probe); }

  std::unique_ptr<PieceWriter> writer(Link& link, const RowTarget& target, std::int64_t expectedBytes, WriteSource&,
                                      const std::function<void()>& beginTransaction) override {
    if (field_ == PostgresField::LargeObject) {
      requireLargeObjectRoom(expectedBytes, rows_.table, rows_.imageField);
      beginTransaction();
      return std::make_unique<LargeObjectWriter>(link.connection(), target);
    }
    if (field_ == PostgresField::Bytea) requireByteaRoom(expectedBytes, rows_.table, rows_.imageField);
    auto staged = std::make_unique<StagedWriter>(link.connection(), target, beginTransaction);
    staged_ = staged.get();
    return staged;
  }

  // A file of one piece is stored as the session commits.
  void beforeCommit() override {
    if (staged_) staged_->storeKept();
    staged_ = nullptr;
  }

  // Asked of the server only where rules refused to return the key: the
  // number the INSERT drew last from a sequence (the session's lastval),
  // where the target has a row with that key.
  std::optional<SqlKey> keyOfNewRow(const Connection& connection, const std::wstring& table) const override {
    if (!returnedKey_.refused) return returnedKey_.key;
    const std::wstring key = rows_.keyField->render(quote_);
    const Statement select = connection.newStatement();
    return firstKeyOf(select, L"SELECT " + key + L" FROM " + table + L" WHERE " + key + L" = lastval()");
  }

 private:
  PostgresField field_ = PostgresField::Other;
  ReturnedKey returnedKey_;  // what a new row's INSERT returned of the key field (RowTarget)
  // The writer where it is the StagedWriter, which stores a file of one
  // piece as the session commits.
  StagedWriter* staged_ = nullptr;
};

class PostgresDialect final : public Dialect {
 public:
  PostgresDialect() : Dialect(FailureTable{PostgresStates, {}}) {}

  // psqlODBC looks a result's column up in the catalog before it tells its
  // type name; the local type name it answers from the result.
  std::wstring columnTypeName(const Statement& probe) const override {
    return columnAttribute(probe, SQL_DESC_LOCAL_TYPE_NAME);
  }

  std::unique_ptr<TableWrite> tableWrite(const TableRows& rows, wchar_t quote) const override {
    return std::make_unique<PostgresWrite>(rows, quote);
  }

  // A bytea in slices, a large object through a descriptor: neither lets
  // the driver hold the whole value. A field of one slice is one statement;
  // a larger one, or a large object, begins the transaction its cursor or
  // descriptor lives in.
  std::unique_ptr<FieldReader> reader(Link& link, const KeyedRow& row,
                                      const std::function<void()>& beginTransaction) const override {
    const wchar_t quote = link.driver().identifierQuote;
    const Connection& connection = link.connection();
    switch (postgresField(probeFields(connection, row.table.render(quote), row.imageField.render(quote)))) {
      case PostgresField::Bytea: return std::make_unique<SlicedField>(connection, quote, row, beginTransaction);
      case PostgresField::LargeObject:
        beginTransaction();
        return std::make_unique<LargeObjectField>(connection, quote, row);
      case PostgresField::Other: break;
    }
    return Dialect::reader(link, row, beginTransaction);
  }

  SizeQuestion sizeQuestion(const Statement& probe, const std::wstring& field) const override {
    switch (postgresField(probe)) {
      case PostgresField::Bytea: return SizeQuestion::ofColumn(L"octet_length(" + field + L")", StoredKind::File);
      case PostgresField::LargeObject:
        // The end of the object, found by a seek on a descriptor that the
        // statement's own transaction closes; lo_open of an object that does
        // not exist would fail the whole statement.
        return {L"CASE WHEN " + field + L" IS NULL THEN NULL WHEN EXISTS (SELECT 1 FROM pg_largeobject_metadata " +
                    L"WHERE oid = " + field + L") THEN lo_lseek64(lo_open(" + field + L", " +
                    std::to_wstring(LargeObjectReadMode) + L"), 0, 2) ELSE -1 END",
                StoredKind::File, std::nullopt, true};
      case PostgresField::Other: break;
    }
    // octet_length() takes texts and bytes; any other value is measured as
    // the server writes it.
    const StoredKind kind = kindOfType(columnType(probe, 1));
    return SizeQuestion::ofColumn(L"octet_length(" + field + (kind == StoredKind::Text ? L")" : L"::text)"), kind);
  }

  bool holdsObjects(const Statement& probe) const override {
    return postgresField(probe) == PostgresField::LargeObject;
  }
  void releaseObject(const Connection& connection, SQLBIGINT object) const override {
    unlinkUnlessNamed(connection, object);
  }
};

}  // namespace

const Dialect& postgresDialect() {
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace korvane::odbc
