// PostgreSQL's ways of moving a bytea field through psqlODBC in bounded
// memory. The driver holds a whole bytea value in memory, hex-encoded, both
// when it hands one out (SQLGetData decodes all of it first) and when it
// takes one (SQLPutData grows one buffer): a 256 MiB value costs the client
// well over 1 GiB, more than a 32-bit process has. So neither direction
// lets the driver see the whole value:
//
// - SlicedField reads a field of one slice at most (PieceSize bytes) whole,
//   in the statement that asks for its length; a larger one in slices from
//   a cursor declared in the session's transaction, which then begins: the
//   row is found once, with the key bound, and each FETCH hands out one
//   slice. The cursor reads the snapshot it was declared in, so a writer
//   that commits meanwhile does not mix versions. The server takes an
//   uncompressed slice from the stored value at the same cost wherever it
//   lies; a compressed value it would decompress up to each slice, so that
//   value is decompressed once, in the server's memory, and sliced from
//   there.
// - StagedWriter stages the pieces on the server, one row each, in a
//   temporary table that the transaction drops when it ends, and sets the
//   field from them in one statement (string_agg): a failure, a cancel or a
//   server that stops rolls the table back with the rest, and the row stays
//   as it was. A file of one piece (up to PieceSize bytes) needs no staging:
//   the piece is kept until the session commits and bound whole to the one
//   statement that sets the field, which needs no transaction of its own
//   either: the session begins one only when the staging does. (Measured
//   against a large object staged with lo_put and read back with lo_get,
//   which the server writes to its log: 64 MiB took 2.1 s staged in the
//   table, 3.2 to 4.1 s in a large object, 2.8 to 2.9 s for the whole value
//   in one statement.)
// - A field of type oid (or the lo domain over it) holds a large object's
//   number, and the file is the large object: up to 4 TiB, read and written
//   by 64-bit offsets. LargeObjectField reads it through a descriptor opened
//   for reading, which keeps the snapshot of its opening; LargeObjectWriter
//   writes a new object (lo_create, lo_put) and points the row to it, then
//   unlinks the object the row held before unless a row of any table still
//   names it, all in the session's transaction: a failure, a cancel or a
//   server that stops leaves the old object and no new one, and success
//   unlinks no object another row names.
#pragma once
#include "odbc/FieldWriters.h"
#include "odbc/Handles.h"
#include "odbc/Rows.h"
#include "support/Pieces.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korvane::odbc {

// How a PostgreSQL field holds a file.
// lo_open's mode for a large object opened for reading only: reads see it
// as it was when it was opened (INV_READ).
inline constexpr int LargeObjectReadMode = 0x40000;

enum class PostgresField { Bytea, LargeObject, Other };
// `probe` is a probe of the field (probeFields).
PostgresField postgresField(const Statement& probe);

// The longest bytea value Korvane writes. PostgreSQL allocates nothing of
// 1 GiB or more (MaxAllocSize, 2^30 - 1 bytes): a bytea value carries a
// 4-byte header (string_agg makes 1073741819 bytes and fails at one more),
// and a row being stored is formed whole, its header and other columns in
// the same allocation (measured: an INSERT of a 1073741819-byte value into
// a table (rid serial, id integer, img bytea) asked for 1073741871 bytes and
// failed). 64 KiB under 1 GiB leaves room for the row's other columns.
inline constexpr std::int64_t MaxByteaBytes = (std::int64_t{1} << 30) - (std::int64_t{1} << 16);
// Throws, naming the limit and the way past it (a large-object field), when
// a file of `bytes` bytes cannot go into a bytea field.
void requireByteaRoom(std::int64_t bytes, const SqlName& table, const SqlName& field);

// The longest large object: PostgreSQL's 2^31 - 1 pages of 2 KiB each (a
// quarter of its 8 KiB block; 4 TiB less one page), written by 64-bit
// offsets since 9.3. A server built with other blocks has another limit;
// Korvane holds to that of the standard build.
inline constexpr std::int64_t MaxLargeObjectBytes = ((std::int64_t{1} << 31) - 1) * 2048;
// Throws, naming the limit, when a file of `bytes` bytes cannot go into a
// large object.
void requireLargeObjectRoom(std::int64_t bytes, const SqlName& table, const SqlName& field);

