// Chunks in automation arrays, as the ADO backend exchanges them.
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "support/Failure.h"
#include "support/ByteArray.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

using korvane::Variant;
using Bytes = std::vector<std::byte>;

namespace {

// A Variant of the given type and nothing else set: only the type tag is written, the rest stays
// as a fresh Variant holds it, so an array type gets no array to go with it.
Variant ofType(VARTYPE type) {
  Variant v;
  V_VT(v.get()) = type;
  return v;
}

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(std::byte(v));
  return bytes;
}

// A byte array made element by element: `elementSize` bytes each, from
// `lowerBound`, with `data` left out when false.
Variant handMadeArray(const Bytes& bytes, ULONG elementSize, LONG lowerBound, bool data = true) {
  // The descriptor is allocated without data so that the element size and lower bound can be set
  // by hand before any data exists, which SafeArrayCreate would not allow for sizes other than
  // those of known types.
  SAFEARRAY* array = nullptr;
  REQUIRE(SafeArrayAllocDescriptor(1, &array) == S_OK);
  array->cbElements = elementSize;
  // The element count is the byte count divided by the element size: four bytes at size 2 give two
  // elements, the case copyChunk must turn down.
  array->rgsabound[0] = {static_cast<ULONG>(bytes.size() / elementSize), lowerBound};
  // With `data` false, pvData is never allocated, while the bound still counts the elements.
  if (data) {
    REQUIRE(SafeArrayAllocData(array) == S_OK);
    std::copy(bytes.begin(), bytes.end(), static_cast<std::byte*>(array->pvData));
  }
  Variant v;
  // The type claims one-byte elements whatever cbElements says, so only the descriptor can reveal
  // a two-byte element.
  V_VT(v.get()) = VT_ARRAY | VT_UI1;
  V_ARRAY(v.get()) = array;
  return v;
}

Bytes contentOf(const Variant& array) {
  const korvane::ByteArrayData data(array);
  return Bytes(data.bytes().begin(), data.bytes().end());
}

}  // namespace

// An expected count of std::nullopt means copyChunk must refuse the answer's type or shape. Null,
// Empty and an unallocated array each give 0 bytes instead.
TEST_CASE("a chunk answered in an automation array is copied into the caller's buffer") {
  struct Case {
    const char* what;
    std::function<Variant()> answer;
    std::optional<std::size_t> count;
  };
  const Bytes three = bytesOf({7, 8, 9});
  const Case cases[] = {
      {"bytes", [&] { return korvane::byteArrayOf(three); }, 3},
      {"a whole buffer", [&] { return korvane::byteArrayOf(bytesOf({1, 2, 3, 4})); }, 4},
      {"an empty array", [&] { return korvane::byteArrayOf({}); }, 0},
      {"Null", [] { return ofType(VT_NULL); }, 0},
      {"Empty", [] { return ofType(VT_EMPTY); }, 0},
      {"text", [] { return Variant::text(L"text"); }, std::nullopt},
      {"a number", [] { return Variant::integer(5); }, std::nullopt},
      {"bytes from lower bound 1", [&] { return handMadeArray(three, 1, 1); }, 3},
      {"an array never allocated", [] { return ofType(VT_ARRAY | VT_UI1); }, 0},
      {"elements of two bytes", [] { return handMadeArray(bytesOf({1, 2, 3, 4}), 2, 0); }, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    CAPTURE(what);
    // The buffer is filled with a byte none of the answers holds, so anything copied shows up in
    // it.
    Bytes buffer(4, std::byte{0xee});
    CHECK(korvane::copyChunk(c.answer(), buffer) == c.count);
    // An optional compared to 3 is true only when it holds 3, so only the cases "bytes" and "bytes
    // from lower bound 1" check their contents. The second case shows the copy starts at the first
    // element whatever the lower bound.
    if (c.count == 3u) CHECK(Bytes(buffer.begin(), buffer.begin() + 3) == three);
  }

  // An answer longer than asked for never passes the caller's buffer, and
  // bytes an array counts but does not hold are never read.
  Bytes buffer(4);
  CHECK_THROWS_AS(korvane::copyChunk(korvane::byteArrayOf(bytesOf({1, 2, 3, 4, 5})), buffer), korvane::Failure);
  CHECK_THROWS_AS(korvane::copyChunk(handMadeArray(three, 1, 0, false), buffer), korvane::Failure);
}

// Each round asks for a room of 4 bytes, fills it with the chunk and then sizes the array down to
// the chunk. The chunks hold 4, 4, 1 and 0 bytes, so the last round shrinks the array to nothing.
TEST_CASE("a chunk placed in an array's room is held with exactly its bytes, lower bound 0, in one array") {
  Variant array;
  std::vector<const std::byte*> rooms;
  const Bytes chunks[] = {bytesOf({1, 2, 3, 4}), bytesOf({5, 6, 7, 8}), bytesOf({9}), {}};
  for (const Bytes& chunk : chunks) {
    const std::span<std::byte> room = korvane::sizeByteArray(array, 4);
    REQUIRE(room.size() == 4);
    rooms.push_back(room.data());
    std::copy(chunk.begin(), chunk.end(), room.begin());
    korvane::sizeByteArray(array, chunk.size());
    REQUIRE(korvane::isByteArray(array));
    LONG lower = -1;
    // Dimension 1 is the only one; the lower bound starts at -1 so that an unwritten result fails
    // the check.
    SafeArrayGetLBound(V_ARRAY(array.get()), 1, &lower);
    CHECK(lower == 0);
    CHECK(contentOf(array) == chunk);
  }
  // A room the size of the last chunk needs no new array.
  CHECK(rooms[1] == rooms[0]);
}
