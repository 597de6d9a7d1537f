// The chunk calls on bytes that a backend gets by default, carried through
// getChunk and appendChunk in automation arrays, as an ADO backend takes them.
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "support/Failure.h"
#include "transfer/ByteArray.h"
#include "transfer/DatabaseSession.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

using korvane::SqlName;
using korvane::Variant;
using Bytes = std::vector<std::byte>;

namespace {

// A session that answers getChunk with what `answer` makes and records the
// arrays appendChunk receives; nothing else is called.
struct ChunkSession final : korvane::DatabaseSession {
  // Builds the reply to getChunk from the length that was asked for.
  std::function<Variant(long length)> answer;
  // Each length readBytes asked for, in order.
  std::vector<long> asked;
  // Deep copies of the chunks, kept after the caller has reused or freed its own array.
  std::vector<Variant> appended;

  bool atEnd() override { return false; }
  void moveNext() override {}
  Variant value(const SqlName&) override { return {}; }
  std::int64_t actualSize(const SqlName&) override { return 0; }
  Variant getChunk(const SqlName&, long length) override {
    asked.push_back(length);
    return answer(length);
  }
  void addNew() override {}
  void appendChunk(const SqlName&, const VARIANT& chunk) override {
    Variant copy;
    // VariantCopy copies the array's contents. Without it, the chunks written into the one shared
    // room would change every record kept before them.
    korvane::throwIfFailed(VariantCopy(copy.get(), const_cast<VARIANT*>(&chunk)), L"copy");
    appended.push_back(std::move(copy));
  }
  void update() override {}
  void close() override {}
};

// Only the type tag is set, which gives VT_NULL or VT_EMPTY values with no payload.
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

// One field name, parsed once, serves every call, since the session ignores it.
const SqlName image = SqlName::parse(L"ImageField", L"img");

}  // namespace

// A count of std::nullopt means readBytes refuses to count a reply that is not bytes. Null, Empty
// and an empty array all count as 0.
TEST_CASE("by default a chunk is read through getChunk into the caller's buffer") {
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
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    CAPTURE(what);
    ChunkSession session;
    session.answer = [&](long) { return c.answer(); };
    // The buffer is filled with 0xee so that leftover bytes show; only the first three are
    // compared when three come back.
    Bytes buffer(4, std::byte{0xee});
    CHECK(session.readBytes(image, buffer) == c.count);
    // A single getChunk call is made, asking for exactly the buffer's length of 4.
    CHECK(session.asked == std::vector<long>{4});
    if (c.count == 3u) CHECK(Bytes(buffer.begin(), buffer.begin() + 3) == three);
  }

  // An answer longer than asked for never passes the caller's buffer.
  ChunkSession session;
  // Five bytes for a four-byte buffer must throw instead of writing past its end.
  session.answer = [](long) { return korvane::byteArrayOf(bytesOf({1, 2, 3, 4, 5})); };
  Bytes buffer(4);
  CHECK_THROWS_AS(session.readBytes(image, buffer), korvane::Failure);
}

TEST_CASE("by default a chunk is appended as a byte array of exactly its bytes, lower bound 0") {
  ChunkSession session;
  const Bytes chunk = bytesOf({1, 0, 255, 3});
  session.appendBytes(image, chunk);
  // An empty chunk is still appended, as an empty array.
  session.appendBytes(image, {});
  REQUIRE(session.appended.size() == 2);
  for (size_t i = 0; i < 2; ++i) {
    const VARIANT& array = *session.appended[i].get();
    REQUIRE(korvane::isByteArray(array));
    // Starting at -1 makes a failed SafeArrayGetLBound fail the check instead of passing it.
    LONG lower = -1;
    SafeArrayGetLBound(V_ARRAY(&array), 1, &lower);
    CHECK(lower == 0);
  }
  const korvane::ByteArrayData first(*session.appended[0].get());
  CHECK(Bytes(first.bytes().begin(), first.bytes().end()) == chunk);
  CHECK(korvane::ByteArrayData(*session.appended[1].get()).bytes().empty());
}

TEST_CASE("by default a chunk placed in the room is appended from it, and one array serves every chunk") {
  ChunkSession session;
  std::vector<const std::byte*> rooms;
  const Bytes chunks[] = {bytesOf({1, 2, 3, 4}), bytesOf({5, 6, 7, 8}), bytesOf({9})};
  for (const Bytes& chunk : chunks) {
    // A room of 4 is asked for each time; the last chunk fills only its first byte and appends
    // room.first(1).
    const std::span<std::byte> room = session.chunkRoom(4);
    REQUIRE(room.size() == 4);
    rooms.push_back(room.data());
    std::copy(chunk.begin(), chunk.end(), room.begin());
    session.appendBytes(image, room.first(chunk.size()));
  }
  // A chunk the size of the last one needs no new array.
  CHECK(rooms[1] == rooms[0]);
  // Each kept copy holds its own chunk, although all three were written into the same room.
  REQUIRE(session.appended.size() == 3);
  for (size_t i = 0; i < 3; ++i) {
    const korvane::ByteArrayData appended(*session.appended[i].get());
    CHECK(Bytes(appended.bytes().begin(), appended.bytes().end()) == chunks[i]);
  }
}
