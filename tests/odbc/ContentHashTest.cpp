// ContentHash: the same bytes give the same hash however they arrive, and a
// change anywhere, or one byte more or less, gives another.
#include <windows.h>
#include <doctest/doctest.h>

#include "odbc/ContentHash.h"

#include <cstdint>
#include <span>
#include <vector>

using korvane::ContentHash;

namespace {

std::vector<std::byte> bytesOf(std::size_t size, std::uint32_t seed) {
  std::vector<std::byte> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = std::byte(x);
  }
  return bytes;
}

// The hash of `bytes` added in pieces of the sizes given, round and round.
std::uint64_t hashInPieces(std::span<const std::byte> bytes, const std::vector<std::size_t>& sizes) {
  ContentHash hash;
  for (std::size_t at = 0, next = 0; at < bytes.size(); next = (next + 1) % sizes.size()) {
    const std::size_t size = std::min(sizes[next], bytes.size() - at);
    hash.add(bytes.subspan(at, size));
    at += size;
  }
  return hash.value();
}

}  // namespace

TEST_CASE("the hash of bytes does not depend on the pieces they came in") {
  for (const std::size_t size : {0u, 1u, 7u, 31u, 32u, 33u, 100u, 4096u, 100003u}) {
    CAPTURE(size);
    const auto bytes = bytesOf(size, 1);
    const std::uint64_t whole = hashInPieces(bytes, {size + 1});
    for (const auto& pieces : std::vector<std::vector<std::size_t>>{{1}, {3, 29}, {32}, {31, 33, 0}, {4096}, {5000, 1}}) {
      CHECK(hashInPieces(bytes, pieces) == whole);
    }
  }
}

TEST_CASE("a changed, added or missing byte changes the hash") {
  const auto bytes = bytesOf(10000, 2);
  ContentHash original;
  original.add(bytes);
  for (const std::size_t at : {0u, 31u, 32u, 5000u, 9999u}) {
    CAPTURE(at);
    auto changed = bytes;
    changed[at] ^= std::byte{1};
    CHECK(hashInPieces(changed, {4096}) != original.value());
  }
  CHECK(hashInPieces(std::span(bytes).first(9999), {4096}) != original.value());
  auto longer = bytes;
  longer.push_back(std::byte{0});
  CHECK(hashInPieces(longer, {4096}) != original.value());
  // Zeros of different lengths are told apart by their length.
  CHECK(hashInPieces(std::vector<std::byte>(64), {64}) != hashInPieces(std::vector<std::byte>(65), {65}));
}
