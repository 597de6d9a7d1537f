// The transfers with document fields: what a write stores beside the bytes,
// the checksum a read compares, and a cancel that changes nothing; and the
// document store on top of them. On every backend that keeps document
// fields, PostgreSQL's large objects included.
#include <windows.h>
#include <doctest/doctest.h>

#include "RecordingEvents.h"
#include "TransferFixture.h"
#include "documents/DocumentStore.h"
#include "support/Failure.h"
#include "support/Sha256.h"

#include <variant>

using namespace korvane::test;
using korvane::DocumentTransfer;
using korvane::Failure;
using korvane::FailureKind;
using Bytes = std::vector<std::byte>;

namespace {

// A backend as the document cases use it: how its SQL spells bytes and
// reads them back from the binary field.
struct DocumentBackend {
  Backend backend;
  enum class Bytes { HexLiteral, Decode, LargeObject } spelling;

  std::wstring literal(const ::Bytes& bytes) const {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring hex;
    for (const std::byte b : bytes) {
      hex += digits[std::to_integer<int>(b) >> 4];
      hex += digits[std::to_integer<int>(b) & 15];
    }
    switch (spelling) {
      case Bytes::HexLiteral: return L"X'" + hex + L"'";
      case Bytes::Decode: return L"decode('" + hex + L"', 'hex')";
      case Bytes::LargeObject: return L"lo_from_bytea(0, decode('" + hex + L"', 'hex'))";
    }
    return {};
  }
  std::wstring image() const { return spelling == Bytes::LargeObject ? L"lo_get(img)" : L"img"; }
  bool largeObjects() const { return spelling == Bytes::LargeObject; }
};

const std::vector<DocumentBackend>& documentBackends() {
  static const std::vector<DocumentBackend> all = [] {
    const auto& b = backends();
    Backend largeObjects = postgres();
    largeObjects.name = "PostgreSQL (large objects)";
    largeObjects.blobType = L"oid";
    return std::vector<DocumentBackend>{{b[0], DocumentBackend::Bytes::HexLiteral},
                                        {b[1], DocumentBackend::Bytes::HexLiteral},
                                        {postgres(), DocumentBackend::Bytes::Decode},
                                        {largeObjects, DocumentBackend::Bytes::LargeObject},
                                        {mariadb(), DocumentBackend::Bytes::HexLiteral}};
  }();
  return all;
}

template <class Body>
void forEachDocumentBackend(Body body) {
  for (const DocumentBackend& d : documentBackends()) {
    const std::string backendName = d.backend.name;
    CAPTURE(backendName);
    try {
      body(d);
    } catch (const std::runtime_error& e) {
      FAIL_CHECK(backendName << ": " << std::string(e.what()));
    } catch (const Failure& f) {
      FAIL_CHECK(backendName << ": unexpected failure: " << toAnsi(f.message()));
    }
  }
}

const std::wstring documentColumns = L", Name varchar(400), Size bigint, Modified varchar(40), SHA256 varchar(64)";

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

// A table with the document fields on one backend.
struct DocumentFixture : TransferFixture {
  const DocumentBackend& d;

  DocumentFixture(const DocumentBackend& backend, const wchar_t* name, const std::wstring& columns = documentColumns)
      : TransferFixture(backend.backend, name, columns), d(backend) {}

