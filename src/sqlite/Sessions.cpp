#include "sqlite/Sessions.h"

#include "database/RecordKeys.h"
#include "sqlite/Connection.h"
#include "sqlite/FieldWriter.h"
#include "sqlite/Rows.h"
#include "sqlite/TableRules.h"
#include "support/Assert.h"
#include "support/Failure.h"

#include <optional>

namespace korvane::embedded {
namespace {

using sqlite::Connection;
using sqlite::Transaction;

// The members end in the reverse order of their declaration: the statements
// and BLOB handles before the transaction (rolled back unless committed),
// the transaction before the connection.
class EmbeddedWrite final : public WriteSession {
 public:
  EmbeddedWrite(const Settings& settings, const TableRows& rows)
      : connection_(settings.databaseFile, Connection::Access::Write, settings.busyTimeout),
        transaction_(connection_, Transaction::Kind::Immediate),
        column_(locateImageColumn(connection_, rows.table, rows.imageField, rows.keyField)),
        route_(rulesReadValues(connection_, column_) ? FieldWriter::Route::OneStatement : FieldWriter::Route::InPlace),
        keyField_(rows.keyField) {}

  bool findRow(const VARIANT& key) override {
    KORVANE_ASSERT(keyField_);
    target_ = findKeyedRow(connection_, column_, *keyField_, parseSqlKey(key, KeyUse::Write));
    return target_.has_value();
  }

  void addRow() override { target_.reset(); }

  PieceWriter& beginWrite(std::int64_t expectedBytes, WriteSource&) override {
    const int largest = sqlite3_limit(connection_.get(), SQLITE_LIMIT_LENGTH, -1);
    if (expectedBytes > largest) {
      throw Failure(L"The file is too large for the embedded engine: " + std::to_wstring(expectedBytes) +
                    L" bytes, and the largest value it holds is " + std::to_wstring(largest) + L" bytes");
    }
    return writer_.emplace(connection_, column_, target_, expectedBytes, route_);
  }

  void commit() override {
    KORVANE_ASSERT(writer_);
    writer_.reset();
    transaction_.commit();
  }

  void close() override {
    writer_.reset();
    transaction_.end();
  }

 private:
  Connection connection_;
  Transaction transaction_;
  const ImageColumn column_;
  const FieldWriter::Route route_;
  const std::optional<SqlName> keyField_;
  std::optional<sqlite3_int64> target_;  // the row found; none for a new row
  std::optional<FieldWriter> writer_;
};

class EmbeddedRead final : public ReadSession {
 public:
  EmbeddedRead(const Settings& settings, const KeyedRow& row)
      : connection_(settings.databaseFile, Connection::Access::Read, settings.busyTimeout),
        transaction_(connection_, Transaction::Kind::Deferred),
        field_(std::in_place, connection_,
               locateImageColumn(connection_, row.table, row.imageField, row.keyField), row) {}

  StoredField field() override { return field_->field(); }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override { return field_->read(buffer); }

  void close() override {
    field_.reset();
    transaction_.end();
  }

 private:
  Connection connection_;
  Transaction transaction_;
  std::optional<KeyedField> field_;
};

}  // namespace

std::unique_ptr<WriteSession> openWriteSession(const Settings& settings, const TableRows& rows) {
  return std::make_unique<EmbeddedWrite>(settings, rows);
}

std::unique_ptr<ReadSession> openReadSession(const Settings& settings, const KeyedRow& row) {
  return std::make_unique<EmbeddedRead>(settings, row);
}

}  // namespace korvane::embedded
