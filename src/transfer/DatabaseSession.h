// One transfer's access to the database: a connection and a set of rows with
// a current row, in the shape of an ADO recordset, so that a backend can be
// ODBC (OdbcSession) or ADO itself (AdoSession). Each transfer opens its own
// session (OpenSession.h) and closes it before it returns.
//
// What the session opens is structured, never SQL text from the client: the
// names are validated SqlNames and the key is a value the backend binds (or
// formats itself).
#pragma once
#include "support/Failure.h"
#include "support/Variant.h"
#include "transfer/SqlNames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korvane {

// Writing: the rows of a table. The session stores into `imageField`, and
// reads `keyField` of its rows when the writer searches for an existing row.
struct TableRows {
  SqlName table;
  SqlName imageField;
  std::optional<SqlName> keyField;
};

// Reading: `imageField` of the rows of `table` whose `keyField` equals `key`.
struct KeyedRow {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  SqlKey key;
};

using SessionSource = std::variant<TableRows, KeyedRow>;

// A field of the current row asked for when there is no current row: a read
// whose key matches no row meets it, and takes it for nothing to read.
class NoCurrentRow : public Failure {
 public:
  using Failure::Failure;
};

class DatabaseSession {
 public:
  virtual ~DatabaseSession() = default;

  // Whether there is no current row: the rows are exhausted, or there were
  // none. A new row from addNew is current until update.
  virtual bool atEnd() = 0;
  virtual void moveNext() = 0;

  // The value of a field of the current row, typed the way ADO types it.
  virtual Variant value(const SqlName& field) = 0;
  // The size in bytes of a field of the current row (0 for Null). Throws
  // NoCurrentRow when there is no current row.
  virtual std::int64_t actualSize(const SqlName& field) = 0;
  // The next at most `length` bytes of a field of the current row: a byte
  // array, Null once nothing is left, or a text or other value for a field
  // that holds no bytes.
  virtual Variant getChunk(const SqlName& field, long length) = 0;

  // Makes a new row the current one; it reaches the database at update.
  virtual void addNew() = 0;
  // The first chunk appended to a field of the current row replaces its
  // content, later ones add to it. `chunk` is a byte array.
  virtual void appendChunk(const SqlName& field, const VARIANT& chunk) = 0;
  // Saves the current row's changes and commits them.
  virtual void update() = 0;

  // The two chunk calls above on plain bytes, as the transfers make them. The
  // defaults carry each chunk in an automation array through getChunk and
  // appendChunk (appending reuses one array for every chunk); a backend whose
  // driver takes bytes overrides them.
  //
  // Reads the next at most buffer.size() bytes of a field of the current row
  // into `buffer`: how many arrived, 0 once nothing is left (and for Null),
  // or nothing for a field whose chunks are not bytes.
  virtual std::optional<std::size_t> readBytes(const SqlName& field, std::span<std::byte> buffer);
  // appendChunk with the chunk's bytes.
  virtual void appendBytes(const SqlName& field, std::span<const std::byte> chunk);
  // Room of `size` bytes in which the caller may place the next chunk before
  // it passes them to appendBytes, which then need not copy them; empty when
  // the caller is to use a buffer of its own. By default the room is the
  // array that appendBytes hands to appendChunk.
  virtual std::span<std::byte> chunkRoom(std::size_t size);
  // expectBytes(field, total): the number of bytes the chunks about to be
  // appended to a field of the current row are expected to make (the size of
  // the file being sent), for a backend that can prepare for them. Only a
  // hint: what is stored is the chunks appended, whatever their total.
  virtual void expectBytes(const SqlName& /*field*/, std::int64_t /*total*/) {}

  // Ends the session; changes not saved by update are rolled back. A failure
  // to end it is thrown, even when update has saved the row. The destructor
  // ends a session that is still open the same way, silently.
  virtual void close() = 0;

 private:
  // The byte array that the default appendBytes hands to appendChunk, made
  // at the first chunk and resized only when a chunk's size differs.
  Variant appendArray_;
};

}  // namespace korvane
