/*
 * Reads and appends bytes for a session whose database exchanges each chunk as a byte-array
 * variant. readBytes copies the answer of getChunk into the caller's buffer. chunkRoom and
 * appendBytes reuse the one array held in appendArray_ for every chunk appended.
 */
#include "transfer/DatabaseSession.h"

#include "support/Failure.h"
#include "transfer/ByteArray.h"

#include <cstring>

namespace korvane {

std::optional<std::size_t> DatabaseSession::readBytes(const SqlName& field, std::span<std::byte> buffer) {
  const Variant answer = getChunk(field, static_cast<long>(buffer.size()));
  // A Null or Empty answer reads as 0 bytes, the end of the field.
  if (V_VT(answer.get()) == VT_NULL || V_VT(answer.get()) == VT_EMPTY) return 0;
  // Any other answer that is not a byte array gives nothing, telling the caller that the field is
  // not bytes.
  if (!isByteArray(*answer.get())) return std::nullopt;
  const ByteArrayData data(*answer.get());
  if (data.bytes().size() > buffer.size()) throw Failure(L"The database answered more bytes than asked for");
  if (!data.bytes().empty()) std::memcpy(buffer.data(), data.bytes().data(), data.bytes().size());
  return data.bytes().size();
}

std::span<std::byte> DatabaseSession::chunkRoom(std::size_t size) {
  return sizeByteArray(appendArray_, size);
}

void DatabaseSession::appendBytes(const SqlName& field, std::span<const std::byte> chunk) {
  // A chunk placed in chunkRoom is in the array already; resizing keeps it.
  const bool inArray = isByteArray(*appendArray_.get()) && chunk.data() == V_ARRAY(appendArray_.get())->pvData;
  const std::span<std::byte> array = sizeByteArray(appendArray_, chunk.size());
  if (!inArray && !chunk.empty()) std::memcpy(array.data(), chunk.data(), chunk.size());
  appendChunk(field, *appendArray_.get());
}

}  // namespace korvane
