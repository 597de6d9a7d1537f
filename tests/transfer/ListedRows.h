// A listing's rows as the tests compare them: key, kind and size, shown by
// doctest in a line each.
#pragma once
#include "TestSupport.h"
#include "database/Listing.h"
#include "support/KeyLiteral.h"

#include <doctest/doctest.h>

#include <optional>
#include <vector>

namespace korvane::test {

struct Listed {
  SqlKey key;
  StoredKind kind;
  std::optional<std::int64_t> bytes;
  bool operator==(const Listed&) const = default;
};

inline std::vector<Listed> listed(const StoredFilesPage& page) {
  std::vector<Listed> rows;
  for (const StoredFile& file : page.files) rows.push_back({file.key, file.kind, file.bytes});
  return rows;
}

}  // namespace korvane::test

namespace doctest {
template <>
struct StringMaker<korvane::test::Listed> {
  static String convert(const korvane::test::Listed& row) {
    return String(korvane::toAnsi(korvane::spellKeyLiteral(row.key)).c_str()) + " kind " +
           toString(int(row.kind)) + " bytes " + (row.bytes ? toString(*row.bytes) : String("Null"));
  }
};
}  // namespace doctest
