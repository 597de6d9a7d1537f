// Writing a local file into a database field.
#include "file/BinaryFile.h"
#include "support/Failure.h"
#include "transfer/OpenSession.h"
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

// Moves to the first row, from the current one on, whose key equals `id`.
bool findRow(DatabaseSession& session, const VARIANT& id) {
  for (; !session.atEnd(); session.moveNext()) {
    if (session.keyValue().equals(id)) return true;
  }
  return false;
}

// Sends the file's chunks until its end or a cancel, each read with one
// system read straight into the room the session gives for it. The loop runs
// until the file's end as it is at each test, so a file that grows or shrinks
// meanwhile sends what it holds then. The file layer answers the first test;
// after it, a read that brings no bytes is the test, and only then is the end
// asked for again. A file that grew between that read and the question goes
// on, after the empty chunk the read made.
void sendChunks(BinaryFile& file, long bufferSize, DatabaseSession& session, TransferProgress& progress) {
  if (file.AtEnd()) return;
  do {
    const std::span<std::byte> room = session.chunkRoom(static_cast<size_t>(bufferSize));
    const long count = file.ReadBlock(room.data(), bufferSize);
    if (count == 0 && file.AtEnd()) return;
    session.append(static_cast<size_t>(count));
  } while (!progress.afterChunk());
}

}  // namespace

void checkBufferSize(long bufferSize) {
  if (bufferSize < 1 || bufferSize > MaxBufferSize) {
    throw Failure(L"BufferSize must be between 1 and " + std::to_wstring(MaxBufferSize));
  }
}

TransferResult writeFileToDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                                   long bufferSize, std::wstring_view table, std::wstring_view imageField,
                                   std::wstring_view idField, const VARIANT& id, ProgressEvents* events) {
  checkBufferSize(bufferSize);
  const bool newRow = asksForNewRow(id);
  TableRows rows{SqlName::parse(L"Table", table), SqlName::parse(L"ImageField", imageField), {}};
  if (!newRow) rows.keyField = SqlName::parse(L"IDField", idField);

  BinaryFile file;
  file.Bind(fileName);
  file.OpenExisting();
  auto session = openSession(connectionString, rows);

  if (newRow) {
    session->addNew();
  } else if (!findRow(*session, id)) {
    session->close();
    file.Close();
    return TransferResult::nothing(TransferResult::Nothing::NoRow);
  }

  const std::int64_t total = file.Size();
  FileSource source(file);
  TransferProgress progress(events, total, bufferSize);
  progress.begin();
  session->beginWrite(total, source);
  sendChunks(file, bufferSize, *session, progress);
  progress.finish();

  // The session may read the file again while it saves the row.
  session->commit();
  file.Close();
  session->close();
  return TransferResult::done();
}

}  // namespace korvane
