#include "sqlite/Sessions.h"

#include "database/FieldTypes.h"
#include "database/RecordKeys.h"
#include "sqlite/Connection.h"
#include "sqlite/Documents.h"
#include "sqlite/FieldWriter.h"
#include "sqlite/KeptConnection.h"
#include "sqlite/Rows.h"
#include "support/Assert.h"
#include "support/Failure.h"

#include <optional>

namespace korvane::embedded {
namespace {

using sqlite::Connection;
using sqlite::Transaction;

// The members end in the reverse order of their declaration: the statements
// and BLOB handles before the transaction (rolled back unless committed),
// the transaction before the connection is let go.
class EmbeddedWrite final : public WriteSession {
 public:
  EmbeddedWrite(const std::shared_ptr<KeptConnection>& kept, const TableRows& rows)
      : lease_(kept, Connection::Access::Write),
        connection_(*lease_),
        transaction_(connection_, Transaction::Kind::Immediate),
        column_(locateImageColumn(connection_, rows.table, rows.imageField,
                                  rows.newRow ? std::nullopt : rows.keyField, true)),
        route_(column_.rulesReadValues ? FieldWriter::Route::OneStatement : FieldWriter::Route::InPlace),
        table_(rows.table),
        imageField_(rows.imageField),
        keyField_(rows.keyField) {}

  // A row whose field holds text or a number is refused, as a read of it
  // finds no file there: the engine types values row by row, whatever the
  // field's declared type.
  bool findRow(const WriteKey& key) override {
    KORVANE_ASSERT(keyField_);
    const std::optional<FoundRow> found = findKeyedRow(connection_, column_, *keyField_, key.sql());
    if (!found) return false;
    if (found->valueType == "text") throw heldValueRefused(table_, imageField_, HeldValue::Text);
    if (found->valueType == "integer" || found->valueType == "real") {
      throw heldValueRefused(table_, imageField_, HeldValue::Number);
    }
    target_ = found->rowid;
    return true;
  }

  void addRow() override { target_.reset(); }

  PieceWriter& beginWrite(std::int64_t expectedBytes, WriteSource&) override {
    const int largest = sqlite3_limit(connection_.get(), SQLITE_LIMIT_LENGTH, -1);
    if (expectedBytes > largest) {
      throw Failure(FailureKind::BadArgument,
                    L"The file is too large for the embedded engine: " + std::to_wstring(expectedBytes) +
                        L" bytes, and the largest value it holds is " + std::to_wstring(largest) +
                        L" bytes (2 GiB less one byte). A PostgreSQL large object (a field of type oid or lo) "
                        L"holds files of up to 4 TB");
    }
    return writer_.emplace(connection_, column_, target_, expectedBytes, route_, prefill_ ? &*prefill_ : nullptr);
  }

  DocumentFields documentFields(const DocumentFields& wanted) override {
    return presentDocumentFields(connection_, column_.table, wanted);
  }

  // In place, the fields are set with the value's room, so that no
  // statement after the bytes makes the engine read the value back into
  // memory; a table with rules writes the row again anyway.
  void expectDocument(const DocumentFields& fields, const DocumentValues& known) override {
    if (route_ == FieldWriter::Route::InPlace) prefill_ = DocumentPrefill{fields, known};
  }

  void setDocument(const DocumentFields& fields, const DocumentValues& values) override {
    KORVANE_ASSERT(writer_);
    if (prefilled(fields, values)) return;
    setDocumentValues(connection_, column_, writer_->row(), fields, values);
  }

  void commit() override {
    KORVANE_ASSERT(writer_);
    target_ = writer_->row();
    writer_.reset();
    if (keyField_) storedKey_ = keyOfRow(connection_, column_, *keyField_, *target_);
    transaction_.commit();
  }

  std::optional<SqlKey> storedKey() override { return storedKey_; }

  void close() override {
    writer_.reset();
    transaction_.end();
  }

 private:
  // Whether the row already holds `values`: all but the checksum were set
  // with the value's room (the last one made, for the bytes sent), and the
  // checksum is put over its placeholder.
  bool prefilled(const DocumentFields& fields, const DocumentValues& values) {
    if (!prefill_) return false;
    return !fields.sha256 || writeChecksumInPlace(connection_, column_, writer_->row(), *fields.sha256, values.sha256);
  }

  const ConnectionLease lease_;
  Connection& connection_;
  Transaction transaction_;
  const ImageColumn column_;
  const FieldWriter::Route route_;
  const SqlName table_;
  const SqlName imageField_;
  const std::optional<SqlName> keyField_;
  std::optional<sqlite3_int64> target_;  // the row found; none for a new row until it is made
  std::optional<DocumentPrefill> prefill_;  // set with the value's room, in place
  std::optional<FieldWriter> writer_;
  std::optional<SqlKey> storedKey_;
};

class EmbeddedRead final : public ReadSession {
 public:
  EmbeddedRead(const std::shared_ptr<KeptConnection>& kept, const KeyedRow& row)
      : lease_(kept, Connection::Access::Read),
        connection_(*lease_),
        transaction_(connection_, Transaction::Kind::Deferred),
        field_(std::in_place, connection_,
               locateImageColumn(connection_, row.table, row.imageField, row.keyField), row) {}

  StoredField field() override { return field_->field(); }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override { return field_->read(buffer); }

