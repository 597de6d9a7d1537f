// The listing through ADO, on the stand-in provider: the walk keeps the
// page's runs of equal keys whole, counts the rows without a key, tells
// each field's kind and size from ActualSize or a small Value, and reads no
// file.
#include <windows.h>
#include <doctest/doctest.h>

#include "AdoTestSupport.h"
#include "ListedRows.h"
#include "transfer/Transfers.h"

#include <algorithm>

using namespace korvane::test;
using korvane::listStoredFiles;
using korvane::StoredFilesPage;
using korvane::StoredKind;

namespace {

StoredFilesPage list(const std::wstring& table, const std::wstring& field, const std::wstring& keyField,
                     const VARIANT& after, long maxRows) {
  return listStoredFiles(adoConnection, table, field, keyField, after, maxRows);
}

Listed file(std::int64_t key, std::int64_t bytes) { return {key, StoredKind::File, bytes}; }

}  // namespace

TEST_CASE("listing through ADO: pages in key order that keep runs of equal keys whole, rows without a key counted") {
  AdoFixture t(L"ado_listing_pages");
  // In no order, as a walk meets them; key 2 three times, one row without a key.
  for (const auto& [id, size] : std::vector<std::pair<std::optional<int>, std::size_t>>{
           {3, 30}, {2, 21}, {1, 10}, {2, 22}, {std::nullopt, 99}, {5, 50}, {2, 23}, {4, 40}}) {
    t.insert({id, pattern(size), std::nullopt});
  }
  struct Case {
    const char* what;
    Variant after;
    long maxRows;
    std::vector<Listed> rows;
    std::int64_t rowsWithoutKey;
  };
  const Case cases[] = {
      {"the first page ends with the whole run its last row is in", Variant::missing(), 2,
       {file(1, 10), file(2, 21), file(2, 22), file(2, 23)}, 1},
      {"a page of one row that is a run", Variant::integer(1), 1, {file(2, 21), file(2, 22), file(2, 23)}, 0},
      {"after the run", Variant::integer(2), 2, {file(3, 30), file(4, 40)}, 0},
      {"the last page, short", Variant::integer(4), 2, {file(5, 50)}, 0},
      {"a text of digits after a field of numbers", Variant::text(L"4"), 2, {file(5, 50)}, 0},
      {"nothing after the last key", Variant::integer(5), 2, {}, 0},
      {"all rows", Variant::null(), 1000,
       {file(1, 10), file(2, 21), file(2, 22), file(2, 23), file(3, 30), file(4, 40), file(5, 50)}, 1},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const StoredFilesPage page = list(L"Files", L"img", L"id", *c.after.get(), c.maxRows);
    std::vector<Listed> rows = listed(page);
    // Equal keys in the order the walk met them.
    CHECK(rows == c.rows);
    CHECK(page.rowsWithoutKey == c.rowsWithoutKey);
  }
  // The walk asked no field for a chunk.
  const std::vector<std::wstring> calls = t.standIn.calls();
  CHECK(std::none_of(calls.begin(), calls.end(), [](const std::wstring& call) { return call.starts_with(L"Field.GetChunk"); }));
}

TEST_CASE("listing through ADO: each field's kind and size without reading a file or a text") {
  AdoFixture t(L"ado_listing_kinds");
  t.insert({1, pattern(3000), L"h\u00E9llo"});
  t.insert({2, std::nullopt, std::nullopt});
  t.insert({3, Bytes{}, L""});
  const Variant start = Variant::missing();
  CHECK(listed(list(L"Files", L"img", L"id", *start.get(), 10)) ==
        std::vector<Listed>{file(1, 3000), {std::int64_t{2}, StoredKind::Null, std::nullopt}, file(3, 0)});
  // Value is read only where ActualSize is 0, to tell Null from empty.
  const std::vector<std::wstring> calls = t.standIn.calls();
  std::size_t sizes = 0, valuesAfterSize = 0;
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i] != L"Field.get_ActualSize") continue;
    ++sizes;
    if (calls[i + 1] == L"Field.get_Value") ++valuesAfterSize;
  }
  CHECK(sizes == 3);
  CHECK(valuesAfterSize == 2);

  // A text by the bytes the provider gives (the stand-in's are UTF-16's).
  CHECK(listed(list(L"Files", L"name", L"id", *start.get(), 10)) ==
        std::vector<Listed>{{std::int64_t{1}, StoredKind::Text, 10},
                         {std::int64_t{2}, StoredKind::Null, std::nullopt},
                         {std::int64_t{3}, StoredKind::Text, 0}});
  // Numbers by the length of their digits.
  t.standIn.createTable(adoDatabase, L"Numbers", L"id INTEGER, amount DOUBLE");
  t.standIn.insert(adoDatabase, L"Numbers", {*Variant::integer(1).get(), *Variant::real(2.5).get()});
  t.standIn.insert(adoDatabase, L"Numbers", {*Variant::integer(2).get(), *Variant::null().get()});
  t.standIn.insert(adoDatabase, L"Numbers", {*Variant::integer(12345).get(), *Variant::real(-0.125).get()});
  CHECK(listed(list(L"Numbers", L"amount", L"id", *start.get(), 10)) ==
        std::vector<Listed>{{std::int64_t{1}, StoredKind::Number, 3},
                         {std::int64_t{2}, StoredKind::Null, std::nullopt},
                         {std::int64_t{12345}, StoredKind::Number, 6}});
  CHECK(listed(list(L"Numbers", L"id", L"id", *start.get(), 10)) ==
        std::vector<Listed>{{std::int64_t{1}, StoredKind::Number, 1},
                         {std::int64_t{2}, StoredKind::Number, 1},
                         {std::int64_t{12345}, StoredKind::Number, 5}});

  // Text keys: after a text, the text itself, in the order of its
  // characters' codes.
  CHECK(listed(list(L"Files", L"img", L"name", *Variant::text(L"").get(), 10)) ==
        std::vector<Listed>{{std::wstring(L"h\u00E9llo"), StoredKind::File, 3000}});
  // A size the provider cannot tell.
  t.standIn.setReportedSize(L"img", -1);
  CHECK(listed(list(L"Files", L"img", L"id", *start.get(), 1)) == std::vector<Listed>{file(1, -1)});
}
