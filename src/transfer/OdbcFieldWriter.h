// Writing one field's new content through ODBC: an INSERT of a new row, or
// an UPDATE of the row with a given identifier, whose field parameter is
// supplied at execution, piece by piece (SQLPutData).
//
// Two drivers' needs give two writers:
// - StreamingWriter, for a driver that takes the pieces without knowing
//   their total: each piece goes to the driver as it comes.
// - CopyingWriter, for a driver that must know the whole length before the
//   first byte (SQLite's): the expected length is declared and the pieces go
//   to the driver as they come, while a temporary file keeps a copy of them.
//   When the pieces make exactly that length, the statement is finished as
//   sent. When they do not (a cancel, a file that changed meanwhile), no
//   statement may carry a length that differs from its bytes: that statement
//   is cancelled and the copy is sent with its own length.
// Memory never holds more than a piece either way.
#pragma once
#include "file/SpoolFile.h"
#include "transfer/OdbcHandles.h"
#include "transfer/OdbcRows.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace korvane::odbc {

// Where a field's new content goes: a new row of the table, or the row with
// `row`'s identifier. Names as SQL.
struct RowTarget {
  std::wstring table;
  std::wstring imageField;
  std::optional<RowIdentity> row;
};

// The statement that stores the field, executed and waiting for the field's
// data; cancelled when it goes before it is finished, so that nothing of it
// is executed and the connection can go on (a statement waiting for data
// cannot even be freed).
class ParameterStream {
 public:
  // `lengthIndicator` is SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(length).
  ParameterStream(const Connection& connection, const RowTarget& target, SQLLEN lengthIndicator);
  ParameterStream(const ParameterStream&) = delete;
  ParameterStream& operator=(const ParameterStream&) = delete;
  ~ParameterStream();

  void put(std::span<const std::byte> bytes);
  // The bytes put so far.
  std::int64_t sent() const { return sent_; }
  // Ends the data and executes; fails unless exactly one row was stored.
  void finish();

  // The longest length a data-at-execution parameter can declare.
  static constexpr std::int64_t MaxDeclaredLength =
      std::numeric_limits<SQLLEN>::max() + SQL_LEN_DATA_AT_EXEC_OFFSET;

 private:
  Statement statement_;
  // Bound to the statement until it is finished.
  std::vector<std::wstring> identity_;
  std::vector<SQLLEN> identityIndicators_;
  SQLLEN lengthIndicator_;
  std::int64_t sent_ = 0;
  bool waitingForData_ = false;
};

class FieldWriter {
 public:
  virtual ~FieldWriter() = default;
  // Hands the next piece of the field to the driver.
  virtual void put(std::span<const std::byte> piece) = 0;
  // Ends the field and executes its statement. `scratch` is memory the
  // writer may use meanwhile.
  virtual void finish(std::span<std::byte> scratch) = 0;
};

// The writer for the driver: `expectedBytes` is what the pieces should make,
// as far as the caller knows.
std::unique_ptr<FieldWriter> startFieldWriter(const Connection& connection, const DriverTraits& driver,
                                              RowTarget target, std::int64_t expectedBytes);

}  // namespace korvane::odbc
