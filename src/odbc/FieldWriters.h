// Writing one field's new content through ODBC: an INSERT of a new row, or
// an UPDATE of the row with a given identifier (StoreStatement), whose field
// parameter is supplied at execution, piece by piece (SQLPutData).
//
// Two drivers' needs give two writers here (PostgreSQL's is in
// OdbcPostgres.h):
// - StreamingWriter, for a driver that takes the pieces without knowing
//   their total: each piece goes to the driver as it comes.
// - DeclaredLengthWriter, for a driver that must know the whole length
//   before the first byte (SQLite's): the expected length is declared and the
//   pieces go to the driver as they come. When they make exactly that length,
//   that is all. When they do not (a cancel, a file that changed meanwhile),
//   the statement still gets exactly the length declared and the row is then
//   mended in the same transaction: pieces that fell short are padded, and the
//   field cut back to them; bytes beyond the length are counted and hashed
//   (ContentHash) as they pass, read again from their source at the end and
//   appended to the field, and if the source no longer holds what was read
//   from it, the write fails. The mending statements are SQLite's SQL; on
//   another database they fail with its message and nothing is stored.
// Memory never holds more than a piece either way.
#pragma once
#include "database/WriteSession.h"
#include "odbc/ContentHash.h"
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

// Throws, naming the limit, when SQLite (through its ODBC driver) cannot
// hold a value of `bytes` bytes: the driver's library answers "string or
// blob too big" beyond its SQLITE_MAX_LENGTH (1000000000 bytes unless built
// otherwise; 2147483647 at most), which a zeroblob of that length, made
// without its bytes, tells before anything is sent.
void requireSqliteRoom(const Connection& connection, std::int64_t bytes);

class DeclaredLengthWriter final : public PieceWriter {
 public:
  // `expectedBytes`: what the pieces should make, as far as the caller knows;
  // `source`: where they are read from, read again for any bytes beyond it.
  DeclaredLengthWriter(const Connection& connection, RowTarget target, std::int64_t expectedBytes,
                       WriteSource& source);

  void put(std::span<const std::byte> piece) override;
  void finish(std::span<std::byte> scratch) override;

 private:
  // Executes the statement of the length declared.
  void finishDeclared();
  // The target with the row the statement stored, for the mending statements.
  const RowTarget& storedRow();
  void cutTo(std::int64_t length);
  void appendBeyond(std::span<std::byte> scratch);

  const Connection& connection_;
  RowTarget target_;
  const std::int64_t declared_;
  WriteSource& source_;
  std::optional<ParameterStream> declaredStream_;  // until it has its length
  ContentHash beyond_;                             // the bytes beyond the length declared
};

}  // namespace korvane::odbc
