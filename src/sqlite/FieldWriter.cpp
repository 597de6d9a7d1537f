#include "sqlite/FieldWriter.h"

#include "support/Failure.h"

#include <algorithm>
#include <utility>

namespace korvane::embedded {
namespace {

// The temporary tables are named so that no name a client gives can reach
// them: a table of the client's of the same name would be hidden behind them.
// The SQL value of a staged value, whose row id is parameter 1.
constexpr const wchar_t* StagedValue = L"(SELECT value FROM temp.\"korvane-staged\" WHERE rowid = ?1)";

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
                         std::optional<sqlite3_int64> row, std::int64_t expectedBytes, Route route,
                         const DocumentPrefill* prefill)
    : connection_(connection), column_(column), row_(row), expected_(expectedBytes), route_(route), prefill_(prefill) {
  connection_.lockExclusivelyFor(expected_);
  if (route_ == Route::InPlace) {
    sizeField(expected_);
  } else {
    value_ = stage(expected_);
  }
}

// Sets the field of the row (a new row's, the first time) to the SQL
// expression `value`, whose parameter 1 is `argument`, in one statement,
// with the document fields of `prefill` for a file of `argument` bytes.
void FieldWriter::setField(const wchar_t* value, sqlite3_int64 argument, const DocumentPrefill* prefill) {
  constexpr int firstDocumentParameter = 3;
  const sqlite::Statement statement = connection_.prepare(
      row_ ? L"UPDATE " + column_.table + L" SET " + column_.field + L" = " + value +
                 (prefill ? prefill->assignments(firstDocumentParameter) : L"") + L" WHERE " + column_.rowid +
                 L" = ?2"
           : L"INSERT INTO " + column_.table + L" (" + column_.field + (prefill ? prefill->columns() : L"") +
                 L") VALUES (" + value + (prefill ? prefill->parameters(firstDocumentParameter) : L"") + L")");
  connection_.check(sqlite3_bind_int64(statement.get(), 1, argument));
  if (row_) connection_.check(sqlite3_bind_int64(statement.get(), 2, *row_));
  if (prefill) prefill->bind(connection_, statement, firstDocumentParameter, argument);
  connection_.step(statement);
  // The write lock is held since the row was found, so only a trigger
  // (RAISE(IGNORE), or one that deletes the row) leaves it unwritten.
  if (sqlite3_changes(connection_.get()) != 1) {
    throw Failure(FailureKind::Unclassified,
                  L"The row was not written: a trigger of table " + column_.table + L" ignored the change");
  }
  if (!row_) row_ = sqlite3_last_insert_rowid(connection_.get());
}

// Gives the field a value of `bytes` zero bytes, and opens it.
void FieldWriter::sizeField(std::int64_t bytes) {
  value_.blob.reset();
  setField(L"zeroblob(?1)", bytes, prefill_);
  value_.row = *row_;
  value_.blob = openBlob(column_.schema.c_str(), column_.tableName.c_str(), column_.fieldName.c_str(), *row_);
}

// A temporary value of `bytes` zero bytes, open for writing.
FieldWriter::Staged FieldWriter::stage(std::int64_t bytes) {
  if (!std::exchange(staging_, true)) connection_.execute(L"CREATE TEMP TABLE \"korvane-staged\" (value BLOB)");
  const sqlite::Statement insert =
      connection_.prepare(L"INSERT INTO temp.\"korvane-staged\" (value) VALUES (zeroblob(?1))");
  connection_.check(sqlite3_bind_int64(insert.get(), 1, bytes));
  connection_.step(insert);
  Staged staged;
  staged.row = sqlite3_last_insert_rowid(connection_.get());
  staged.blob = openBlob("temp", "korvane-staged", "value", staged.row);
  return staged;
}

// The bytes put, in a temporary value of their total's size: the first ones
// from the value written, the rest from the overflow table.
FieldWriter::Staged FieldWriter::stageExactly(std::int64_t total, std::span<std::byte> scratch) {
  Staged exact = stage(total);
  copy(connection_, value_.blob.get(), 0, exact.blob.get(), 0, written_, scratch);
  if (overflow_) {
    const sqlite::Statement pieces = connection_.prepare(L"SELECT piece FROM temp.\"korvane-overflow\" ORDER BY rowid");
    for (std::int64_t offset = written_; connection_.step(pieces);) {
      const int bytes = sqlite3_column_bytes(pieces.get(), 0);
      connection_.check(
          sqlite3_blob_write(exact.blob.get(), sqlite3_column_blob(pieces.get(), 0), bytes, static_cast<int>(offset)));
      offset += bytes;
    }
  }
  return exact;
}

sqlite::Blob FieldWriter::openBlob(const char* schema, const char* table, const char* field, sqlite3_int64 row) {
  sqlite::Blob blob;
  connection_.check(sqlite3_blob_open(connection_.get(), schema, table, field, row, 1, blob.put()));
  return blob;
}

void FieldWriter::put(std::span<const std::byte> piece) {
  const auto room = static_cast<std::size_t>(std::min<std::int64_t>(expected_ - written_, piece.size()));
  if (room > 0) {
    connection_.check(
        sqlite3_blob_write(value_.blob.get(), piece.data(), static_cast<int>(room), static_cast<int>(written_)));
    written_ += static_cast<std::int64_t>(room);
  }
  if (room < piece.size()) keepOverflow(piece.subspan(room));
}

void FieldWriter::keepOverflow(std::span<const std::byte> piece) {
  if (!overflow_) {
    connection_.execute(L"CREATE TEMP TABLE \"korvane-overflow\" (piece BLOB)");
    overflow_ = connection_.prepare(L"INSERT INTO temp.\"korvane-overflow\" (piece) VALUES (?1)");
  }
  connection_.check(
      sqlite3_bind_blob(overflow_.get(), 1, piece.data(), static_cast<int>(piece.size()), SQLITE_STATIC));
  connection_.step(overflow_);
  connection_.check(sqlite3_reset(overflow_.get()));
  overflowed_ += static_cast<std::int64_t>(piece.size());
}

void FieldWriter::finish(std::span<std::byte> scratch) {
  const std::int64_t total = written_ + overflowed_;
  Staged exact;
  if (total != expected_) {
    connection_.lockExclusivelyFor(total);
    exact = stageExactly(total, scratch);
  }
  if (route_ == Route::InPlace) {
    if (exact.blob) {
      sizeField(total);
      copy(connection_, exact.blob.get(), 0, value_.blob.get(), 0, total, scratch);
    }
  } else {
    const sqlite3_int64 staged = exact.blob ? exact.row : value_.row;
    exact.blob.reset();
    value_.blob.reset();
    setField(StagedValue, staged);
  }
  // A transaction cannot commit while a BLOB handle is open.
  exact.blob.reset();
  value_.blob.reset();
  dropWorkTables();
}

// In the write's transaction, so that the kept connection's next write
// (KeptConnection.h) starts without them, as a rolled back one does.
void FieldWriter::dropWorkTables() {
  if (std::exchange(staging_, false)) connection_.execute(L"DROP TABLE temp.\"korvane-staged\"");
  if (overflow_) {
    overflow_.reset();
    connection_.execute(L"DROP TABLE temp.\"korvane-overflow\"");
  }
}

}  // namespace korvane::embedded
