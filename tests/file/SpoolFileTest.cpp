// SpoolFile: bytes written read back whole and in order, in reads of any
// size; the file lives in the temporary folder only while its owner does.
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "file/SpoolFile.h"

using korvane::SpoolFile;
using korvane::test::entriesOf;

namespace {

std::vector<std::byte> pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> bytes(size);
  // The bytes depend on position and seed, so a dropped, repeated or misplaced chunk changes the
  // result. For example, i = 1 with seed 2 gives (131 + 2) >> 3 = 16.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte((i * 131 + seed) >> 3);
  return bytes;
}

// Everything from the start, in reads of `readSize` bytes.
std::vector<std::byte> readBack(SpoolFile& spool, std::size_t readSize) {
  // Rewinding first makes every call read from the start, whatever earlier reads consumed.
  spool.rewind();
  std::vector<std::byte> buffer(readSize), all;
  // An empty piece marks the end. Each piece is appended before the next read reuses the buffer.
  for (auto piece = spool.read(buffer); !piece.empty(); piece = spool.read(buffer)) {
    CHECK(piece.size() <= readSize);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

std::wstring temporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  REQUIRE(GetTempPathW(MAX_PATH + 1, folder) > 0);
  return folder;
}

std::vector<std::wstring> spoolFiles() {
  // Only names matching kvs*.tmp are counted. They are sorted so two listings compare equal
  // whatever order the system returns them in.
  std::vector<std::wstring> names = entriesOf(temporaryFolder(), L"kvs*.tmp");
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_CASE("a spool gives back every byte written, in order, however it is read") {
  // The empty write in the middle must change nothing. The larger writes cross the read sizes used
  // below.
  const std::vector<std::vector<std::byte>> writes = {pattern(1, 1), pattern(4096, 2), {}, pattern(1 << 20, 3),
                                                      pattern(77777, 4)};
  SpoolFile spool;
  CHECK(spool.size() == 0);
  CHECK(readBack(spool, 10).empty());
  std::vector<std::byte> expected;
  for (const auto& bytes : writes) {
    spool.write(bytes);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    CHECK(spool.size() == static_cast<std::int64_t>(expected.size()));
  }
  // The total is 1 + 4096 + 1048576 + 77777 = 1130450 bytes. Reads of 1000 and 65536 bytes take
  // many pieces, while 2 MiB takes it all in one.
  for (std::size_t readSize : {std::size_t{1000}, std::size_t{65536}, std::size_t{2} << 20}) {
    CAPTURE(readSize);
    CHECK(readBack(spool, readSize) == expected);
  }
}

TEST_CASE("a spool is a file of the temporary folder only while its owner lives") {
  // The snapshot taken first keeps spool files that already exist out of the count.
  const std::vector<std::wstring> before = spoolFiles();
  {
    SpoolFile spool;
    spool.write(pattern(100000, 5));
    std::vector<std::wstring> during = spoolFiles();
    CHECK(during.size() == before.size() + 1);
  }
  CHECK(spoolFiles() == before);
}
