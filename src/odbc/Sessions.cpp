#include "odbc/Sessions.h"

#include "database/FieldTypes.h"
#include "database/RecordKeys.h"
#include "odbc/Documents.h"
#include "odbc/FieldWriters.h"
#include "odbc/Handles.h"
#include "odbc/Link.h"
#include "odbc/Listing.h"
#include "odbc/MariaDb.h"
#include "odbc/Postgres.h"
#include "odbc/Rows.h"
#include "odbc/SqliteLocks.h"
#include "odbc/Values.h"
#include "support/Assert.h"

#include <functional>
#include <optional>
#include <type_traits>

namespace korvane::odbc {
namespace {

// A writer whose driver failures are classified by the connection.
class GuardedWriter final : public PieceWriter {
 public:
  GuardedWriter(const Link& link, std::unique_ptr<PieceWriter> writer) : link_(link), writer_(std::move(writer)) {}

  bool takesEachChunk() const override { return writer_->takesEachChunk(); }
  void put(std::span<const std::byte> piece) override {
    link_.guarded([&] { writer_->put(piece); });
  }
  void finish(std::span<std::byte> scratch) override {
    link_.guarded([&] { writer_->finish(scratch); });
  }

 private:
  const Link& link_;
  std::unique_ptr<PieceWriter> writer_;
};

class OdbcWrite final : public WriteSession {
 public:
  OdbcWrite(const std::wstring& connectionString, const TableRows& rows)
      : link_(connectionString), table_(rows.table), imageField_(rows.imageField), keyField_(rows.keyField),
        newRow_(rows.newRow) {
    link_.guarded([&] { open(rows); });
  }

  bool findRow(const VARIANT& key) override {
    KORVANE_ASSERT(keyField_);
    return link_.guarded([&] {
      beginTransaction();
      // MariaDB's writers lock the row they found (MariaDb.h).
      target_.row = findRowIdentity(connection(), link_.driver().identifierQuote, table_, *keyField_,
                                    identifierColumns_, parseSqlKey(key, KeyUse::Write),
                                    link_.dbms() == Dbms::MariaDB);
      if (target_.row && link_.dbms() == Dbms::SQLite) refuseHeldValue(*target_.row);
      return target_.row.has_value();
    });
  }

  // A new row of a table with document fields is added first, empty, and
  // written as a row found: the fields are set through its identifier once
  // its bytes are in.
  void addRow() override {
    target_.row.reset();
    if (!document_.any()) return;
    link_.guarded([&] {
      beginTransaction();
      const wchar_t quote = link_.driver().identifierQuote;
      const Statement probe = probeFields(connection(), target_.table, target_.imageField);
      target_.row = insertRowReturningIdentity(connection(), target_.table, target_.imageField,
                                               rowIdentifierColumns(connection(), quote, probe, table_));
    });
  }

  DocumentFields documentFields(const DocumentFields& wanted) override {
    document_ = link_.guarded(
        [&] { return presentDocumentFields(connection(), link_.driver().identifierQuote, target_.table, wanted); });
    return document_;
  }

  void setDocument(const DocumentFields& fields, const DocumentValues& values) override {
    KORVANE_ASSERT(writer_ && target_.row);
    link_.guarded([&] {
      setDocumentValues(connection(), link_.driver().identifierQuote, target_.table, *target_.row, fields, values);
    });
  }

  PieceWriter& beginWrite(std::int64_t expectedBytes, WriteSource& source) override {
    writer_ = std::make_unique<GuardedWriter>(link_, link_.guarded([&] { return writer(expectedBytes, source); }));
    return *writer_;
  }

  void commit() override {
    KORVANE_ASSERT(writer_);
    if (staged_) link_.guarded([&] { staged_->storeKept(); });
    staged_ = nullptr;
    writer_.reset();
    if (transaction_) link_.guarded([&] { transaction_->commit(); });
    // The key is asked outside any transaction: psqlODBC would begin one
    // for it, a round trip more.
    transaction_.reset();
    storedKey_ = keyOfStoredRow();
  }

  std::optional<SqlKey> storedKey() override { return storedKey_; }

  // The statements before the transaction they belong to (a writer still
  // waiting for data is cancelled), the transaction (rolled back unless
  // committed) before the connection: the order in which the members end.
  void close() override {
    staged_ = nullptr;
    writer_.reset();
    transaction_.reset();
  }

 private:
  const Connection& connection() const { return link_.connection(); }

  void beginTransaction() {
    if (!transaction_) transaction_ = std::make_unique<DriverTransaction>(connection());
  }

