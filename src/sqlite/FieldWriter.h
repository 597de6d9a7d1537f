// Writing one field's new content through the embedded engine. A value
// cannot grow or shrink in place, so the field is sized first (zeroblob) to
// the bytes expected and the pieces are written into it through a BLOB
// handle. Pieces beyond that size are kept in a temporary table meanwhile.
// When the pieces make another total than expected (a cancel, a file that
// changed during the write), finish gives the field exactly the bytes put:
// they are staged in a temporary value of the right size, the field is
// sized again, and the staged value is copied into it, all through BLOB
// handles. Memory never holds more than a piece, whatever the sizes.
#pragma once
#include "database/WriteSession.h"
#include "sqlite/Connection.h"
#include "sqlite/Rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane::embedded {

class FieldWriter final : public PieceWriter {
 public:
  // Sizes the field of the row `row` (a new row when there is none) to
  // `expectedBytes` and opens it for writing.
  FieldWriter(sqlite::Connection& connection, const ImageColumn& column, std::optional<sqlite3_int64> row,
              std::int64_t expectedBytes);

  // The row id of the row written: the new row's once it is made.
  sqlite3_int64 row() const { return *row_; }

  void put(std::span<const std::byte> piece) override;
  // Gives the field exactly the pieces put, and closes its BLOB handle.
  void finish(std::span<std::byte> scratch) override;

 private:
  void size(std::int64_t bytes);
  sqlite::Blob openField(const char* schema, const char* table, const char* field, sqlite3_int64 row);
  void keepOverflow(std::span<const std::byte> piece);

  sqlite::Connection& connection_;
  const ImageColumn& column_;
  std::optional<sqlite3_int64> row_;
  std::int64_t expected_;
  sqlite::Blob field_;
  std::int64_t written_ = 0;     // bytes put into the field
  sqlite::Statement overflow_;   // inserts the pieces beyond the expected size
  std::int64_t overflowed_ = 0;  // bytes put into the overflow table
};

}  // namespace korvane::embedded
