// The backend of DatabaseSession for the SQLite engine compiled into the
// library (Provider=Korvane.SQLite), composed of the connection and its
// transaction (sqlite/Connection.h), the rows (SqliteRows.h) and the field
// writer (SqliteFieldWriter.h).
//
// A write takes the database's write lock before it looks for its row
// (BEGIN IMMEDIATE), so that writers queue for each other instead of
// deadlocking; commit commits, and anything before it rolls back. A read
// takes its row and every chunk of the field in one read transaction, so it
// reads one whole version of the field. Chunks are gathered into pieces
// (GatheredPieces.h) before they reach the engine; reads go to the engine
// chunk by chunk, into the caller's buffer.
#pragma once
#include "sqlite/Connection.h"
#include "transfer/DatabaseSession.h"
#include "transfer/GatheredPieces.h"
#include "transfer/SqliteFieldWriter.h"
#include "transfer/SqliteRows.h"
#include "transfer/SqliteSettings.h"

#include <memory>
#include <optional>

namespace korvane {

class SqliteSession final : public DatabaseSession {
 public:
  SqliteSession(const SqliteSettings& settings, const SessionSource& source);
  ~SqliteSession() override;

  bool atEnd() override;
  void moveNext() override;
  KeyValue keyValue() override;
  void addNew() override;
  void beginWrite(std::int64_t expectedBytes, WriteSource& source) override;
  std::span<std::byte> chunkRoom(std::size_t size) override;
  void append(std::size_t count) override;
  void commit() override;
  StoredField field() override;
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;
  void close() override;

 private:
  void endStatements();
  embedded::RowCursor& cursor();
  embedded::KeyedField& keyedField();

  std::optional<sqlite::Connection> connection_;
  std::optional<sqlite::Transaction> transaction_;
  std::optional<embedded::ImageColumn> column_;

  // Reading.
  std::optional<embedded::KeyedField> keyedField_;

  // Writing.
  std::optional<embedded::RowCursor> cursor_;  // the rows of a write by key
  bool newRow_ = false;
  GatheredPieces pieces_;
  std::optional<embedded::FieldWriter> writer_;
};

}  // namespace korvane