  // SQLite types values row by row, whatever the field's declared type: a
  // row whose field holds text or a number is kept from a write, as a read
  // of it finds no file there.
  void refuseHeldValue(const RowIdentity& row) const {
    const std::optional<SqlKey> type = keyOf(connection(), target_.table, L"typeof(" + target_.imageField + L")", row);
    const std::wstring* name = type ? std::get_if<std::wstring>(&*type) : nullptr;
    if (!name) return;
    if (*name == L"text") throw heldValueRefused(table_, imageField_, HeldValue::Text);
    if (*name == L"integer" || *name == L"real") throw heldValueRefused(table_, imageField_, HeldValue::Number);
  }

  // Begins the transaction where it begins at once, and asks the database
  // about the table and the fields.
  void open(const TableRows& rows) {
    // A write to SQLite takes the write lock before anything else.
    // PostgreSQL's transaction begins with the first statement that needs
    // one (beginTransaction): a new row's file of one piece is one INSERT,
    // which autocommit makes a transaction of its own, without the
    // savepoint psqlODBC guards a statement of a transaction with and
    // without a COMMIT, a round trip each.
    if (LockWait* locks = link_.locks()) {
      transaction_ = std::make_unique<ImmediateTransaction>(connection(), *locks);
    } else if (link_.dbms() != Dbms::PostgreSQL) {
      beginTransaction();
    }
    const wchar_t quote = link_.driver().identifierQuote;
    target_.table = rows.table.render(quote);
    target_.imageField = rows.imageField.render(quote);

    // Asks the database about the names before anything else: a wrong table
    // or field fails here, and the result tells the table's name as stored.
    std::wstring fields = target_.imageField;
    if (!newRow_) fields += L", " + keyField_->render(quote);
    std::optional<Statement> probe;
    // PostgreSQL's INSERT returns the new row's key, where the table has
    // the key field, instead of a question after it (where rules take the
    // INSERT's place and refuse that, the key is asked after it: ReturnedKey).
    if (newRow_ && keyField_ && link_.dbms() == Dbms::PostgreSQL) {
      const std::wstring key = keyField_->render(quote);
      probe = probeFieldsIfKnown(connection(), target_.table, fields + L", " + key);
      if (probe) {
        target_.returnedField = key;
        target_.returnedKey = &returnedKey_;
      }
    }
    if (!probe) probe = probeFields(connection(), target_.table, fields);
    requireBinaryField(connection(), *probe, link_.dbms(), rows.table, rows.imageField);
    if (link_.dbms() == Dbms::MariaDB) {
      mariaDbTable_.emplace(connection(), *probe, rows.table, rows.imageField);
      mariaDbTable_->requireTransactions();
    }
    if (!newRow_) identifierColumns_ = rowIdentifierColumns(connection(), quote, *probe, rows.table);
    if (link_.dbms() == Dbms::PostgreSQL) postgresField_ = postgresField(*probe);
  }

  // The key field's value in the row stored into, asked after the commit: a
  // question the database cannot answer (no such field, no generated key it
  // can name) is no failure of the write, which has been saved.
  std::optional<SqlKey> keyOfStoredRow() const {
    if (!keyField_) return std::nullopt;
    const wchar_t quote = link_.driver().identifierQuote;
    try {
      if (target_.row) return keyOf(connection(), target_.table, keyField_->render(quote), *target_.row);
      if (target_.returnedKey && !returnedKey_.refused) return returnedKey_.key;
      // PostgreSQL is asked only where rules refused to return the key.
      if (link_.dbms() == Dbms::PostgreSQL && !returnedKey_.refused) return std::nullopt;
      return keyOfNewRow(connection(), link_.driver().dbms, quote, target_.table, *keyField_);
    } catch (const Failure&) {
      return std::nullopt;
    }
  }

  // The writer of the target's field for a file of `expectedBytes` bytes,
  // after the database's limits were checked: nothing is sent before.
  std::unique_ptr<PieceWriter> writer(std::int64_t expectedBytes, WriteSource& source) {
    if (link_.dbms() == Dbms::PostgreSQL) {
      if (postgresField_ == PostgresField::LargeObject) {
        requireLargeObjectRoom(expectedBytes, table_, imageField_);
        beginTransaction();
        return std::make_unique<LargeObjectWriter>(connection(), target_);
      }
      if (postgresField_ == PostgresField::Bytea) requireByteaRoom(expectedBytes, table_, imageField_);
      auto staged = std::make_unique<StagedWriter>(connection(), target_, [this] { beginTransaction(); });
      staged_ = staged.get();
      return staged;
    }
    if (mariaDbTable_) mariaDbTable_->requireRoom(expectedBytes);
    if (link_.dbms() == Dbms::SQLite) requireSqliteRoom(connection(), expectedBytes);
    if (link_.driver().needsLongDataLength) {
      return std::make_unique<DeclaredLengthWriter>(connection(), target_, expectedBytes, source);
    }
    return std::make_unique<StreamingWriter>(connection(), target_);
  }

