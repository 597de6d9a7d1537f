/*
 * Creates, resizes and reads the byte arrays that carry chunks through automation. makeByteArray
 * and sizeByteArray create or reshape an array the library owns, and byteArrayOf fills one.
 * copyChunk checks a received VARIANT with isByteArray and reads it through ByteArrayData, which
 * locks the array while it lives.
 */
#include "support/ByteArray.h"

#include "support/Failure.h"

#include <cstring>
#include <new>

namespace korvane {

Variant makeByteArray(long size) {
  Variant result;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) throw std::bad_alloc();
  V_VT(result.get()) = VT_ARRAY | VT_UI1;
  V_ARRAY(result.get()) = array;
  return result;
}

Variant byteArrayOf(std::span<const std::byte> bytes) {
  Variant array;
  // sizeByteArray makes or resizes the array to exactly bytes.size() elements before the copy.
  const std::span<std::byte> room = sizeByteArray(array, bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  return array;
}

// The array is the library's own and unlocked, so its bytes are reached
// through the descriptor itself rather than SafeArrayAccessData.
std::span<std::byte> sizeByteArray(Variant& array, std::size_t size) {
  // Any other content, including an array of other elements, is replaced by a new array.
  if (!isByteArray(*array.get())) array = makeByteArray(static_cast<long>(size));
  SAFEARRAY* const data = V_ARRAY(array.get());
  // Only a different count is redimensioned; 4096 bytes sized to 1000 keep their first 1000.
  if (data->rgsabound[0].cElements != size) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(size), 0};
    throwIfFailed(SafeArrayRedim(data, &bound), L"Resizing a chunk");
  }
  return {static_cast<std::byte*>(data->pvData), size};
}

bool isByteArray(const VARIANT& v) {
  if (V_VT(&v) != (VT_ARRAY | VT_UI1) || !V_ARRAY(&v)) return false;
  const SAFEARRAY& array = *V_ARRAY(&v);
  return array.cDims == 1 && array.cbElements == 1;
}

std::optional<std::size_t> copyChunk(const VARIANT& chunk, std::span<std::byte> buffer) {
  if (V_VT(&chunk) == VT_NULL || V_VT(&chunk) == VT_EMPTY) return 0;
  // A byte array never allocated: automation's empty dynamic array.
  if (V_VT(&chunk) == (VT_ARRAY | VT_UI1) && !V_ARRAY(&chunk)) return 0;
  if (!isByteArray(chunk)) return std::nullopt;
  const ByteArrayData data(chunk);
  // The size is checked before the copy, so the buffer is never written past its end.
  if (data.bytes().size() > buffer.size()) throw Failure(L"The database answered more bytes than asked for");
  if (!data.bytes().empty()) std::memcpy(buffer.data(), data.bytes().data(), data.bytes().size());
  return data.bytes().size();
}

ByteArrayData::ByteArrayData(const VARIANT& array) : array_(V_ARRAY(&array)) {
  // Only dimension 0 is read; isByteArray has ensured it is the only one.
  const std::size_t count = array_->rgsabound[0].cElements;
  // A descriptor that counts bytes it has no storage for: not to be read.
  if (count != 0 && !array_->pvData) {
    throw Failure(L"The database answered an array of " + std::to_wstring(count) + L" bytes without the bytes");
  }
  void* data = nullptr;
  throwIfFailed(SafeArrayAccessData(array_, &data), L"Reading a chunk");
  bytes_ = {static_cast<std::byte*>(data), count};
}

// Releases the lock that SafeArrayAccessData took in the constructor.
ByteArrayData::~ByteArrayData() { SafeArrayUnaccessData(array_); }

}  // namespace korvane
