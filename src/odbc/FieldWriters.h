// Writing one field's new content through ODBC: an INSERT of a new row, or
// an UPDATE of the row with a given identifier (StoreStatement), whose field
// parameter is supplied at execution, piece by piece (SQLPutData).
//
// Two drivers' needs give two writers here (PostgreSQL's are in Postgres.h,
// SQLite's in dialects/SqliteDialect.cpp), each chosen by its dialect:
// - StreamingWriter, for a driver that takes the pieces without knowing
//   their total: each piece goes to the driver as it comes.
// - ExactLengthWriter, for a driver that must know the whole length before
//   the first byte: the expected length is declared, and pieces that do not
//   make it fail the write.
// Memory never holds more than a piece either way.
#pragma once
#include "database/WriteSession.h"
#include "odbc/Handles.h"
#include "odbc/Rows.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::odbc {

// What a new row's INSERT returned of the key field (INSERT ... RETURNING),
// or that it could not: rules took the INSERT's place (a view's DO INSTEAD
// rules), through which PostgreSQL refuses to return anything. The INSERT
// then runs again without it, and the key is asked after it.
struct ReturnedKey {
  std::optional<SqlKey> key;
  bool refused = false;
};

// Where a field's new content goes: a new row of the table, or the row with
// `row`'s identifier. Names as SQL.
struct RowTarget {
  std::wstring table;
  std::wstring imageField;
  std::optional<RowIdentity> row;
  // For a new row, where the database returns what it stores: the key
  // field, whose value in the new row the statement that adds it puts in
  // `*returnedKey` (the session's, which outlives its writers). Empty where
  // the session does not ask.
  std::wstring returnedField;
  ReturnedKey* returnedKey = nullptr;
};

// The statement that stores a value in the target's field: the value is
// `value` as SQL, with `valueParameters` parameters (numbered from 1) for
// the caller to bind; the row's identifier is bound to the parameters after
// them.
class StoreStatement {
 public:
  StoreStatement(const Connection& connection, const RowTarget& target, std::wstring_view value,
                 SQLUSMALLINT valueParameters = 1);

  const Statement& get() const { return statement_; }
  // Runs the statement once its parameters are bound, answering as
  // SQLExecute does. A new row's statement is run directly, not prepared:
  // psqlODBC would otherwise make a plan on the server and drop it again, a
  // round trip each. A statement that finds its row by the row's identifier
  // is prepared: psqlODBC casts a parameter of a statement run directly to
  // the type bound, where the server should take the identifier field's.
  // A new row's statement that the target's rules refuse to return the key
  // of runs again without asking for it (ReturnedKey::refused).
  SQLRETURN execute();
  // Runs it, and fails unless it stored exactly one row (ran).
  void run() { ran(execute()); }
  // Takes the answer of the call that ran the statement (execute, or the
  // last SQLParamData): fails unless it stored exactly one row, and takes
  // the key a new row's statement returns. An UPDATE that counts no row is
  // a failure unless the row is there unchanged (MariaDB's count).
  void ran(SQLRETURN rc) const;

 private:
  bool unchangedRowIsThere() const;

  const Connection& connection_;
  const RowTarget target_;
  const std::wstring value_;
  Statement statement_;
  std::wstring sql_;
  std::optional<BoundIdentity> identity_;
};

// The statement that stores the field, executed and waiting for the field's
// data; cancelled when it goes before it is finished, so that nothing of it
// is executed and the connection can go on (a statement waiting for data
// cannot even be freed).
class ParameterStream {
 public:
  // `lengthIndicator` is SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(length);
  // `value` the SQL of the value stored, in which the parameter is the data.
  ParameterStream(const Connection& connection, const RowTarget& target, SQLLEN lengthIndicator,
                  std::wstring_view value = L"?");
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
  StoreStatement store_;
  SQLLEN lengthIndicator_;  // bound to the statement
  std::int64_t sent_ = 0;
  bool waitingForData_ = false;
};

// Each writer's finish ends the field and executes its statement.
class StreamingWriter final : public PieceWriter {
 public:
  StreamingWriter(const Connection& connection, const RowTarget& target);

  void put(std::span<const std::byte> piece) override { stream_.put(piece); }
  void finish(std::span<std::byte>) override { stream_.finish(); }

 private:
  ParameterStream stream_;
};

// For a driver that must know a value's whole length before its first byte:
// the expected length is declared and the pieces go to the driver as they
// come. Pieces that do not make exactly that length (a cancel, a file that
// changed meanwhile) fail the write before the statement runs: nothing is
// stored. (SQLite's dialect mends the row instead: SqliteDialect.cpp.)
class ExactLengthWriter final : public PieceWriter {
 public:
  ExactLengthWriter(const Connection& connection, const RowTarget& target, std::int64_t expectedBytes);

  void put(std::span<const std::byte> piece) override;
  void finish(std::span<std::byte> scratch) override;

 private:
  const std::int64_t declared_;
  ParameterStream stream_;
};

// The length a data-at-execution parameter declares for a value of `bytes`
// bytes; throws where the driver cannot be told that many.
SQLLEN declaredLength(std::int64_t bytes);

}  // namespace korvane::odbc
