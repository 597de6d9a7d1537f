// Writing one field's new content through the embedded engine, by one of
// two routes:
//
// - In place: a value cannot grow or shrink in place, so the field is sized
//   first (zeroblob) to the bytes expected and the pieces are written into
//   it through a BLOB handle. Memory never holds more than a piece, whatever
//   the size. The table's rules that read values (TableRules.h) would see
//   the zeros, so this route serves only tables without them.
// - In one statement: the pieces are written the same way into a value of
//   a temporary table, and one UPDATE (or INSERT, for a new row) sets the
//   field from it, so that the table's rules see the whole value, as they
//   would for a client's own UPDATE: a CHECK or a trigger that refuses it
//   fails the write with its message, triggers get the value written. The
//   engine holds the whole value in memory while that statement runs.
//
// Either way, a value larger than the engine's cache is written with the
// database held exclusively (Connection::lockExclusivelyFor), so that the
// pages can go to the file as the cache fills, whoever else reads.
//
// Pieces beyond the size expected are kept in a temporary table meanwhile.
// When the pieces make another total than expected (a cancel, a file that
// changed during the write), finish gives the field exactly the bytes put:
// they are staged in a temporary value of the right size, through BLOB
// handles, from which the field is set (by the route's own means). The
// temporary tables go once the field is set.
#pragma once
#include "database/WriteSession.h"
#include "sqlite/Connection.h"
#include "sqlite/Documents.h"
#include "sqlite/Rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane::embedded {

class FieldWriter final : public PieceWriter {
 public:
  enum class Route { InPlace, OneStatement };

  // Starts the new value of the field of the row `row` (a new row when there
  // is none) for `expectedBytes`. In place, the statement that sizes the
  // value also sets the document fields of `prefill`, when there is one; it
  // must outlive the writer.
  FieldWriter(sqlite::Connection& connection, const ImageColumn& column, std::optional<sqlite3_int64> row,
              std::int64_t expectedBytes, Route route, const DocumentPrefill* prefill = nullptr);

  // The row id of the row written: the new row's once it is made.
  sqlite3_int64 row() const { return *row_; }

  void put(std::span<const std::byte> piece) override;
  // Gives the field exactly the pieces put, and closes the BLOB handles.
  void finish(std::span<std::byte> scratch) override;

 private:
  // A value of the temporary table, open for writing.
  struct Staged {
    sqlite3_int64 row = 0;
    sqlite::Blob blob;
  };

  void setField(const wchar_t* value, sqlite3_int64 argument, const DocumentPrefill* prefill = nullptr);
  void sizeField(std::int64_t bytes);
  Staged stage(std::int64_t bytes);
  Staged stageExactly(std::int64_t total, std::span<std::byte> scratch);
  sqlite::Blob openBlob(const char* schema, const char* table, const char* field, sqlite3_int64 row);
  void keepOverflow(std::span<const std::byte> piece);
  void dropWorkTables();

  sqlite::Connection& connection_;
  const ImageColumn& column_;
  std::optional<sqlite3_int64> row_;
  std::int64_t expected_;
  Route route_;
  const DocumentPrefill* prefill_;
  bool staging_ = false;         // whether the temporary table of staged values is there
  Staged value_;                 // what the pieces go into: the field itself, or a staged value
  std::int64_t written_ = 0;     // bytes put into it
  sqlite::Statement overflow_;   // inserts the pieces beyond the expected size
  std::int64_t overflowed_ = 0;  // bytes put into the overflow table
};

}  // namespace korvane::embedded