  void insertRow(int id, const Bytes& bytes) {
    db.execute(L"INSERT INTO " + table + L" (id, img) VALUES (" + std::to_wstring(id) + L", " + d.literal(bytes) +
               L")");
  }
  // New bytes in the rows `where` picks, behind Korvane's back (a large
  // object replaced goes, as Korvane's own writes unlink it).
  void setBytes(const Bytes& bytes, const std::wstring& where = L"") {
    if (d.largeObjects()) db.execute(L"SELECT lo_unlink(img) FROM " + table + where);
    db.execute(L"UPDATE " + table + L" SET img = " + d.literal(bytes) + where);
  }
  std::optional<Bytes> bytesOf(int id) {
    return db.bytes(L"SELECT " + d.image() + L" FROM " + table + L" WHERE id = " + std::to_wstring(id));
  }
  std::optional<std::wstring> field(const wchar_t* name) {
    return db.text(L"SELECT " + std::wstring(name) + L" FROM " + table);
  }
  // The server's other tests count every large object: this table's go with it.
  ~DocumentFixture() {
    if (!d.largeObjects()) return;
    try {
      db.execute(L"SELECT lo_unlink(m.oid) FROM pg_largeobject_metadata m WHERE m.oid IN (SELECT img FROM " + table +
                 L")");
      db.execute(L"DROP TABLE " + table);
    } catch (const std::exception&) {
    }
  }
  // The newest large object (0 for none, or a backend without them).
  std::int64_t newestObject() {
    return d.largeObjects() ? db.number(L"SELECT COALESCE(MAX(oid::bigint), 0) FROM pg_largeobject_metadata") : 0;
  }
  // Large objects newer than `newest` that no row of the table names: what
  // a write that changed nothing would have left behind.
  std::int64_t orphansAfter(std::int64_t newest) {
    if (!d.largeObjects()) return 0;
    return db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata m WHERE m.oid::bigint > " +
                     std::to_wstring(newest) + L" AND NOT EXISTS (SELECT 1 FROM " + table + L" WHERE img = m.oid)");
  }
  // How many of the table's rows' large objects exist.
  std::int64_t objectsOfRows() {
    if (!d.largeObjects()) return 0;
    return db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata WHERE oid IN (SELECT img FROM " + table + L")");
  }

  bool write(const std::wstring& file, const VARIANT& id, korvane::ProgressEvents* events,
             const DocumentTransfer& documents) {
    return korvane::writeFileToDatabase(backend.connection, folder + file, 4096, table, L"img", L"id", id, events,
                                        documents);
  }
  korvane::TransferResult read(const std::wstring& file, int id, korvane::ProgressEvents* events,
                               const DocumentTransfer& documents) {
    const Variant key = Variant::integer(id);
    return korvane::readFileFromDatabase(backend.connection, folder + file, 4096, table, L"img", L"id", *key.get(),
                                         events, documents);
  }
};

}  // namespace

TEST_CASE("a write fills the document fields in its transaction; a read checks the checksum and keeps the target "
          "when it differs") {
  forEachDocumentBackend([](const DocumentBackend& backend) {
    DocumentFixture t(backend, L"documents_fields");
    const Bytes content = pattern(10000, 7);
    writeFile(t.folder + L"report.pdf", content);
    t.insertRow(1, pattern(10, 1));

    const Variant one = Variant::integer(1);
    REQUIRE(t.write(L"report.pdf", *one.get(), nullptr, {}));
    CHECK(t.field(L"Name") == L"report.pdf");
    CHECK(t.db.number(L"SELECT Size FROM " + t.table) == 10000);
    CHECK(t.field(L"SHA256") == sha256Of(content));
    const auto modified = t.field(L"Modified");
    REQUIRE(modified);
    CHECK(korvane::parseModifiedText(*modified).has_value());

    // The bytes as stored read back, with their checksum.
    const korvane::TransferResult read = t.read(L"back.pdf", 1, nullptr, {});
    CHECK(read);
    CHECK(read.sha256() == sha256Of(content));
    CHECK(readFile(t.folder + L"back.pdf") == content);

    // Bytes changed behind the store's back: a mismatch, and the target as it was.
    t.setBytes(pattern(4, 9));
    writeFile(t.folder + L"back.pdf", pattern(5, 5));
    CHECK(failureKind([&] { t.read(L"back.pdf", 1, nullptr, {}); }) == FailureKind::ChecksumMismatch);
    CHECK(readFile(t.folder + L"back.pdf") == pattern(5, 5));
    CHECK(filesIn(t.folder).size() == 2);  // nothing staged is left

    // A new row gets its fields too, and tells its key.
    const Variant missing = Variant::missing();
    CHECK(t.write(L"report.pdf", *missing.get(), nullptr, {}));
    CHECK(t.rows() == 2);
    CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE SHA256 = '" + sha256Of(content) + L"'") == 2);

    // A table without the fields is written as before.
    DocumentFixture plain(backend, L"documents_plain", L"");
    writeFile(plain.folder + L"a.bin", content);
    CHECK(korvane::writeFileToDatabase(plain.backend.connection, plain.folder + L"a.bin", 4096, plain.table, L"img",
                                       L"id", *missing.get(), nullptr));
    CHECK(plain.rows() == 1);
  });
}

