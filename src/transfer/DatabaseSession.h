// The port between the transfers and a database: one transfer's session,
// speaking bytes. A backend (ODBC, ADO, the embedded SQLite engine) derives
// from DatabaseSession; OpenSession.cpp chooses it from the connection string.
// Each transfer opens its own session and closes it before it returns.
//
// A session is opened on one of two sources, and is then used for that
// direction only:
// - TableRows, for a write: the transfer either adds a new row (addNew) or
//   walks the rows (atEnd, moveNext, keyValue) until a key field's value
//   equals the client's key. It then announces the bytes to come
//   (beginWrite), places each chunk in the room the session gives
//   (chunkRoom) and appends it (append), and saves the row (commit).
// - KeyedRow, for a read: the session finds the row itself; the transfer asks
//   what the field holds (field) and reads it chunk by chunk (read).
//
// What the session opens is structured, never SQL text from the client: the
// names are validated SqlNames and the key is a value the backend binds (or
// formats itself).
#pragma once
#include "transfer/RecordKeys.h"
#include "transfer/SqlNames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace korvane {

// Writing: the rows of a table. The session stores into `imageField`, and
// reads `keyField` of its rows when the writer searches for an existing row.
struct TableRows {
  SqlName table;
  SqlName imageField;
  std::optional<SqlName> keyField;
};

// Reading: `imageField` of the first row of `table` whose `keyField` equals
// `key`.
struct KeyedRow {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  SqlKey key;
};

using SessionSource = std::variant<TableRows, KeyedRow>;

// Where a write's chunks come from, read again: a backend whose database
// must be told a value's length before its first byte (and may thus have
// announced the wrong one) sends the bytes once more from here instead of
// keeping a copy of them.
class WriteSource {
 public:
  virtual ~WriteSource() = default;
  // Reads the source's bytes from `offset` on into `buffer`: how many
  // arrived, fewer than buffer.size() only at the source's end.
  virtual std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) = 0;
};

// What a read finds: no row with the key, a Null field, or a value of
// `bytes` bytes (0 for an empty one; UnknownLength when the database cannot
// tell before the value is read).
struct StoredField {
  enum class State { NoRow, Null, Value };
  static constexpr std::int64_t UnknownLength = -1;

  State state = State::NoRow;
  std::int64_t bytes = 0;
};

class DatabaseSession {
 public:
  virtual ~DatabaseSession() = default;

  // --- The row a write goes into -------------------------------------------
  // Whether there is no current row: the rows are exhausted, or there were
  // none. A new row from addNew is current until commit.
  virtual bool atEnd() = 0;
  virtual void moveNext() = 0;
  // The key field's value in the current row.
  virtual KeyValue keyValue() = 0;
  // Makes a new row the current one; it reaches the database at commit.
  virtual void addNew() = 0;

  // --- Writing the image field of the current row --------------------------
  // Starts the field's new content; `expectedBytes` is the size of the file
  // about to be sent, taken before its first chunk. The chunks appended may
  // still make another total (a cancel, a file that changes meanwhile): what
  // is stored is exactly the chunks appended, or, when the session has to
  // read them again from `source` and they are no longer the same there,
  // commit fails. `source` stays valid until commit or close.
  virtual void beginWrite(std::int64_t expectedBytes, WriteSource& source) = 0;
  // Room for the next chunk, of `size` bytes (at most the largest BufferSize):
  // the caller places the chunk at its start, then passes its length to
  // append. The room is valid until the next call on the session.
  virtual std::span<std::byte> chunkRoom(std::size_t size) = 0;
  // Appends the first `count` bytes of the room last given.
  virtual void append(std::size_t count) = 0;
  // Saves the current row with the chunks appended, and commits.
  virtual void commit() = 0;

  // --- Reading the keyed row's image field ---------------------------------
  // What the field holds. A failure to tell (a field that is not there, a
  // database that refuses) is thrown.
  virtual StoredField field() = 0;
  // Reads the next at most buffer.size() bytes of the field into `buffer`:
  // how many arrived, 0 once nothing is left, or nothing for a field whose
  // content is not bytes (a text field, for instance).
  virtual std::optional<std::size_t> read(std::span<std::byte> buffer) = 0;

  // Ends the session; what commit did not save is rolled back. A failure to
  // end it is thrown, even when commit has saved the row. The destructor ends
  // a session that is still open the same way, silently.
  virtual void close() = 0;
};

}  // namespace korvane
