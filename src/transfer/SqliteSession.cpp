/*
 * Runs one transfer against the embedded engine, either writing into a row of a table or reading
 * one keyed field, depending on which alternative the SessionSource holds. A write takes a write
 * connection under an immediate transaction. It finds its target through addNew or the cursor,
 * then beginWrite, chunkRoom/append and commit in that order. A read takes a read connection under
 * a deferred transaction and answers field and read. Statements end before the transaction, and
 * the transaction before the connection.
 */
#include "transfer/SqliteSession.h"

#include "support/Failure.h"

namespace korvane {

SqliteSession::SqliteSession(const SqliteSettings& settings, const SessionSource& source) {
  // Only this path sets column_, which beginWrite needs. Without a key field no cursor is made, so
  // addNew is the only way to get a row to write.
  if (const auto* rows = std::get_if<TableRows>(&source)) {
    connection_.emplace(settings.databaseFile, sqlite::Connection::Access::Write, settings.busyTimeout);
    transaction_.emplace(*connection_, sqlite::Transaction::Kind::Immediate);
    column_ = embedded::locateImageColumn(*connection_, rows->table, rows->imageField, rows->keyField);
    if (rows->keyField) cursor_.emplace(*connection_, *column_, *rows->keyField);
  } else {
    const auto& row = std::get<KeyedRow>(source);
    connection_.emplace(settings.databaseFile, sqlite::Connection::Access::Read, settings.busyTimeout);
    transaction_.emplace(*connection_, sqlite::Transaction::Kind::Deferred);
    keyedField_.emplace(*connection_, embedded::locateImageColumn(*connection_, row.table, row.imageField, row.keyField),
                        row);
  }
}

// Silently: the transaction rolls back what commit did not save.
SqliteSession::~SqliteSession() {
  endStatements();
  // The transaction is released before the connection it runs on.
  transaction_.reset();
  connection_.reset();
}

embedded::RowCursor& SqliteSession::cursor() {
  if (!cursor_) throw Failure(L"This session does not search the table's rows");
  return *cursor_;
}

embedded::KeyedField& SqliteSession::keyedField() {
  if (!keyedField_) throw Failure(L"This session does not read a field");
  return *keyedField_;
}

// True unless a new row is pending or the cursor stands on a row. For example, a write without a
// key field and before addNew is at its end.
bool SqliteSession::atEnd() { return !newRow_ && !(cursor_ && cursor_->onRow()); }

void SqliteSession::moveNext() { cursor().next(); }

KeyValue SqliteSession::keyValue() { return KeyValue(cursor().key()); }

void SqliteSession::addNew() {
  if (writer_) throw Failure(L"A row is being written already");
  newRow_ = true;
}

void SqliteSession::beginWrite(std::int64_t expectedBytes, WriteSource&) {
  if (atEnd()) throw Failure(L"There is no current row to write into");
  // A limit of -1 only reads the current maximum value length and leaves it unchanged.
  const int largest = sqlite3_limit(connection_->get(), SQLITE_LIMIT_LENGTH, -1);
  if (expectedBytes > largest) {
    throw Failure(L"The file is too large for the embedded engine: " + std::to_wstring(expectedBytes) +
                  L" bytes, and the largest value it holds is " + std::to_wstring(largest) + L" bytes");
  }
  // The row id is read while the cursor is still open; a new row has none.
  const std::optional<sqlite3_int64> row = newRow_ ? std::nullopt : std::optional(cursor().rowid());
  // The search is over; its statement must not read the rows being changed.
  if (cursor_) cursor_->close();
  writer_.emplace(*connection_, *column_, row, expectedBytes);
}

std::span<std::byte> SqliteSession::chunkRoom(std::size_t size) {
  if (!writer_) throw Failure(L"No field is being written");
  return pieces_.room(size, *writer_);
}

void SqliteSession::append(std::size_t count) {
  if (!writer_) throw Failure(L"No field is being written");
  pieces_.append(count, *writer_);
}

void SqliteSession::commit() {
  if (!writer_) throw Failure(L"No field is being written");
  // The gathered pieces must reach the field before the transaction commits, or the last of them
  // would be lost.
  pieces_.finish(*writer_);
  transaction_->commit();
  writer_.reset();
  // Clearing the flag lets atEnd fall back to the cursor, which beginWrite has closed.
  newRow_ = false;
}

StoredField SqliteSession::field() { return keyedField().field(); }

std::optional<std::size_t> SqliteSession::read(std::span<std::byte> buffer) { return keyedField().read(buffer); }

// The statements and BLOB handles, which must end before their transaction.
void SqliteSession::endStatements() {
  writer_.reset();
  pieces_.clear();
  cursor_.reset();
  keyedField_.reset();
}

void SqliteSession::close() {
  endStatements();
  // After an earlier close the transaction is already gone, so a second close skips it.
  if (transaction_) transaction_->end();
  transaction_.reset();
  connection_.reset();
}

}  // namespace korvane
