// Writing a local file into a database field.
#include "file/BinaryFile.h"
#include "support/Failure.h"
#include "support/Pieces.h"
#include "support/Sha256.h"
#include "support/StreamSha256.h"
#include "transfer/Backends.h"
#include "transfer/GatheredPieces.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferProgress.h"
#include "transfer/Transfers.h"

#include <algorithm>
#include <span>

namespace korvane {
namespace {

// An omitted optional argument arrives as DISP_E_PARAMNOTFOUND.
bool asksForNewRow(const VARIANT& id) {
  return V_VT(&id) == VT_NULL || (V_VT(&id) == VT_ERROR && V_ERROR(&id) == DISP_E_PARAMNOTFOUND);
}

// The file's bytes again, counted from where the transfer began reading it.
class FileSource final : public WriteSource {
 public:
  explicit FileSource(BinaryFile& file) : file_(file), start_(file.Position()) {}

  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) override {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const auto wanted = static_cast<long>(std::min<std::size_t>(buffer.size() - filled, MaxBufferSize));
      const long count = file_.ReadAt(start_ + offset + static_cast<std::int64_t>(filled), buffer.data() + filled, wanted);
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
    }
    return filled;
  }

 private:
  BinaryFile& file_;
  const std::int64_t start_;
};

// Sends the file's chunks until its end or a cancel, each read with one
// system read straight into its room in the piece it is gathered into. The
// loop runs until the file's end as it is at each test, so a file that grows or shrinks
// meanwhile sends what it holds then. The file layer answers the first test;
// after it, a read that brings no bytes is the test, and only then is the end
// asked for again. A file that grew between that read and the question goes
// on, after the empty chunk the read made.
// Each chunk is hashed as it passes. True when the client cancelled.
bool sendChunks(BinaryFile& file, long bufferSize, GatheredPieces& pieces, TransferProgress& progress,
                StreamSha256& hash, std::int64_t& sent) {
  if (file.AtEnd()) return false;
  do {
    const std::span<std::byte> room = pieces.room(static_cast<size_t>(bufferSize));
    const long count = file.ReadBlock(room.data(), bufferSize);
    if (count == 0 && file.AtEnd()) return false;
    pieces.append(static_cast<size_t>(count));
    hash.add(room.first(static_cast<size_t>(count)));
    sent += count;
  } while (!progress.afterChunk());
  return true;
}

// The final component of a file name, as a write by name stores it.
std::wstring finalComponent(std::wstring_view fileName) {
  const std::size_t slash = fileName.find_last_of(L"\\/:");
  return std::wstring(slash == std::wstring_view::npos ? fileName : fileName.substr(slash + 1));
}

TransferResult writeFile(Database& database, std::wstring_view fileName, long bufferSize,
                         std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                         const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents) {
  checkBufferSize(bufferSize);
  const bool newRow = asksForNewRow(id);
  TableRows rows{SqlName::parse(L"Table", table), SqlName::parse(L"Field", imageField), {}, newRow};
  // A new row's key field only names it afterwards, if the table has it.
  rows.keyField = newRow ? SqlName::tryParse(idField) : SqlName::parse(L"Key field", idField);
  const DocumentFields wanted = DocumentFields::named(documents.fieldNames).besides(rows.imageField, rows.keyField);

  BinaryFile file;
  file.Bind(fileName);
  file.OpenExisting();
  const std::optional<FILETIME> lastWrite = file.LastWriteTime();
  const std::wstring modified = lastWrite ? modifiedText(*lastWrite) : std::wstring();
  auto session = database.openWriteSession(rows);
  DocumentFields fields = session->documentFields(wanted);
  // A table that existed before the document fields may have a field named
  // like one of them for a purpose of its own (a name column, say): a write
  // that is not the store's fills them only where the table has the
  // checksum field, the one no such table has by chance.
  if (!documents.name && !fields.sha256) fields = {};

  if (newRow) {
    session->addRow();
  } else if (!session->findRow(WriteKey(id))) {
    session->close();
    file.Close();
    return TransferResult::nothing(TransferResult::Nothing::NoRow);
  }

  const std::int64_t total = file.Size();
  const std::wstring documentName = documents.name.value_or(finalComponent(fileName));
  if (fields.any()) session->expectDocument(fields, {documentName, total, modified, {}});
  FileSource source(file);
  TransferProgress progress(events, total, bufferSize);
  progress.begin();
  GatheredPieces pieces(session->beginWrite(total, source), total, static_cast<std::size_t>(bufferSize));
  StreamSha256 hash(total);
  std::int64_t sent = 0;
  const bool cancelled = sendChunks(file, bufferSize, pieces, progress, hash, sent);
  progress.finish();
  if (cancelled && documents.allOrNothing) {
    session->close();  // rolled back: the row as it was, no new row
    file.Close();
    throw cancelledFailure();
  }

  // The writer may read the file again while it ends the field.
  pieces.finish();
  const std::wstring sha256 = sha256Text(hash.finish());
  if (fields.any()) {
    session->setDocument(fields, {documentName, sent, modified, sha256});
  }
  session->commit();
  file.Close();
  const std::optional<SqlKey> key = session->storedKey();
  session->close();
  return TransferResult::done(sha256, key);
}


}  // namespace

Failure cancelledFailure() {
  return Failure(FailureKind::Cancelled, L"Cancelled: nothing was changed");
}

void checkBufferSize(long bufferSize) {
  if (bufferSize < 1 || bufferSize > MaxBufferSize) {
    throw Failure(FailureKind::BadArgument, L"BufferSize must be between 1 and " + std::to_wstring(MaxBufferSize));
  }
}

TransferResult writeFileToDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                                   long bufferSize, std::wstring_view table, std::wstring_view imageField,
                                   std::wstring_view idField, const VARIANT& id, ProgressEvents* events,
                                   const DocumentTransfer& documents) {
  const auto database = openDatabase(connectionString);
  return writeFileToDatabase(*database, fileName, bufferSize, table, imageField, idField, id, events, documents);
}

TransferResult writeFileToDatabase(Database& database, std::wstring_view fileName, long bufferSize,
                                   std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                                   const VARIANT& id, ProgressEvents* events, const DocumentTransfer& documents) {
  return namingLocalFile(fileName, [&] {
    return writeFile(database, fileName, bufferSize, table, imageField, idField, id, events, documents);
  });
}

}  // namespace korvane