TEST_CASE("a cancel with AllOrNothing changes nothing; without it the chunks before the cancel are kept") {
  forEachDocumentBackend([](const DocumentBackend& backend) {
    DocumentFixture t(backend, L"documents_cancel");
    const Bytes before = pattern(3000, 3);
    t.insertRow(1, before);
    const Bytes content = pattern(40000, 4);
    writeFile(t.folder + L"in.bin", content);
    const Variant one = Variant::integer(1);
    const Variant missing = Variant::missing();
    const std::int64_t newest = t.newestObject();

    const struct {
      const char* what;
      const VARIANT& id;
    } writes[] = {{"into the row by key", *one.get()}, {"into a new row", *missing.get()}};
    for (const auto& w : writes) {
      CAPTURE(w.what);
      RecordingEvents events;
      events.cancelAtEvent = 2;
      CHECK(failureKind([&] { t.write(L"in.bin", w.id, &events, {{}, std::nullopt, true}); }) ==
            FailureKind::Cancelled);
      CHECK(t.rows() == 1);
      CHECK(t.bytesOf(1) == before);
      CHECK(t.field(L"SHA256") == std::nullopt);
      CHECK(t.orphansAfter(newest) == 0);
    }

    // A read cancelled leaves the target as it was.
    REQUIRE(t.write(L"in.bin", *one.get(), nullptr, {}));
    writeFile(t.folder + L"target.bin", pattern(7, 7));
    {
      RecordingEvents events;
      events.cancelAtEvent = 1;
      CHECK(failureKind([&] { t.read(L"target.bin", 1, &events, {{}, std::nullopt, true}); }) ==
            FailureKind::Cancelled);
      CHECK(readFile(t.folder + L"target.bin") == pattern(7, 7));
    }

    // Without AllOrNothing the cancelled write keeps its chunks, and its
    // fields say what was kept.
    RecordingEvents events;
    events.cancelAtEvent = 2;
    writeFile(t.folder + L"other.bin", pattern(40000, 5));
    CHECK(t.write(L"other.bin", *one.get(), &events, {}));
    const auto kept = t.bytesOf(1);
    REQUIRE(kept);
    CHECK(kept->size() < content.size());
    CHECK(t.db.number(L"SELECT Size FROM " + t.table) == static_cast<std::int64_t>(kept->size()));
    CHECK(t.field(L"SHA256") == sha256Of(*kept));
  });
}

