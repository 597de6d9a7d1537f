#include "sqlite/FieldWriter.h"

#include "support/Failure.h"

#include <algorithm>

namespace korvane::embedded {
namespace {

// Copies `count` bytes from one BLOB handle to another, a scratch at a time.
void copy(sqlite::Connection& connection, sqlite3_blob* from, std::int64_t fromOffset, sqlite3_blob* to,
          std::int64_t toOffset, std::int64_t count, std::span<std::byte> scratch) {
  for (std::int64_t done = 0; done < count;) {
    const auto size = static_cast<int>(std::min<std::int64_t>(count - done, scratch.size()));
    connection.check(sqlite3_blob_read(from, scratch.data(), size, static_cast<int>(fromOffset + done)));
    connection.check(sqlite3_blob_write(to, scratch.data(), size, static_cast<int>(toOffset + done)));
    done += size;
  }
}

}  // namespace

FieldWriter::FieldWriter(sqlite::Connection& connection, const ImageColumn& column,
                         std::optional<sqlite3_int64> row, std::int64_t expectedBytes)
    : connection_(connection), column_(column), row_(row), expected_(expectedBytes) {
  size(expected_);
}

// Gives the field a value of `bytes` zero bytes (a new row's, the first
// time), and opens it.
void FieldWriter::size(std::int64_t bytes) {
  field_.reset();
  const sqlite::Statement statement = connection_.prepare(
      row_ ? L"UPDATE " + column_.table + L" SET " + column_.field + L" = zeroblob(?1) WHERE " + column_.rowid +
                 L" = ?2"
           : L"INSERT INTO " + column_.table + L" (" + column_.field + L") VALUES (zeroblob(?1))");
  connection_.check(sqlite3_bind_int64(statement.get(), 1, bytes));
  if (row_) connection_.check(sqlite3_bind_int64(statement.get(), 2, *row_));
  connection_.step(statement);
  if (!row_) {
    row_ = sqlite3_last_insert_rowid(connection_.get());
  } else if (sqlite3_changes(connection_.get()) != 1) {
    throw Failure(L"The row to write was changed or deleted meanwhile");
  }
  field_ = openField(column_.schema.c_str(), column_.tableName.c_str(), column_.fieldName.c_str(), *row_);
}

sqlite::Blob FieldWriter::openField(const char* schema, const char* table, const char* field, sqlite3_int64 row) {
  sqlite::Blob blob;
  connection_.check(sqlite3_blob_open(connection_.get(), schema, table, field, row, 1, blob.put()));
  return blob;
}

void FieldWriter::put(std::span<const std::byte> piece) {
  const auto room = static_cast<std::size_t>(std::min<std::int64_t>(expected_ - written_, piece.size()));
  if (room > 0) {
    connection_.check(
        sqlite3_blob_write(field_.get(), piece.data(), static_cast<int>(room), static_cast<int>(written_)));
    written_ += static_cast<std::int64_t>(room);
  }
  if (room < piece.size()) keepOverflow(piece.subspan(room));
}

void FieldWriter::keepOverflow(std::span<const std::byte> piece) {
  if (!overflow_) {
    connection_.execute(L"CREATE TEMP TABLE korvane_overflow (piece BLOB)");
    overflow_ = connection_.prepare(L"INSERT INTO temp.korvane_overflow (piece) VALUES (?1)");
  }
  connection_.check(
      sqlite3_bind_blob(overflow_.get(), 1, piece.data(), static_cast<int>(piece.size()), SQLITE_STATIC));
  connection_.step(overflow_);
  connection_.check(sqlite3_reset(overflow_.get()));
  overflowed_ += static_cast<std::int64_t>(piece.size());
}

void FieldWriter::finish(std::span<std::byte> scratch) {
  const std::int64_t total = written_ + overflowed_;
  if (total != expected_) {
    // The field's first bytes and the overflow, staged in a value of the
    // total's size; the field is then sized to it and takes the staged value.
    connection_.execute(L"CREATE TEMP TABLE korvane_staged (value BLOB)");
    const sqlite::Statement stage =
        connection_.prepare(L"INSERT INTO temp.korvane_staged (value) VALUES (zeroblob(?1))");
    connection_.check(sqlite3_bind_int64(stage.get(), 1, total));
    connection_.step(stage);
    const sqlite::Blob staged =
        openField("temp", "korvane_staged", "value", sqlite3_last_insert_rowid(connection_.get()));
    copy(connection_, field_.get(), 0, staged.get(), 0, written_, scratch);
    if (overflow_) {
      const sqlite::Statement pieces = connection_.prepare(L"SELECT piece FROM temp.korvane_overflow ORDER BY rowid");
      for (std::int64_t offset = written_; connection_.step(pieces);) {
        const int bytes = sqlite3_column_bytes(pieces.get(), 0);
        connection_.check(
            sqlite3_blob_write(staged.get(), sqlite3_column_blob(pieces.get(), 0), bytes, static_cast<int>(offset)));
        offset += bytes;
      }
    }
    size(total);
    copy(connection_, staged.get(), 0, field_.get(), 0, total, scratch);
  }
  // A transaction cannot commit while a BLOB handle is open.
  field_.reset();
}

}  // namespace korvane::embedded
