// The ODBC backend of DatabaseSession, on the wide ODBC functions, composed
// of the connection and its transaction (OdbcHandles.h), the rows
// (OdbcRows.h) and the field writer (OdbcFieldWriter.h).
//
// A session is one transaction (autocommit off): commit commits, and a
// session closed or failing before commit leaves the database as it was.
// Chunks are placed in a piece of up to PieceSize bytes and handed to the
// field writer a piece at a time, so that small chunks do not cost a driver
// call each; commit hands over what is still gathered before it saves, so
// the field holds exactly the chunks appended: no chunk at all stores an
// empty value. The writer's statement starts at beginWrite.
//
// Names go into SQL as SqlName renders them, with the driver's identifier
// quote for enclosed parts; the key of a read is a bound parameter.
#pragma once
#include "transfer/DatabaseSession.h"
#include "transfer/OdbcFieldWriter.h"
#include "transfer/OdbcHandles.h"
#include "transfer/OdbcRows.h"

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
  void beginWrite(std::int64_t expectedBytes) override;
  std::span<std::byte> chunkRoom(std::size_t size) override;
  void append(std::size_t count) override;
  void commit() override;
  StoredField field() override;
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;
  void close() override;

  // The most bytes handed to the driver at once while writing.
  static constexpr std::size_t PieceSize = 1 << 20;

 private:
  void failIfLockedWhileConnecting();
  void openTableRows(const TableRows& rows);
  void handOverGathered();
  odbc::RowCursor& cursor();
  odbc::KeyedField& keyedField();

  odbc::Environment environment_;
  std::optional<odbc::Connection> connection_;
  std::optional<odbc::Transaction> transaction_;
  odbc::DriverTraits driver_;

  // Reading.
  std::optional<odbc::KeyedField> keyedField_;

  // Writing.
  odbc::RowTarget target_;                   // the row to store into, once known
  std::optional<odbc::RowCursor> cursor_;    // the rows of a write by key
  bool newRow_ = false;
  std::unique_ptr<std::byte[]> piece_;       // PieceSize bytes, made at the first room asked for
  std::size_t gathered_ = 0;                 // bytes of piece_ not yet handed to the writer
  std::unique_ptr<odbc::FieldWriter> writer_;
};

}  // namespace korvane
