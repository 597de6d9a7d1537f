// The read port: how a transfer reads a field of one row, found by its key.
// A backend (the embedded engine, ODBC, ADO) implements ReadSession; the
// transfer keeps the file, the chunks, the events and the result.
//
// The session finds its row when it is opened, with the key bound as a
// value (or written as a literal by the backend itself), never as SQL text
// the client wrote.
#pragma once
#include "database/Documents.h"
#include "database/RecordKeys.h"
#include "database/SqlNames.h"
#include "support/Assert.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane {

// `imageField` of the first row of `table` whose `keyField` equals `key`.
struct KeyedRow {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  SqlKey key;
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

class ReadSession {
 public:
  virtual ~ReadSession() = default;

  // What the field holds. A failure to tell (a field that is not there, a
  // database that refuses) is thrown.
  virtual StoredField field() = 0;
  // Reads the next at most buffer.size() bytes of the field into `buffer`:
  // how many arrived, fewer than asked only at the field's end (0 once
  // nothing is left), or nothing for a field whose content is not bytes (a
  // text field, for instance). Called only on a row that is there.
  virtual std::optional<std::size_t> read(std::span<std::byte> buffer) = 0;

  // Which of `wanted` the table has (see WriteSession::documentFields).
  virtual DocumentFields documentFields(const DocumentFields& /*wanted*/) { return {}; }
  // The text `field` (one of those documentFields answered) holds in the
  // row found, read before the field's bytes; none for Null. Called only
  // on a row that is there.
  // A backend that answers no fields is never asked.
  virtual std::optional<std::wstring> storedText(const SqlName&) {
    KORVANE_ASSERT(false);
    return std::nullopt;
  }

  // Ends the session. A failure to end it is thrown; the destructor ends a
  // session that is still open silently.
  virtual void close() = 0;
};

}  // namespace korvane
