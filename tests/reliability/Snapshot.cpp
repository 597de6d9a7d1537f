/*
 * Builds one comparable text from a fixture's folder and table so that Unchanged can tell whether
 * a case left them as it found them. Files are listed in sorted name order as name, size and
 * FNV-1a hash, with unreadable files marked. The row count follows, then each row's key and hashed
 * field, fetched one at a time in the backend's order. Unchanged takes this text when it is made
 * and compares it with a fresh one each time it is called, returning both texts when they differ.
 */
#include "Snapshot.h"

#include <algorithm>
#include <cstdint>

namespace korvane::test {

namespace {

// 64-bit FNV-1a over the bytes; an empty vector returns the offset basis unchanged.
std::uint64_t hashOf(const std::vector<std::byte>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::byte b : bytes) hash = (hash ^ std::uint64_t(b)) * 1099511628211ull;
  return hash;
}

}  // namespace

std::string snapshotOf(TransferFixture& fixture) {
  std::string text;
  std::vector<std::wstring> files = filesIn(fixture.folder);
  // Sorting makes the text independent of the order the folder lists its files in.
  std::sort(files.begin(), files.end());
  for (const std::wstring& file : files) {
    const auto content = readFile(fixture.folder + file);
    text += toAnsi(file) + ":" + (content ? std::to_string(content->size()) + ":" + std::to_string(hashOf(*content))
                                          : std::string("unreadable")) + " ";
  }
  const std::int64_t rows = fixture.rows();
  text += "rows:" + std::to_string(rows);
  for (std::int64_t row = 0; row < rows; ++row) {
    // Each row is reached by OFFSET under the backend's ORDER BY, so the key and the field queries
    // address the same row position.
    const std::wstring nth = L" ORDER BY " + fixture.backend.order + L" LIMIT 1 OFFSET " + std::to_wstring(row);
    const auto key = fixture.db.text(L"SELECT id FROM " + fixture.table + nth);
    const auto field = fixture.db.bytes(L"SELECT img FROM " + fixture.table + nth);
    text += " " + (key ? toAnsi(*key) : std::string("null")) + "=" +
            (field ? std::to_string(hashOf(*field)) : std::string("null"));
  }
  return text;
}

std::string Unchanged::operator()() const {
  const std::string now = snapshotOf(fixture_);
  // An empty string means unchanged, which the CaseGroup takes as a pass; otherwise both texts go
  // into the report.
  return now == before_ ? std::string() : "before: " + before_ + "; after: " + now;
}

}  // namespace korvane::test
