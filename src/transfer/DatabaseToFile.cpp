// Reading a database field into a local file.
#include "file/StagedFile.h"
#include "support/Failure.h"
#include "transfer/OpenSession.h"
#include "transfer/TransferProgress.h"
#include "transfer/Transfers.h"

#include <optional>
#include <span>
#include <vector>

namespace korvane {

bool readFileFromDatabase(std::wstring_view connectionString, std::wstring_view fileName,
                          long bufferSize, std::wstring_view table, std::wstring_view imageField,
                          std::wstring_view idField, const VARIANT& id, ProgressEvents* events) {
  checkBufferSize(bufferSize);
  const KeyedRow row{SqlName::parse(L"Table", table), SqlName::parse(L"ImageField", imageField),
                     SqlName::parse(L"IDField", idField), parseSqlKey(id)};

  // The read goes to a temporary file beside the target, which takes the
  // target's place only when the read is kept: a failed read never costs the
  // target its old content.
  StagedFile file(fileName);
  auto session = openSession(connectionString, row);

  // A size or a chunk that cannot be read ends the read as failed, in order
  // (the closing event, the file and the session closed); the failure is
  // reported after that. A key that matches no row is no failure: there is
  // nothing to read.
  std::optional<Failure> failure;
  StoredField stored;
  try {
    stored = session->field();
  } catch (const Failure& sizeFailure) {
    failure = sizeFailure;
  }
  const std::int64_t total = stored.state == StoredField::State::Value ? stored.bytes : 0;
  TransferProgress progress(events, total, bufferSize);
  progress.begin();

  // The staging buffer: the session reads each chunk into it.
  std::vector<std::byte> chunk(static_cast<size_t>(bufferSize));
  bool complete = total >= 1;
  while (complete) {
    // A chunk that cannot be looked up, read or taken as bytes ends the read
    // as failed, without a progress step for it.
    std::optional<std::size_t> count;
    try {
      count = session->read(chunk);
    } catch (const Failure& chunkFailure) {
      failure = chunkFailure;
    }
    if (!count) {
      complete = false;
      break;
    }
    file.write(std::span(chunk).first(*count));
    if (progress.afterChunk()) break;
    if (*count < chunk.size()) break;  // the field's end
  }
  progress.finish();

  file.close();
  // The session's end can still fail; the target is replaced only after it.
  session->close();
  if (failure) throw *failure;
  if (complete) file.keep();
  return complete;
}

}  // namespace korvane
