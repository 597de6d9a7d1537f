#include "odbc/Sessions.h"

#include "database/RecordKeys.h"
#include "odbc/Catalog.h"
#include "odbc/Documents.h"
#include "odbc/FieldWriters.h"
#include "odbc/Handles.h"
#include "odbc/Link.h"
#include "odbc/Listing.h"
#include "odbc/Rows.h"
#include "odbc/dialects/Dialect.h"
#include "support/Assert.h"

#include <functional>
#include <optional>
#include <utility>

namespace korvane::odbc {
namespace {

// A writer whose driver failures are classified by the connection.
class GuardedWriter final : public PieceWriter {
 public:
  GuardedWriter(Link& link, std::unique_ptr<PieceWriter> writer) : link_(link), writer_(std::move(writer)) {}

  bool takesEachChunk() const override { return writer_->takesEachChunk(); }
  void put(std::span<const std::byte> piece) override {
    link_.guarded([&] { writer_->put(piece); });
  }
  void finish(std::span<std::byte> scratch) override {
    link_.guarded([&] { writer_->finish(scratch); });
  }

 private:
  Link& link_;
  std::unique_ptr<PieceWriter> writer_;
};

class OdbcWrite final : public WriteSession {
 public:
  // `source`: a connection string, or a link the caller keeps.
  template <class Source>
  OdbcWrite(Source&& source, const TableRows& rows)
      : lent_(std::forward<Source>(source)), link_(lent_.get()), table_(rows.table), keyField_(rows.keyField), newRow_(rows.newRow),
        rules_(link_.dialect().tableWrite(rows, link_.driver().identifierQuote)) {
    link_.guarded([&] { open(rows); });
  }

  bool findRow(const WriteKey& key) override {
    KORVANE_ASSERT(keyField_);
    return link_.guarded([&] {
      beginTransaction();
      target_.row = findRowIdentity(connection(), quote(), table_, *keyField_, identifierColumns_,
                                    key.sql(), rules_->locksFoundRow());
      if (target_.row) rules_->checkFoundRow(connection(), target_);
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
      const Statement probe = probeFields(connection(), target_.table, target_.imageField);
      target_.row = link_.dialect().addEmptyRow(connection(), target_.table, target_.imageField,
                                                rowIdentifierColumns(connection(), quote(), probe, table_));
    });
  }

  DocumentFields documentFields(const DocumentFields& wanted) override {
    document_ = link_.guarded([&] { return presentDocumentFields(connection(), quote(), target_.table, wanted); });
    return document_;
  }

  void expectDocument(const DocumentFields& fields, const DocumentValues&) override { rules_->expectDocument(fields); }

  void setDocument(const DocumentFields& fields, const DocumentValues& values) override {
    KORVANE_ASSERT(writer_ && target_.row);
    link_.guarded([&] { setDocumentValues(connection(), quote(), target_.table, *target_.row, fields, values); });
  }

  PieceWriter& beginWrite(std::int64_t expectedBytes, WriteSource& source) override {
    writer_ = std::make_unique<GuardedWriter>(link_, link_.guarded([&] {
      return rules_->writer(link_, target_, expectedBytes, source, [this] { beginTransaction(); });
    }));
    return *writer_;
  }

  void commit() override {
    KORVANE_ASSERT(writer_);
    link_.guarded([&] { rules_->beforeCommit(); });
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
    writer_.reset();
    transaction_.reset();
  }

 private:
  const Connection& connection() const { return link_.connection(); }
  wchar_t quote() const { return link_.driver().identifierQuote; }

  void beginTransaction() {
    if (!transaction_) transaction_ = std::make_unique<DriverTransaction>(connection());
  }

  // Begins the transaction where the database begins it at once, and asks
  // the database about the table and the fields.
  void open(const TableRows& rows) {
    transaction_ = rules_->openingTransaction(link_);
    target_.table = rows.table.render(quote());
    target_.imageField = rows.imageField.render(quote());

    // Asks the database about the names before anything else: a wrong table
    // or field fails here, and the result tells the table's name as stored.
    std::wstring fields = target_.imageField;
    if (!newRow_) fields += L", " + keyField_->render(quote());
    const Statement probe = rules_->probe(connection(), target_, fields);
    link_.dialect().requireBinaryField(connection(), probe, rows.table, rows.imageField);
    rules_->learn(connection(), probe);
    if (!newRow_) identifierColumns_ = rowIdentifierColumns(connection(), quote(), probe, rows.table);
  }

  // The key field's value in the row stored into, asked after the commit: a
  // question the database cannot answer (no such field, no generated key it
  // can name) is no failure of the write, which has been saved.
  std::optional<SqlKey> keyOfStoredRow() const {
    if (!keyField_) return std::nullopt;
    try {
      if (target_.row) return keyOf(connection(), target_.table, keyField_->render(quote()), *target_.row);
      return rules_->keyOfNewRow(connection(), target_.table);
    } catch (const Failure&) {
      return std::nullopt;
    }
  }

  SessionLink lent_;
  Link& link_;
  const SqlName table_;
  const std::optional<SqlName> keyField_;
  const bool newRow_;
  const std::unique_ptr<TableWrite> rules_;  // what the database does of its own
  std::vector<std::wstring> identifierColumns_;  // as SQL, for a write by key
  std::unique_ptr<Transaction> transaction_;
  RowTarget target_;  // the row to store into, once known
  std::unique_ptr<PieceWriter> writer_;
  std::optional<SqlKey> storedKey_;
  DocumentFields document_;  // those of the table, once asked
};

class OdbcRead final : public ReadSession {
 public:
  // `source`: a connection string, or a link the caller keeps.
  template <class Source>
  OdbcRead(Source&& source, const KeyedRow& row)
      : lent_(std::forward<Source>(source)), link_(lent_.get()), row_(row) {
    if (link_.dialect().readsInTransaction()) beginTransaction();
    reader_ = link_.guarded([&] { return link_.dialect().reader(link_, row, [this] { beginTransaction(); }); });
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

  SessionLink lent_;
  Link& link_;
  const KeyedRow row_;
  std::unique_ptr<Transaction> transaction_;
  std::unique_ptr<FieldReader> reader_;
};

StoredFilesPage listOn(const SessionLink& lent, const StoredFilesQuery& query) {
  Link& link = lent.get();
  return link.guarded([&] { return listPage(link, query); });
}

}  // namespace

StoredFilesPage listStoredFiles(const ConnectionString& connection, const StoredFilesQuery& query) {
  return listOn(SessionLink(connection), query);
}

StoredFilesPage listStoredFiles(Link& link, const StoredFilesQuery& query) {
  return listOn(SessionLink(link), query);
}

std::unique_ptr<WriteSession> openWriteSession(const ConnectionString& connection, const TableRows& rows) {
  return std::make_unique<OdbcWrite>(connection, rows);
}

std::unique_ptr<WriteSession> openWriteSession(Link& link, const TableRows& rows) {
  return std::make_unique<OdbcWrite>(link, rows);
}

std::unique_ptr<ReadSession> openReadSession(const ConnectionString& connection, const KeyedRow& row) {
  return std::make_unique<OdbcRead>(connection, row);
}

std::unique_ptr<ReadSession> openReadSession(Link& link, const KeyedRow& row) {
  return std::make_unique<OdbcRead>(link, row);
}

}  // namespace korvane::odbc
