// The two transfers of CInOutFileDB between a local file and a binary field
// of a database row. The COM class calls them with its methods' arguments
// and turns a Failure into false with an error object.
//
// Both refuse, with a Failure and before any file or database is touched, a
// BufferSize outside 1..1,048,576, names that are not plain identifiers (see
// SqlName), a read key that is neither a number nor a text key in
// apostrophes (see parseSqlKey), and a file name or text key with half of a
// character (support/UnicodeText.h); a connection string with one is
// refused before the database is reached. Every other name and key reaches
// the system and the database as the client wrote it.
#pragma once
#include "database/Database.h"
#include "database/DocumentRows.h"
#include "database/Documents.h"
#include "database/Listing.h"
#include "database/RecordKeys.h"
#include "support/Failure.h"
#include "support/Pieces.h"
#include "transfer/ProgressEvents.h"

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <optional>
#include <string_view>

namespace korvane {

// The end of a transfer that did not fail: true when it moved the data (all
// of it, or up to a cancel), false with the reason when there was nothing to
// move. It stands for the method's boolean result wherever one is wanted.
class TransferResult {
 public:
  enum class Nothing {
    NoRow,      // no row's key field equals the key
    NullField,  // the field is Null
    EmptyField, // the field holds no bytes
    NotBytes,   // the field's content is not bytes (a text field, say)
  };

  // The data moved, with the SHA-256 of the bytes moved; a write also
  // tells the key of the row it stored into, where the database can tell it.
  static TransferResult done(std::wstring sha256, std::optional<SqlKey> storedKey = std::nullopt) {
    return TransferResult(std::nullopt, std::move(storedKey), std::move(sha256));
  }
  static TransferResult nothing(Nothing why) { return TransferResult(why, std::nullopt, {}); }

  operator bool() const { return !nothing_; }
  // Why there was nothing to transfer; none when the data moved.
  std::optional<Nothing> nothing() const { return nothing_; }
  const std::optional<SqlKey>& storedKey() const { return storedKey_; }
  // 64 lowercase hex digits; empty when nothing moved.
  const std::wstring& sha256() const { return sha256_; }

 private:
  TransferResult(std::optional<Nothing> why, std::optional<SqlKey> storedKey, std::wstring sha256)
      : nothing_(why), storedKey_(std::move(storedKey)), sha256_(std::move(sha256)) {}
  std::optional<Nothing> nothing_;
  std::optional<SqlKey> storedKey_;
  std::wstring sha256_;
};

// What a transfer does beside the bytes. A write fills the document fields
// the table has (DocumentFields) with the file's name, size, last-write
// time and the SHA-256 of the bytes sent; a read whose row holds a
// checksum compares it with the bytes read, and a mismatch (FailureKind::
// ChecksumMismatch) leaves the target as it was. With allOrNothing, a
// cancel changes nothing (the row, or the target, stays as it was) and is
// thrown as FailureKind::Cancelled.
struct DocumentTransfer {
  DocumentFieldNames fieldNames;
  // The name a write stores; none: the file's final name component.
  std::optional<std::wstring> name;
  bool allOrNothing = false;
  // A read sets the target's last-write time to the row's, where it holds one.
  bool keepModifiedTime = false;
  // A read of a row without a checksum fails (FailureKind::NoChecksum).
  bool requireChecksum = false;
};

// The failure of a cancel under DocumentTransfer::allOrNothing.
Failure cancelledFailure();

// Stores the file `fileName` in `imageField` of a row of `table`: a new row
// when `id` is missing (VT_ERROR/DISP_E_PARAMNOTFOUND) or Null, otherwise the
// first row whose `idField` equals `id`. False when no row matches (no event
// is sent and nothing changes). The row is saved at the end, after a cancel
// too, with the chunks sent up to it: the field holds exactly the chunks
// read (an empty file makes it empty). `events` may be null.
TransferResult writeFileToDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                         long bufferSize, std::wstring_view table, std::wstring_view imageField,
                         std::wstring_view idField, const VARIANT& id, ProgressEvents* events,
                         const DocumentTransfer& documents = {});
// The same, into a database the caller keeps (transfer/Backends.h).
TransferResult writeFileToDatabase(Database& database, std::wstring_view fileName, long bufferSize,
                                   std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                                   const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents);

// Copies `imageField` of the row of `table` whose `idField` equals `id` into
// the file `fileName`. The data go to a temporary file beside it (StagedFile),
// which replaces `fileName` only when the result is true (all of the field,
// or the chunks before a cancel); on false or a failure `fileName` stays as
// it was. `fileName` is checked before the database is touched. An empty
// `fileName` (standard output) and a device are written directly. False when
// there is nothing to read: no row has the key, or the field is Null, empty or
// holds no bytes (a text field, for instance). A field whose size the database
// cannot tell is read to its end, with the events 0 and 100 only. When the
// database refuses the field's size or a chunk, or a field of known size ends
// before that size, the read ends the same way (closing event, file and
// session closed, target untouched) and then throws that failure.
TransferResult readFileFromDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                          long bufferSize, std::wstring_view table, std::wstring_view imageField,
                          std::wstring_view idField, const VARIANT& id, ProgressEvents* events,
                          const DocumentTransfer& documents = {});
// The same, from a database the caller keeps.
TransferResult readFileFromDatabase(Database& database, std::wstring_view fileName, long bufferSize,
                                    std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                                    const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents);

// Makes a store for the transfers in the embedded engine's database
// (Provider=Korvane.SQLite; sqlite/Store.h): the database file when it is
// missing, and the table `table` when it is missing, with `idField` INTEGER
// PRIMARY KEY and `imageField` BLOB. A table that exists must have both
// fields. Other connection strings are refused with a Failure: their tables
// are made with their databases' own tools. The names are checked as the
// transfers check them. (Backends.cpp, with the choice of engine.)
void createStore(std::wstring_view connectionString, std::wstring_view table, std::wstring_view imageField,
                 std::wstring_view idField, const DocumentFieldNames& documents = {});

// A page of the listing of the files stored in `imageField` of `table`, in
// the order of the `idField` values (database/Listing.h): `maxRows` (1 or
// more) rows after the key `after`, or more to end a run of equal keys; all
// from the first when `after` is missing, Null or Empty. `after` is a key as
// a listing gives it: a number, or a text, which is the text itself (in a
// field of numbers, a text that reads as a number is that number). The
// first page counts the rows no key reaches, except when it lists no row
// and `maxRows` is 1: a client that pages on then would come back to the
// first page. Names are checked as the transfers check them.
StoredFilesPage listStoredFiles(std::wstring_view connectionString, std::wstring_view table,
                                std::wstring_view imageField, std::wstring_view idField, const VARIANT& after,
                                long maxRows, const DocumentFields& documents = {});
StoredFilesPage listStoredFiles(Database& database, std::wstring_view table, std::wstring_view imageField,
                                std::wstring_view idField, const VARIANT& after, long maxRows,
                                const DocumentFields& documents);

// Throws a Failure naming the allowed range unless 1 <= bufferSize <= MaxBufferSize.
void checkBufferSize(long bufferSize);

}  // namespace korvane
