// The write port: how a transfer stores a file's bytes in a field of one
// row. A backend (the embedded engine, ODBC, ADO) implements WriteSession
// and hands out its PieceWriter; the transfer keeps everything else: the
// file, the chunks, their gathering into pieces, the events, the result.
//
// A write session goes through: the row chosen (findRow, or addRow) ->
// beginWrite -> the writer's pieces (put ...) -> the writer's finish ->
// commit -> close. Closed or destroyed before commit, it leaves the
// database as it was.
//
// What the session sends to the database is structured, never SQL text
// from the client: the names are validated SqlNames.
#pragma once
#include "database/Documents.h"
#include "database/RecordKeys.h"
#include "database/SqlNames.h"
#include "support/Assert.h"

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane {

// The rows of a table that a write may go into: the session stores into
// `imageField`, and compares `keyField` of its rows with the key of a row
// search. A wrong name fails when the session is opened.
struct TableRows {
  SqlName table;
  SqlName imageField;
  // For a write by key, the field a row search compares (checked when the
  // session is opened). For a write into a new row, the field whose value
  // names the row afterwards (storedKey), when the table has it: not
  // checked, as such a write stores into a table whatever its key field is
  // called.
  std::optional<SqlName> keyField;
  bool newRow = false;
};

// Where a write's bytes come from, read again: a backend whose database
// must be told a value's length before its first byte (and may thus have
// announced the wrong one) sends the bytes once more from here instead of
// keeping a copy of them.
class WriteSource {
 public:
  virtual ~WriteSource() = default;
  // Reads the source's bytes from `offset` on (counted from the first byte
  // written) into `buffer`: how many arrived, fewer than buffer.size() only
  // at the source's end.
  virtual std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) = 0;
};

// Takes a field's new content piece by piece.
class PieceWriter {
 public:
  virtual ~PieceWriter() = default;
  // Whether the writer takes each chunk as its own piece, as it came from
  // the file (a database called once per chunk: ADO's AppendChunk), rather
  // than chunks gathered into pieces of up to PieceSize bytes.
  virtual bool takesEachChunk() const { return false; }
  // Adds the next piece to the field.
  virtual void put(std::span<const std::byte> piece) = 0;
  // Ends the field with exactly the pieces put (none: an empty value).
  // `scratch` is memory the writer may use meanwhile: at least one chunk,
  // at most PieceSize bytes.
  virtual void finish(std::span<std::byte> scratch) = 0;
};

// The key of a write by key: the client's ID, read the way its backend
// compares keys. A backend whose database compares them reads it as a
// write's SqlKey (sql(), RecordKeys.h), and finds the row a read with that
// ID finds; one that compares keys in the library by their automation types
// (ADO, ado/KeyRules.h) reads the value as it came (automation()).
class WriteKey {
 public:
  // `id` must outlive the key.
  explicit WriteKey(const VARIANT& id) : id_(id) {}

  SqlKey sql() const { return parseSqlKey(id_, KeyUse::Write); }
  const VARIANT& automation() const { return id_; }

 private:
  const VARIANT& id_;
};

class WriteSession {
 public:
  virtual ~WriteSession() = default;

  // Makes the first row whose key field equals `key` the target: false when
  // no row does.
  virtual bool findRow(const WriteKey& key) = 0;
  // Makes a new row the target; it reaches the database at commit.
  virtual void addRow() = 0;

  // Starts the target's field anew: the writer answered takes its pieces.
  // `expectedBytes` is the size the source had before its first byte was
  // read; the pieces may still make another total (a cancel, a file that
  // changes meanwhile): the field gets exactly the pieces put, or, where the
  // writer must read them again from `source` and they are no longer the
  // same there, its finish fails. `source` and the writer stay valid until
  // commit or close.
  virtual PieceWriter& beginWrite(std::int64_t expectedBytes, WriteSource& source) = 0;
  // Which of `wanted` the table has, from the database's description of
  // it (no row is read). A backend that keeps no document fields answers
  // none, and its writes store the bytes alone.
  virtual DocumentFields documentFields(const DocumentFields& /*wanted*/) { return {}; }
  // Before beginWrite: the document values known before the bytes are sent
  // (all but the checksum; the size as expected), for a backend that sets
  // them with the statement that makes room for the value rather than
  // afterwards. setDocument follows with the same fields and every value.
  virtual void expectDocument(const DocumentFields&, const DocumentValues&) {}
  // After the writer's finish, before commit: stores `values` in `fields`
  // (some of those documentFields answered) of the row written, in the
  // same transaction as its bytes.
  // A backend that answers no fields is never asked.
  virtual void setDocument(const DocumentFields&, const DocumentValues&) { KORVANE_ASSERT(false); }
  // Saves the row with the field its writer finished, and commits.
  virtual void commit() = 0;
  // After commit: the key field's value in the row stored into (a new row's
  // generated key included); nothing where the table has no such field, the
  // value is Null, or the database cannot tell.
  virtual std::optional<SqlKey> storedKey() = 0;

  // Ends the session; what commit did not save is rolled back. A failure to
  // end it is thrown, even when commit has saved the row. The destructor ends
  // a session that is still open the same way, silently.
  virtual void close() = 0;
};

}  // namespace korvane
