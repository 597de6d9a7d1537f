// The ODBC backend of DatabaseSession, on the wide ODBC functions, composed
// of the connection and its transaction (OdbcHandles.h), the rows
// (OdbcRows.h), the field's reader or writer (OdbcRows.h, OdbcFieldWriter.h)
// and what two databases need of their own: the waits for SQLite's locks
// (OdbcSqliteLocks.h) and PostgreSQL's slices and staging (OdbcPostgres.h),
// chosen once, from the database the driver names.
//
// A session is one transaction: commit commits, and a session closed or
// failing before commit leaves the database as it was. (A read from SQLite is
// one statement, whose row the driver takes whole: it holds no lock after it.)
// Chunks are gathered into pieces (GatheredPieces.h) and handed to the field
// writer a piece at a time; commit hands over what is still gathered before
// it saves, so the field holds exactly the chunks appended: no chunk at all
// stores an empty value. The writer's statement starts at beginWrite.
//
// Names go into SQL as SqlName renders them, with the driver's identifier
// quote for enclosed parts; the key of a read is a bound parameter.
#pragma once
#include "transfer/DatabaseSession.h"
#include "transfer/GatheredPieces.h"
#include "transfer/OdbcFieldWriter.h"
#include "transfer/OdbcHandles.h"
#include "transfer/OdbcRows.h"
#include "transfer/OdbcSqliteLocks.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane {

class OdbcSession final : public DatabaseSession {
 public:
  OdbcSession(const std::wstring& connectionString, const SessionSource& source);
  ~OdbcSession() override;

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
  void openTableRows(const TableRows& rows);
  void openKeyedRow(const KeyedRow& row);
  odbc::RowCursor& cursor();
  odbc::FieldReader& reader();

  odbc::Environment environment_;
  std::optional<odbc::Connection> connection_;
  odbc::DriverTraits driver_;
  std::optional<odbc::LockWait> locks_;  // SQLite's: the session's waits for locks
  std::unique_ptr<odbc::Transaction> transaction_;

  // Reading.
  std::unique_ptr<odbc::FieldReader> reader_;

  // Writing.
  odbc::RowTarget target_;                   // the row to store into, once known
  std::optional<odbc::RowCursor> cursor_;    // the rows of a write by key
  bool newRow_ = false;
  GatheredPieces pieces_;
  std::unique_ptr<odbc::FieldWriter> writer_;
};

}  // namespace korvane