  DocumentFields documentFields(const DocumentFields& wanted) override {
    return presentDocumentFields(connection_, field_->column().table, wanted);
  }

  std::optional<std::wstring> storedText(const SqlName& field) override {
    return textOfRow(connection_, field_->column(), field_->rowid(), field);
  }

  void close() override {
    field_.reset();
    transaction_.end();
  }

 private:
  const ConnectionLease lease_;
  Connection& connection_;
  Transaction transaction_;
  std::optional<KeyedField> field_;
};

// The size in bytes of the text in row `rowid` of the column, in the
// database's encoding, from a BLOB handle: opening one reads the row's
// header and none of the value.
std::int64_t textBytes(Connection& connection, const ImageColumn& column, sqlite3_int64 rowid) {
  sqlite::Blob blob;
  connection.check(sqlite3_blob_open(connection.get(), column.schema.c_str(), column.tableName.c_str(),
                                     column.fieldName.c_str(), rowid, 0, blob.put()));
  return sqlite3_blob_bytes(blob.get());
}

// The document fields listed from column `first` on: name, size, time, checksum.
ListedDocument listedDocument(sqlite3_stmt* row, int first) {
  ListedDocument document{textAt(row, first), std::nullopt, textAt(row, first + 2), textAt(row, first + 3)};
  if (sqlite3_column_type(row, first + 1) != SQLITE_NULL) document.size = sqlite3_column_int64(row, first + 1);
  return document;
}

StoredFilesPage listStoredFiles(const std::shared_ptr<KeptConnection>& kept, const StoredFilesQuery& query) {
  const ConnectionLease lease(kept, Connection::Access::Read);
  Connection& connection = *lease;
  const ImageColumn column = locateImageColumn(connection, query.table, query.imageField, query.keyField);
  // The count, the page and its texts' sizes are of one version of the table.
  Transaction transaction(connection, Transaction::Kind::Deferred);
  const std::wstring key = sqlOf(query.keyField), field = column.field;
  // A key of bytes, like Null, names no row a client can reach.
  const PageSql page{column.table, key, L"typeof(" + key + L") IN ('integer', 'real', 'text')",
                     query.after.has_value()};
  StoredFilesPage listed;
  if (!query.after) {
    const sqlite::Statement count = connection.prepare(page.rowsWithoutKey());
    connection.step(count);
    listed.rowsWithoutKey = sqlite3_column_int64(count.get(), 0);
  }
  // The engine reads no more than a row's header for typeof() and for
  // length() of a BLOB (the column opcode is told that only the type or the
  // length is wanted); length() of a text counts its characters, reading
  // all of it, and `field IS NULL` as a result reads the whole value.
  const DocumentFields documents = presentDocumentFields(connection, column.table, query.documents);
  const auto documentColumn = [](const std::optional<SqlName>& field) {
    return L", " + (field ? sqlOf(*field) : std::wstring(L"NULL"));
  };
  const sqlite::Statement rows = connection.prepare(
      page.rows(column.rowid + L", " + key + L", typeof(" + field + L"), CASE typeof(" + field +
                    L") WHEN 'text' THEN NULL ELSE length(" + field + L") END" + documentColumn(documents.name) +
                    documentColumn(documents.size) + documentColumn(documents.modified) +
                    documentColumn(documents.sha256),
                page.lastKeyOfPage(query.maxRows)));
  if (query.after) {
    // Compared as the key field's affinity converts it: a text of digits
    // with a field of numbers as a number.
    bindKey(connection, rows, 1, *query.after);
    bindKey(connection, rows, 2, *query.after);
  }
  while (connection.step(rows)) {
    const StoredKind kind = kindOfSqliteValue(static_cast<const wchar_t*>(sqlite3_column_text16(rows.get(), 2)));
    std::optional<std::int64_t> bytes;
    if (kind == StoredKind::Text) {
      bytes = textBytes(connection, column, sqlite3_column_int64(rows.get(), 0));
    } else if (kind != StoredKind::Null) {
      bytes = sqlite3_column_int64(rows.get(), 3);
    }
    const std::optional<SqlKey> found = keyAt(rows.get(), 1);
    KORVANE_ASSERT(found);
    listed.files.push_back({*found, kind, bytes, listedDocument(rows.get(), 4)});
  }
  transaction.end();
  return listed;
}

class EmbeddedDatabase final : public Database {
 public:
  explicit EmbeddedDatabase(const Settings& settings) : kept_(std::make_shared<KeptConnection>(settings)) {}

  std::unique_ptr<WriteSession> openWriteSession(const TableRows& rows) override {
    return std::make_unique<EmbeddedWrite>(kept_, rows);
  }
  std::unique_ptr<ReadSession> openReadSession(const KeyedRow& row) override {
    return std::make_unique<EmbeddedRead>(kept_, row);
  }
  StoredFilesPage listStoredFiles(const StoredFilesQuery& query) override {
    return embedded::listStoredFiles(kept_, query);
  }
  std::unique_ptr<DocumentRows> openDocumentRows(const DocumentTable& table) override {
    return embedded::openDocumentRows(kept_, table);
  }
  void beginCall() override { kept_->beginCall(); }

 private:
  std::shared_ptr<KeptConnection> kept_;
};

}  // namespace

std::unique_ptr<Database> openDatabase(const Settings& settings) {
  return std::make_unique<EmbeddedDatabase>(settings);
}

}  // namespace korvane::embedded
