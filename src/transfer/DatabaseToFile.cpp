// Reading a database field into a local file.
#include "file/StagedFile.h"
#include "support/Failure.h"
#include "support/Sha256.h"
#include "support/StreamSha256.h"
#include "transfer/Backends.h"
#include "transfer/GatheredPieces.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferProgress.h"
#include "transfer/Transfers.h"

#include <optional>
#include <span>

namespace korvane {

namespace {

using Nothing = TransferResult::Nothing;

// Why the field found holds nothing to read, as far as what the database
// tells of it before the first chunk shows.
std::optional<Nothing> nothingIn(const StoredField& stored) {
  switch (stored.state) {
    case StoredField::State::NoRow: return Nothing::NoRow;
    case StoredField::State::Null: return Nothing::NullField;
    case StoredField::State::Value: break;
  }
  if (stored.bytes == 0) return Nothing::EmptyField;
  return std::nullopt;
}

Failure endedEarly(std::int64_t read, std::int64_t total) {
  return Failure(L"The database ended the field after " + std::to_wstring(read) + L" of its " +
                 std::to_wstring(total) + L" bytes");
}

// How a read ended: with a failure, reported once everything is closed;
// with nothing to read (a key that matches no row, a Null, empty or text
// field: no failure); or with neither, when the field's chunks were read.
struct Ending {
  std::optional<Failure> failure;
  std::optional<Nothing> nothing;
  bool cancelled = false;

  static Ending failed(const Failure& failure) { return {failure, std::nullopt}; }
  static Ending withNothing(std::optional<Nothing> why) { return {std::nullopt, why}; }
  static Ending chunksRead(bool cancelled) { return {std::nullopt, std::nullopt, cancelled}; }
  bool readSomething() const { return !failure && !nothing; }
};

// What the database tells of the field before its first chunk, or its
// failure to tell.
struct Examined {
  StoredField stored;
  Ending ending;
};

Examined examine(ReadSession& session) {
  try {
    const StoredField stored = session.field();
    return {stored, Ending::withNothing(nothingIn(stored))};
  } catch (const Failure& failure) {
    return {StoredField{}, Ending::failed(failure)};
  }
}

// The staged file as a writer of the pieces the read gathers.
class FilePieces final : public PieceWriter {
 public:
  explicit FilePieces(StagedFile& file) : file_(file) {}
  void put(std::span<const std::byte> piece) override { file_.write(piece); }
  void finish(std::span<std::byte>) override {}

