// Reading a database field into a local file.
#include "file/StagedFile.h"
#include "support/Failure.h"
#include "transfer/ByteArray.h"
#include "transfer/DatabaseSession.h"
#include "transfer/TransferProgress.h"
#include "transfer/Transfers.h"

#include <optional>

namespace korvane {
namespace {

// The bytes of a chunk as GetChunk answers: a byte array, or nothing for an
// empty array, Null or Empty. Anything else cannot be a chunk.
std::optional<std::span<const std::byte>> chunkBytes(const VARIANT& answer,
                                                     std::optional<ByteArrayData>& access) {
  if (V_VT(&answer) == VT_NULL || V_VT(&answer) == VT_EMPTY) return std::span<const std::byte>{};
  if (!isByteArray(answer)) return std::nullopt;
  access.emplace(answer);
  return access->bytes();
}

}  // namespace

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

  std::int64_t total = 0;
  try {
    total = session->actualSize(row.imageField);
  } catch (const Failure&) {
    total = 0;  // no row, or a size the database does not tell: nothing to read
  }
  TransferProgress progress(events, total, bufferSize);
  progress.begin();

  bool complete = total >= 1;
  while (complete) {
    Variant answer;
    std::optional<ByteArrayData> access;
    std::optional<std::span<const std::byte>> bytes;
    try {
      answer = session->getChunk(row.imageField, bufferSize);
      bytes = chunkBytes(*answer.get(), access);
    } catch (const Failure&) {
    }
    if (!bytes) {
      complete = false;
      break;
    }
    file.write(*bytes);
    if (progress.afterChunk()) break;
    if (bytes->size() < static_cast<size_t>(bufferSize)) break;
  }
  progress.finish();

  file.close();
  // The session's end can still fail; the target is replaced only after it.
  session->close();
  if (complete) file.keep();
  return complete;
}

}  // namespace korvane