// Throws a DatabaseReadOnly failure, saying where writes go, when the
// server the connection reached takes no writes: a hot standby (in
// recovery), or a server whose sessions are read-only. Asked as the write
// session opens, before anything is sent: otherwise the refusal would come
// from the first statement that writes, a work table or the staged pieces,
// after the file's first bytes.
void requireWritableServer(const Connection& connection);

// Unlinks large object `object` unless a row of any table or materialized
// view of the database names it (a history row that a trigger wrote, a copy
// in another table), or it is gone already (a row may name an object that
// was unlinked), or the session may not unlink it. Where a table with such
// a column has rows the session cannot read, the object stays: a leak,
// which PostgreSQL's vacuumlo clears, and never a file lost. A row replaced
// or deleted in the session's transaction no longer names its object.
void unlinkUnlessNamed(const Connection& connection, SQLBIGINT object);

class SlicedField final : public FieldReader {
 public:
  // `beginTransaction` begins the session's transaction, if it has none yet,
  // before the cursor of a field of more than one slice is declared.
  SlicedField(const Connection& connection, wchar_t quote, const KeyedRow& row,
              const std::function<void()>& beginTransaction);

  StoredField field() override { return stored_; }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  // Fetches the cursor's next row: false when there is none.
  bool fetch();
  // Moves to the next row of what next_ ran: false when there is none.
  bool fetchedRow();
  // The field's length from the row next_ is on.
  void takeLength();

  Statement next_;  // the row with the field whole, or FETCH NEXT from the cursor
  StoredField stored_;
  std::int64_t unread_ = 0;  // of the field's bytes: once none, no FETCH asks for the cursor's end
  bool sliceLeft_ = false;   // bytes of the slice fetched not yet read
};

class LargeObjectField final : public FieldReader {
 public:
  LargeObjectField(const Connection& connection, wchar_t quote, const KeyedRow& row);

  StoredField field() override { return stored_; }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  Statement read_;  // loread of the descriptor, bound to the fields below
  SQLINTEGER descriptor_ = 0;
  SQLINTEGER wanted_ = 0;
  StoredField stored_;
};

class LargeObjectWriter final : public PieceWriter {
 public:
  // `field` is the large-object field of `target`, as SQL.
  LargeObjectWriter(const Connection& connection, RowTarget target);

  void put(std::span<const std::byte> piece) override;
  void finish(std::span<std::byte> scratch) override;

 private:
  const Connection& connection_;
  const RowTarget target_;
  std::optional<SQLBIGINT> old_;  // the object the row held
  SQLBIGINT new_ = 0;
  Statement putPiece_;  // lo_put of the new object, bound to the fields below
  SQLBIGINT offset_ = 0;
  SQLLEN pieceLength_ = 0;
};

class StagedWriter final : public PieceWriter {
 public:
  // `beginTransaction` begins the session's transaction, if it has none yet,
  // before the staging table is made.
  StagedWriter(const Connection& connection, RowTarget target, std::function<void()> beginTransaction);

  void put(std::span<const std::byte> piece) override;
  void finish(std::span<std::byte> scratch) override;
  // Stores a file of one piece, kept since the finish, in its one statement:
  // the session calls it as it commits, so that the statement, which may be
  // the commit itself, saves nothing unless the session commits. A staged
  // file is stored at the finish.
  void storeKept();

 private:
  // Makes the staging table, with the first piece as its first row.
  void startStaging();
  void stage(std::span<const std::byte> piece);
  // Stores the first piece, or an empty value, as the field in one statement.
  void storeWhole();

  const Connection& connection_;
  const RowTarget target_;
  const std::function<void()> beginTransaction_;
  std::vector<std::byte> first_;  // the first piece, until a second one comes
  bool firstPut_ = false;
  std::optional<Statement> putPiece_;  // a row of the staging table, bound to the fields below
  SQLINTEGER number_ = 0;
  SQLLEN pieceLength_ = 0;
};

}  // namespace korvane::odbc