 private:
  StagedFile& file_;
};

// Reads the field's chunks into `file` until the field's end or a cancel.
// Each chunk is read into the next room of a piece that goes to the file
// when the next chunk would not fit and at the end: small chunks do not cost
// a system write each. A chunk that fails or is not bytes ends the read
// without a progress step for it, and the pieces gathered go nowhere.
Ending readChunks(ReadSession& session, const StoredField& stored, std::size_t chunkSize,
                  TransferProgress& progress, StagedFile& file, StreamSha256& hash) {
  const bool sizeKnown = stored.bytes != StoredField::UnknownLength;
  FilePieces filePieces(file);
  GatheredPieces pieces(filePieces, stored.bytes, chunkSize);
  std::int64_t received = 0;
  for (;;) {
    const std::span<std::byte> chunk = pieces.room(chunkSize);
    std::optional<std::size_t> count;
    try {
      count = session.read(chunk);
    } catch (const Failure& failure) {
      return Ending::failed(failure);
    }
    if (!count) {
      // A field that holds no bytes says so at its first chunk; a chunk that
      // is not bytes after some that were is the database's fault.
      if (received == 0) return Ending::withNothing(Nothing::NotBytes);
      return Ending::failed(Failure(L"The database answered a chunk of the field that is not bytes"));
    }
    if (*count == 0 && received == 0 && !sizeKnown) return Ending::withNothing(Nothing::EmptyField);
    pieces.append(*count);
    hash.add(chunk.first(*count));
    received += static_cast<std::int64_t>(*count);
    const bool cancelled = progress.afterChunk();
    if (cancelled || *count < chunk.size()) {
      if (!cancelled && sizeKnown && received < stored.bytes) return Ending::failed(endedEarly(received, stored.bytes));
      pieces.finish();
      return Ending::chunksRead(cancelled);
    }
  }
}

// Ends the session; its failure is reported unless the read failed first.
void closeSession(ReadSession& session, const Ending& ending) {
  try {
    session.close();
  } catch (const Failure&) {
    if (!ending.failure) throw;
  }
}

// The document fields of the row found that a read acts on: the checksum
// it compares, the time it gives the target.
struct RowDocument {
  std::optional<std::wstring> sha256;
  std::optional<FILETIME> modified;
};

RowDocument rowDocument(ReadSession& session, const DocumentTransfer& documents) {
  const DocumentFields fields = session.documentFields(DocumentFields::named(documents.fieldNames));
  RowDocument row;
  if (fields.sha256) row.sha256 = session.storedText(*fields.sha256);
  if (documents.requireChecksum && !row.sha256) {
    throw Failure(FailureKind::NoChecksum, L"The row holds no SHA-256 to compare its bytes with: it was stored "
                                           L"before the table had a checksum field, or by another program");
  }
  if (fields.modified && documents.keepModifiedTime) {
    if (const auto text = session.storedText(*fields.modified)) row.modified = parseModifiedText(*text);
  }
  return row;
}

Failure checksumMismatch(const std::wstring& stored, const std::wstring& read) {
  return Failure(FailureKind::ChecksumMismatch,
                 L"The bytes read do not match the SHA-256 stored with them (stored " + stored + L", read " + read +
                     L"): the stored file was changed or damaged; the target was left as it was");
}

TransferResult readFile(Database& database, std::wstring_view fileName, long bufferSize,
                        std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                        const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents) {
  checkBufferSize(bufferSize);
  const KeyedRow row{SqlName::parse(L"Table", table), SqlName::parse(L"Field", imageField),
                     SqlName::parse(L"Key field", idField), parseSqlKey(id)};

  // The read goes to a temporary file beside the target, which takes the
  // target's place only when the read is kept: a failed read never costs the
  // target its old content.
  StagedFile file(fileName);
  auto session = database.openReadSession(row);

  // Whatever ends the read, it ends in order: the closing event, the file,
  // the session; the target is replaced only after the session's end.
  auto [stored, ending] = examine(*session);
  RowDocument document;
  if (ending.readSomething()) {
    try {
      document = rowDocument(*session, documents);
    } catch (const Failure& failure) {
      ending = Ending::failed(failure);
    }
  }
  const bool sizeKnown = stored.bytes != StoredField::UnknownLength;
  TransferProgress progress(events, sizeKnown ? stored.bytes : TransferProgress::UnknownTotal, bufferSize);
  progress.begin();
  StreamSha256 hash(sizeKnown ? stored.bytes : -1);
  if (ending.readSomething()) {
    ending = readChunks(*session, stored, static_cast<std::size_t>(bufferSize), progress, file, hash);
  }
  progress.finish();
  file.close();
  closeSession(*session, ending);

  if (ending.failure) throw *ending.failure;
  if (ending.nothing) return TransferResult::nothing(*ending.nothing);
  if (ending.cancelled && documents.allOrNothing) throw cancelledFailure();
  const std::wstring sha256 = sha256Text(hash.finish());
  // Bytes up to a cancel are not the file the checksum is of.
  if (document.sha256 && !ending.cancelled && *document.sha256 != sha256) {
    throw checksumMismatch(*document.sha256, sha256);
  }
  if (document.modified && !ending.cancelled) file.setLastWriteTime(*document.modified);
  file.keep();
  return TransferResult::done(sha256);
}


}  // namespace

TransferResult readFileFromDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                                   long bufferSize, std::wstring_view table, std::wstring_view imageField,
                                   std::wstring_view idField, const VARIANT& id, ProgressEvents* events,
                                   const DocumentTransfer& documents) {
  const auto database = openDatabase(connectionString);
  return readFileFromDatabase(*database, fileName, bufferSize, table, imageField, idField, id, events, documents);
}

TransferResult readFileFromDatabase(Database& database, std::wstring_view fileName, long bufferSize,
                                   std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                                   const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents) {
  return namingLocalFile(fileName, [&] {
    return readFile(database, fileName, bufferSize, table, imageField, idField, id, events, documents);
  });
}

}  // namespace korvane