  Link link_;
  const SqlName table_;
  const SqlName imageField_;
  const std::optional<SqlName> keyField_;
  const bool newRow_;
  PostgresField postgresField_ = PostgresField::Other;
  std::optional<MariaDbTable> mariaDbTable_;
  std::vector<std::wstring> identifierColumns_;  // as SQL, for a write by key
  std::unique_ptr<Transaction> transaction_;
  RowTarget target_;  // the row to store into, once known
  std::unique_ptr<PieceWriter> writer_;
  ReturnedKey returnedKey_;  // what a new row's INSERT returned of the key field (RowTarget)
  // writer_ where it is PostgreSQL's StagedWriter, which stores a file of
  // one piece as the session commits.
  StagedWriter* staged_ = nullptr;
  std::optional<SqlKey> storedKey_;
  DocumentFields document_;  // those of the table, once asked
};

class OdbcRead final : public ReadSession {
 public:
  OdbcRead(const std::wstring& connectionString, const KeyedRow& row) : link_(connectionString), row_(row) {
    // A read from SQLite is one statement, which holds no lock once the
    // driver has taken its row, and so is MariaDB's copy of the field into
    // its slices, and PostgreSQL's field of one slice; PostgreSQL's larger
    // fields and large objects begin a transaction for their cursor and
    // descriptor; any other read is a transaction.
    const Dbms dbms = link_.dbms();
    if (!link_.locks() && dbms != Dbms::MariaDB && dbms != Dbms::PostgreSQL) beginTransaction();
    reader_ = link_.guarded([&] { return reader(row); });
  }

  StoredField field() override {
    return link_.guarded([&] { return reader_->field(); });
  }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override {
    return link_.guarded([&] { return reader_->read(buffer); });
  }

  DocumentFields documentFields(const DocumentFields& wanted) override {
    return link_.guarded([&] {
      const wchar_t quote = link_.driver().identifierQuote;
      return presentDocumentFields(link_.connection(), quote, row_.table.render(quote), wanted);
    });
  }

  std::optional<std::wstring> storedText(const SqlName& field) override {
    return link_.guarded(
        [&] { return textOfKeyedRow(link_.connection(), link_.driver().identifierQuote, row_, field); });
  }

  void close() override {
    reader_.reset();
    transaction_.reset();
  }

 private:
  void beginTransaction() {
    if (!transaction_) transaction_ = std::make_unique<DriverTransaction>(link_.connection());
  }

  std::unique_ptr<FieldReader> reader(const KeyedRow& row) {
    const wchar_t quote = link_.driver().identifierQuote;
    const Connection& connection = link_.connection();
    const std::wstring table = row.table.render(quote), imageField = row.imageField.render(quote);
    if (link_.dbms() == Dbms::PostgreSQL) {
      switch (postgresField(probeFields(connection, table, imageField))) {
        case PostgresField::Bytea:
          return std::make_unique<SlicedField>(connection, quote, row, [this] { beginTransaction(); });
        case PostgresField::LargeObject:
          beginTransaction();
          return std::make_unique<LargeObjectField>(connection, quote, row);
        case PostgresField::Other: break;
      }
    }
    if (link_.dbms() == Dbms::MariaDB) {
      const Statement probe = probeFields(connection, table, imageField + L", " + row.keyField.render(quote));
      // A table without a row identifier is read as any other database's.
      std::vector<std::wstring> identifiers = rowIdentifierColumnsIfAny(connection, quote, probe, row.table);
      if (isBinaryType(columnType(probe, 1)) && !identifiers.empty()) {
        return std::make_unique<SliceTable>(
            connection, table, imageField,
            findRowIdentity(connection, quote, row.table, row.keyField, std::move(identifiers), row.key));
      }
    }
    return std::make_unique<KeyedField>(connection, quote, row, link_.locks());
  }

  Link link_;
  const KeyedRow row_;
  std::unique_ptr<Transaction> transaction_;
  std::unique_ptr<FieldReader> reader_;
};

}  // namespace

StoredFilesPage listStoredFiles(const std::wstring& connectionString, const StoredFilesQuery& query) {
  Link link(connectionString);
  return link.guarded([&] { return listPage(link.connection(), link.driver(), link.locks(), query); });
}

std::unique_ptr<WriteSession> openWriteSession(const std::wstring& connectionString, const TableRows& rows) {
  return std::make_unique<OdbcWrite>(connectionString, rows);
}

std::unique_ptr<ReadSession> openReadSession(const std::wstring& connectionString, const KeyedRow& row) {
  return std::make_unique<OdbcRead>(connectionString, row);
}

}  // namespace korvane::odbc