TEST_CASE("the document store: names checked, Update adding, replacing or leaving a file, reads by name, deletes") {
  using korvane::PutOutcome;
  forEachDocumentBackend([](const DocumentBackend& backend) {
    DocumentFixture t(backend, L"documents_store");
    korvane::DocumentStore store(backend.backend.connection, t.table, L"img", L"id", {});
    writeFile(t.folder + L"a.bin", pattern(5000, 1));
    writeFile(t.folder + L"b.bin", pattern(7000, 2));

    for (const wchar_t* bad : {L"..\\x.txt", L"dir\\..\\x.txt", L"C:\\x.txt", L"\\x.txt", L"dir\\\\x.txt", L"CON"}) {
      CAPTURE(toAnsi(bad));
      CHECK(failureKind([&] { store.put(t.folder + L"a.bin", bad, false, false, nullptr); }) ==
            FailureKind::BadArgument);
    }
    CHECK(t.rows() == 0);

    // Keys come from the table's own rows: the test gives each its id.
    const auto numberRows = [&] { t.db.execute(L"UPDATE " + t.table + L" SET id = " + t.backend.order + L" WHERE id IS NULL"); };
    CHECK(store.put(t.folder + L"a.bin", L"docs\\a.bin", true, false, nullptr).outcome == PutOutcome::Added);
    numberRows();
    CHECK(store.put(t.folder + L"a.bin", L"docs\\a.bin", true, false, nullptr).outcome == PutOutcome::Unchanged);
    CHECK(store.put(t.folder + L"b.bin", L"docs\\a.bin", true, false, nullptr).outcome == PutOutcome::Replaced);
    CHECK(store.put(t.folder + L"b.bin", L"docs\\b.bin", true, false, nullptr).outcome == PutOutcome::Added);
    numberRows();
    CHECK(t.rows() == 2);
    CHECK(t.db.text(L"SELECT SHA256 FROM " + t.table + L" WHERE Name LIKE 'docs_a.bin'") == sha256Of(pattern(7000, 2)));

    // Read back by name, with the file's time.
    const korvane::TransferResult got = store.get(L"docs\\a.bin", t.folder + L"got.bin", false, nullptr);
    CHECK(got);
    CHECK(readFile(t.folder + L"got.bin") == pattern(7000, 2));
    CHECK_FALSE(store.get(L"docs\\none.bin", t.folder + L"none.bin", false, nullptr));

    const korvane::StoredFilesPage page = store.list(*Variant::missing().get(), 10);
    REQUIRE(page.files.size() == 2);
    CHECK(page.files[0].document.name == L"docs\\a.bin");
    CHECK(page.files[0].document.size == 7000);
    CHECK(page.files[0].document.sha256 == sha256Of(pattern(7000, 2)));
    CHECK(page.files[1].document.name == L"docs\\b.bin");
    CHECK(page.files[1].document.modified.has_value());

    // A row whose bytes were changed behind the store's back fails its check.
    // (MariaDB reads a backslash in a literal as an escape: LIKE's _ stands for it.)
    const korvane::SqlKey first = page.files[0].key;
    t.setBytes(pattern(3, 3), L" WHERE Name LIKE 'docs_b.bin'");
    const Variant secondKey = Variant::integer(static_cast<int>(std::get<std::int64_t>(page.files[1].key)));
    CHECK(failureKind([&] { store.verify(*secondKey.get()); }) == FailureKind::ChecksumMismatch);

    // The rows' large objects, kept aside to see them go with their rows.
    if (backend.largeObjects()) {
      t.db.execute(L"CREATE TEMPORARY TABLE kept_objects AS SELECT img FROM " + t.table);
      CHECK(t.objectsOfRows() == 2);
    }
    CHECK(store.removeNamed(L"docs\\b.bin") == 1);
    CHECK(store.removeNamed(L"docs\\b.bin") == 0);
    const Variant firstKey = Variant::integer(static_cast<int>(std::get<std::int64_t>(first)));
    CHECK(store.remove(*firstKey.get()) == 1);
    CHECK(t.rows() == 0);
    // The deleted rows' large objects go with them.
    if (backend.largeObjects()) {
      CHECK(t.db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata WHERE oid IN (SELECT img FROM kept_objects)") ==
            0);
    }
  });
}

