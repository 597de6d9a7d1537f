// The transfers with document fields: what a write stores beside the bytes,
// the checksum a read compares, and a cancel that changes nothing. On the
// backends that keep document fields (the embedded engine so far).
#include <windows.h>
#include <doctest/doctest.h>

#include "RecordingEvents.h"
#include "TransferFixture.h"
#include "support/Failure.h"
#include "support/Sha256.h"

using namespace korvane::test;
using korvane::DocumentTransfer;
using korvane::Failure;
using korvane::FailureKind;
using Bytes = std::vector<std::byte>;

namespace {

const Backend& embedded() { return backends()[1]; }

const std::wstring documentColumns = L", Name text, Size integer, Modified text, SHA256 text";

std::wstring sha256Of(const Bytes& bytes) {
  korvane::Sha256 hash;
  hash.add(bytes);
  return korvane::sha256Text(hash.finish());
}

// The kind of the Failure `call` throws; none when it throws none.
template <class Call>
std::optional<FailureKind> failureKind(Call call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

bool writeWith(TransferFixture& t, const std::wstring& file, const VARIANT& id, korvane::ProgressEvents* events,
               const DocumentTransfer& documents) {
  return korvane::writeFileToDatabase(t.backend.connection, t.folder + file, 4096, t.table, L"img", L"id", id, events,
                                      documents);
}

korvane::TransferResult readWith(TransferFixture& t, const std::wstring& file, int id, korvane::ProgressEvents* events,
                                 const DocumentTransfer& documents) {
  const Variant key = Variant::integer(id);
  return korvane::readFileFromDatabase(t.backend.connection, t.folder + file, 4096, t.table, L"img", L"id", *key.get(),
                                       events, documents);
}

}  // namespace

TEST_CASE("a write fills the document fields in its transaction; a read checks the checksum and keeps the target "
          "when it differs") {
  TransferFixture t(embedded(), L"documents_fields", documentColumns);
  const Bytes content = pattern(10000, 7);
  writeFile(t.folder + L"report.pdf", content);
  t.db.insert(t.table, 1, pattern(10, 1));

  const Variant one = Variant::integer(1);
  REQUIRE(writeWith(t, L"report.pdf", *one.get(), nullptr, {}));
  CHECK(t.db.text(L"SELECT Name FROM " + t.table) == L"report.pdf");
  CHECK(t.db.number(L"SELECT Size FROM " + t.table) == 10000);
  CHECK(t.db.text(L"SELECT SHA256 FROM " + t.table) == sha256Of(content));
  const auto modified = t.db.text(L"SELECT Modified FROM " + t.table);
  REQUIRE(modified);
  CHECK(korvane::parseModifiedText(*modified).has_value());

  SUBCASE("the bytes as stored read back, with their checksum") {
    const korvane::TransferResult read = readWith(t, L"back.pdf", 1, nullptr, {});
    CHECK(read);
    CHECK(read.sha256() == sha256Of(content));
    CHECK(readFile(t.folder + L"back.pdf") == content);
  }
  SUBCASE("bytes changed behind the store's back: a mismatch, and the target as it was") {
    t.db.execute(L"UPDATE " + t.table + L" SET img = X'00112233'");
    writeFile(t.folder + L"back.pdf", pattern(5, 5));
    CHECK(failureKind([&] { readWith(t, L"back.pdf", 1, nullptr, {}); }) == FailureKind::ChecksumMismatch);
    CHECK(readFile(t.folder + L"back.pdf") == pattern(5, 5));
    CHECK(filesIn(t.folder).size() == 2);  // nothing staged is left
  }
  SUBCASE("a table without the fields is written as before") {
    TransferFixture plain(embedded(), L"documents_plain");
    writeFile(plain.folder + L"a.bin", content);
    const Variant missing = Variant::missing();
    CHECK(writeWith(plain, L"a.bin", *missing.get(), nullptr, {}));
    CHECK(plain.db.bytes(L"SELECT img FROM " + plain.table) == content);
    CHECK(plain.rows() == 1);
  }
}

TEST_CASE("a cancel with AllOrNothing changes nothing; without it the chunks before the cancel are kept") {
  TransferFixture t(embedded(), L"documents_cancel", documentColumns);
  const Bytes before = pattern(3000, 3);
  t.db.insert(t.table, 1, before);
  const Bytes content = pattern(40000, 4);
  writeFile(t.folder + L"in.bin", content);
  const Variant one = Variant::integer(1);
  const Variant missing = Variant::missing();

  const struct {
    const char* what;
    const VARIANT& id;
  } writes[] = {{"into the row by key", *one.get()}, {"into a new row", *missing.get()}};
  for (const auto& w : writes) {
    CAPTURE(w.what);
    RecordingEvents events;
    events.cancelAtEvent = 2;
    CHECK(failureKind([&] { writeWith(t, L"in.bin", w.id, &events, {{}, std::nullopt, true}); }) ==
          FailureKind::Cancelled);
    CHECK(t.rows() == 1);
    CHECK(t.stored(1) == before);
    CHECK(t.db.text(L"SELECT SHA256 FROM " + t.table) == std::nullopt);
  }

  SUBCASE("a read cancelled leaves the target as it was") {
    writeFile(t.folder + L"target.bin", pattern(7, 7));
    RecordingEvents events;
    events.cancelAtEvent = 1;
    t.db.execute(L"UPDATE " + t.table + L" SET img = zeroblob(40000)");
    CHECK(failureKind([&] { readWith(t, L"target.bin", 1, &events, {{}, std::nullopt, true}); }) ==
          FailureKind::Cancelled);
    CHECK(readFile(t.folder + L"target.bin") == pattern(7, 7));
  }
  SUBCASE("without AllOrNothing the cancelled write keeps its chunks, and its fields say what was kept") {
    RecordingEvents events;
    events.cancelAtEvent = 2;
    CHECK(writeWith(t, L"in.bin", *one.get(), &events, {}));
    const auto kept = t.stored(1);
    REQUIRE(kept);
    CHECK(kept->size() < content.size());
    CHECK(t.db.number(L"SELECT Size FROM " + t.table) == static_cast<std::int64_t>(kept->size()));
    CHECK(t.db.text(L"SELECT SHA256 FROM " + t.table) == sha256Of(*kept));
  }
}
