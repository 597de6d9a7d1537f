#include "transfer/DatabaseSession.h"

#include "support/Failure.h"
#include "transfer/ByteArray.h"

#include <cstring>

namespace korvane {

std::optional<std::size_t> DatabaseSession::readBytes(const SqlName& field, std::span<std::byte> buffer) {
  const Variant answer = getChunk(field, static_cast<long>(buffer.size()));
  if (V_VT(answer.get()) == VT_NULL || V_VT(answer.get()) == VT_EMPTY) return 0;
  if (!isByteArray(*answer.get())) return std::nullopt;
  const ByteArrayData data(*answer.get());
  if (data.bytes().size() > buffer.size()) throw Failure(L"The database answered more bytes than asked for");
  if (!data.bytes().empty()) std::memcpy(buffer.data(), data.bytes().data(), data.bytes().size());
  return data.bytes().size();
}

void DatabaseSession::appendBytes(const SqlName& field, std::span<const std::byte> chunk) {
  const Variant array = makeByteArray(static_cast<long>(chunk.size()));
  if (!chunk.empty()) std::memcpy(ByteArrayData(*array.get()).bytes().data(), chunk.data(), chunk.size());
  appendChunk(field, *array.get());
}

}  // namespace korvane
