/*
 * Checks that a file stored into a database field and read back out comes back byte for byte, for
 * each backend over a range of sizes, and that a 256 MiB field makes the trip through PostgreSQL.
 * The two helpers build and check content in 1 MiB pieces with fillPattern, which gives each byte
 * from its offset and a seed, so a large file is never held in memory whole. Each size gets its
 * own seed, its case number, so a read that handed back an earlier case's content would fail the
 * comparison.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
#include "support/Handle.h"

#include <algorithm>

using namespace korvane::test;

namespace {

// The piece size that both helpers stream through: no buffer in this file grows beyond it,
// whatever the file's size.
constexpr size_t Piece = 1 << 20;

// Writes `size` pattern bytes in pieces, so that no test holds a big file whole.
void writePattern(const std::wstring& path, std::uint64_t size, std::uint32_t seed) {
  const korvane::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(file);
  std::vector<std::byte> piece(Piece);
  for (std::uint64_t offset = 0; offset < size; offset += Piece) {
    // The last piece may be short: for (1 << 20) + 3 bytes the first pass handles 1048576 bytes
    // and the second only 3.
    const size_t count = size_t(std::min<std::uint64_t>(Piece, size - offset));
    fillPattern(piece.data(), count, offset, seed);
    DWORD written = 0;
    WriteFile(file.get(), piece.data(), DWORD(count), &written, nullptr);
  }
}

// Whether the file holds exactly `size` pattern bytes, compared piece by piece.
bool holdsPattern(const std::wstring& path, std::uint64_t size, std::uint32_t seed) {
  const korvane::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER actual{};
  GetFileSizeEx(file.get(), &actual);
  // A size that differs fails at once, before any content is read, and the loop below stops at the
  // first piece that differs.
  bool same = std::uint64_t(actual.QuadPart) == size;
  std::vector<std::byte> expected(Piece), read(Piece);
  for (std::uint64_t offset = 0; same && offset < size; offset += Piece) {
    const size_t count = size_t(std::min<std::uint64_t>(Piece, size - offset));
    fillPattern(expected.data(), count, offset, seed);
    DWORD got = 0;
    ReadFile(file.get(), read.data(), DWORD(count), &got, nullptr);
    // A short read counts as a difference, so a truncated file fails even when the bytes it did
    // return match.
    same = got == count && std::equal(read.begin(), read.begin() + count, expected.begin());
  }
  return same;
}

}  // namespace

TEST_CASE("round trips are byte-exact from 0 bytes to 64 MiB") {
  const std::uint64_t sizes[] = {0, 1, 4095, 4096, 4097, 1 << 20, (1 << 20) + 3, 64ull << 20};
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"round_trip");
    int id = 0;
    for (std::uint64_t size : sizes) {
      CAPTURE(size);
      ++id;
      writePattern(t.folder + L"in.bin", size, std::uint32_t(id));
      // No row has this id yet, so the write by key reaches nothing and returns false; the next
      // write, with no key, adds a row whose id is Null, which the UPDATE then numbers.
      CHECK(t.write(L"in.bin", 4096, Variant::integer(id), nullptr) == false);  // no such row yet
      CHECK(t.write(L"in.bin", 4096, Variant::missing(), nullptr));
      t.db.execute(L"UPDATE " + t.table + L" SET id = " + std::to_wstring(id) + L" WHERE id IS NULL");
      if (size == 0) {
        // Nothing stored: a read of no bytes is a failed read, and creates nothing.
        CHECK_FALSE(t.read(L"out.bin", 4096, id, nullptr));
        CHECK_FALSE(readFile(t.folder + L"out.bin"));
        continue;
      }
      // The stored length is checked on the server before the read, so a loss on the way in is
      // told apart from one on the way out.
      CHECK(t.db.number(L"SELECT " + backend.lengthOf + L"(img) FROM " + t.table + L" WHERE id = " +
                        std::to_wstring(id)) == std::int64_t(size));
      RecordingEvents events;
      CHECK(t.read(L"out.bin", 4096, id, &events));
      CHECK(events.percentages.front() == 0);
      CHECK(events.percentages.back() == 100);
      // At most 102 events: the opening 0, one for each distinct percentage from 1 to 100, and the
      // closing 100 that is sent again.
      CHECK(events.percentages.size() <= 102);
      CHECK(holdsPattern(t.folder + L"out.bin", size, std::uint32_t(id)));
    }
    DeleteFileW((t.folder + L"in.bin").c_str());
    DeleteFileW((t.folder + L"out.bin").c_str());
  });
}

TEST_CASE("a 256 MiB field through PostgreSQL, both ways, in a 32-bit process too") {
  forEachBackend([&](const Backend& backend) {
    // Only the PostgreSQL backend runs this case; every other backend returns at once.
    if (backend.name != std::string("PostgreSQL")) return;
    TransferFixture t(backend, L"round_trip_large");
    constexpr std::uint64_t size = 256ull << 20;
    writePattern(t.folder + L"in.bin", size, 256);
    // 65536-byte chunks keep the number of chunks for 256 MiB at 4096.
    CHECK(t.write(L"in.bin", 65536, Variant::missing(), nullptr));
    t.db.execute(L"UPDATE " + t.table + L" SET id = 1");
    CHECK(t.db.number(L"SELECT octet_length(img) FROM " + t.table) == std::int64_t(size));
    CHECK(t.read(L"out.bin", 65536, 1, nullptr));
    CHECK(holdsPattern(t.folder + L"out.bin", size, 256));
    DeleteFileW((t.folder + L"in.bin").c_str());
    DeleteFileW((t.folder + L"out.bin").c_str());
    // The table is dropped so that the 256 MiB row does not stay on the server after the test.
    t.db.execute(L"DROP TABLE " + t.table);
  });
}
