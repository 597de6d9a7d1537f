// Reading a database field into a local file.
#include "file/StagedFile.h"
#include "support/Failure.h"
#include "transfer/OpenSession.h"
#include "transfer/TransferProgress.h"
#include "transfer/Transfers.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

namespace {

constexpr std::size_t PieceSize = 1 << 20;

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

}  // namespace

TransferResult readFileFromDatabase(std::wstring_view connectionString, std::wstring_view fileName,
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
  std::optional<Nothing> nothing = failure ? std::nullopt : nothingIn(stored);
  const bool sizeKnown = stored.bytes != StoredField::UnknownLength;
  TransferProgress progress(events, sizeKnown ? stored.bytes : TransferProgress::UnknownTotal, bufferSize);
  progress.begin();

  // The session reads each chunk into a piece of up to PieceSize bytes,
  // which goes to the file when the next chunk would not fit and at the end:
  // small chunks do not cost a system write each.
  std::vector<std::byte> piece(std::max<std::size_t>(PieceSize, static_cast<size_t>(bufferSize)));
  std::size_t gathered = 0;
  std::int64_t received = 0;
  bool cancelled = false;
  while (!failure && !nothing) {
    if (gathered + static_cast<size_t>(bufferSize) > piece.size()) {
      file.write(std::span(piece).first(gathered));
      gathered = 0;
    }
    const std::span<std::byte> chunk = std::span(piece).subspan(gathered, static_cast<size_t>(bufferSize));
    // A chunk that cannot be looked up, read or taken as bytes ends the read
    // as failed, without a progress step for it.
    std::optional<std::size_t> count;
    try {
      count = session->read(chunk);
    } catch (const Failure& chunkFailure) {
      failure = chunkFailure;
      break;
    }
    if (!count) {
      // A field that holds no bytes says so at its first chunk; a chunk that
      // is not bytes after some that were is the database's fault.
      if (received == 0) {
        nothing = Nothing::NotBytes;
      } else {
        failure = Failure(L"The database answered a chunk of the field that is not bytes");
      }
      break;
    }
    if (*count == 0 && received == 0 && !sizeKnown) {
      nothing = Nothing::EmptyField;
      break;
    }
    gathered += *count;
    received += static_cast<std::int64_t>(*count);
    if ((cancelled = progress.afterChunk())) break;
    if (*count < chunk.size()) break;  // the field's end
  }
  if (!failure && !nothing && !cancelled && sizeKnown && received < stored.bytes) {
    failure = endedEarly(received, stored.bytes);
  }
  if (!failure && !nothing) file.write(std::span(piece).first(gathered));
  progress.finish();

  file.close();
  // The session's end can still fail; the target is replaced only after it.
  // A read that failed already reports its own failure, the first.
  try {
    session->close();
  } catch (const Failure&) {
    if (!failure) throw;
  }
  if (failure) throw *failure;
  if (nothing) return TransferResult::nothing(*nothing);
  file.keep();
  return TransferResult::done();
}

}  // namespace korvane