// The store keeps its database for all its calls: each call must find it as
// a fresh connection would, whatever the one before it did. The CHECK makes
// the embedded engine stage each value in a work table of the connection.
TEST_CASE("a store's calls share its database: a refused write, a cancel and a read started from a write's events "
          "leave the next call as it would be on a connection of its own") {
  using korvane::PutOutcome;
  forEachDocumentBackend([](const DocumentBackend& backend) {
    DocumentFixture t(backend, L"documents_kept", documentColumns + L", CHECK (Name <> 'refused.bin')");
    korvane::DocumentStore store(backend.backend.connection, t.table, L"img", L"id", {});
    const Bytes first = pattern(9000, 1), second = pattern(70000, 2), third = pattern(5000, 3);
    writeFile(t.folder + L"first.bin", first);
    writeFile(t.folder + L"second.bin", second);
    writeFile(t.folder + L"third.bin", third);
    // Keys come from the table's own rows: the test gives each its id.
    const auto numberRows = [&] { t.db.execute(L"UPDATE " + t.table + L" SET id = " + t.backend.order + L" WHERE id IS NULL"); };

    CHECK(store.put(t.folder + L"first.bin", L"first.bin", true, true, nullptr).outcome == PutOutcome::Added);
    numberRows();
    CHECK(failureKind([&] { store.put(t.folder + L"first.bin", L"refused.bin", true, true, nullptr); }).has_value());
    RecordingEvents cancelling;
    cancelling.cancelAtPercent = 0;
    CHECK(failureKind([&] { store.put(t.folder + L"second.bin", L"second.bin", true, true, &cancelling); }) ==
          FailureKind::Cancelled);
    CHECK(t.rows() == 1);

    // A read of the store from the events of its own write.
    RecordingEvents reading;
    std::optional<bool> readInEvent;
    reading.onFirstEvent = [&] {
      readInEvent = static_cast<bool>(store.get(L"first.bin", t.folder + L"in-event.bin", true, nullptr));
    };
    CHECK(store.put(t.folder + L"second.bin", L"second.bin", true, true, &reading).outcome == PutOutcome::Added);
    numberRows();
    CHECK(readInEvent == true);
    CHECK(readFile(t.folder + L"in-event.bin") == first);

    CHECK(store.put(t.folder + L"third.bin", L"first.bin", true, true, nullptr).outcome == PutOutcome::Replaced);
    for (const auto& [name, bytes] : {std::pair{L"first.bin", third}, std::pair{L"second.bin", second}}) {
      CAPTURE(toAnsi(name));
      CHECK(store.get(name, t.folder + L"out.bin", true, nullptr));
      CHECK(readFile(t.folder + L"out.bin") == bytes);
    }
    CHECK(t.rows() == 2);
    CHECK(store.removeNamed(L"second.bin") == 1);
    CHECK(store.list(*Variant::missing().get(), 10).files.size() == 1);
  });
}

// A database whose collation ignores case or accents (as MariaDB's default
// does) finds each of these names for the others: each is
// still a file of its own, replaced, read and deleted alone.
TEST_CASE("names a collation takes as equal stay files of their own") {
  using korvane::PutOutcome;
  forEachDocumentBackend([](const DocumentBackend& backend) {
    DocumentFixture t(backend, L"documents_alike");
    korvane::DocumentStore store(backend.backend.connection, t.table, L"img", L"id", {});
    const std::vector<std::wstring> names{L"r\u00e9sum\u00e9.pdf", L"resume.pdf", L"Resume.pdf", L"RESUME.pdf"};
    const auto numberRows = [&] { t.db.execute(L"UPDATE " + t.table + L" SET id = " + t.backend.order + L" WHERE id IS NULL"); };
    for (std::size_t i = 0; i < names.size(); ++i) {
      writeFile(t.folder + L"source.bin", pattern(1000 + i, static_cast<int>(i)));
      CAPTURE(toAnsi(names[i]));
      CHECK(store.put(t.folder + L"source.bin", names[i], true, true, nullptr).outcome == PutOutcome::Added);
      numberRows();
    }
    writeFile(t.folder + L"source.bin", pattern(500, 9));
    CHECK(store.put(t.folder + L"source.bin", L"resume.pdf", true, true, nullptr).outcome == PutOutcome::Replaced);
    CHECK(store.removeNamed(L"Resume.pdf") == 1);
    CHECK(t.rows() == 3);
    for (const auto& [name, bytes] : {std::pair{names[0], pattern(1000, 0)}, std::pair{names[1], pattern(500, 9)},
                                      std::pair{names[3], pattern(1003, 3)}}) {
      CAPTURE(toAnsi(name));
      CHECK(store.get(name, t.folder + L"out.bin", true, nullptr));
      CHECK(readFile(t.folder + L"out.bin") == bytes);
    }
  });
}
