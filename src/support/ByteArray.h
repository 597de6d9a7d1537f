// Chunks as automation carries them: a VARIANT holding a one-dimensional
// array of bytes (VT_ARRAY | VT_UI1) with lower bound 0.
#pragma once
#include "support/Variant.h"

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <optional>
#include <span>

namespace korvane {

// A new byte array of `size` bytes (contents undefined).
Variant makeByteArray(long size);
// A new byte array holding a copy of `bytes`.
Variant byteArrayOf(std::span<const std::byte> bytes);
// Makes `array` a byte array of exactly `size` bytes: a new one when it holds
// none, else the one it holds resized, keeping its bytes up to `size`. The
// answer is where the bytes are; they stay there until the array is resized
// again. The array must not be locked (ByteArrayData) meanwhile.
std::span<std::byte> sizeByteArray(Variant& array, std::size_t size);

// Whether `v` is a one-dimensional array of bytes (elements of one byte).
bool isByteArray(const VARIANT& v);

// Copies a chunk that automation answered (ADO's GetChunk) into `buffer`:
// how many bytes it held, 0 for Null, Empty or an empty array (also one never
// allocated), or nothing for a value that is not a byte array (text, numbers,
// arrays of other elements or dimensions, references). A chunk longer than
// the buffer, or an array without storage for the bytes it counts, is refused
// with a Failure.
std::optional<std::size_t> copyChunk(const VARIANT& chunk, std::span<std::byte> buffer);

// Access to the bytes of a byte array for as long as the object lives.
class ByteArrayData {
 public:
  // `array` must satisfy isByteArray. An array that counts bytes but has no
  // storage for them is refused with a Failure.
  explicit ByteArrayData(const VARIANT& array);
  ByteArrayData(const ByteArrayData&) = delete;
  ByteArrayData& operator=(const ByteArrayData&) = delete;
  ~ByteArrayData();

  std::span<std::byte> bytes() const { return bytes_; }

 private:
  SAFEARRAY* array_;
  std::span<std::byte> bytes_;
};

}  // namespace korvane
