#include <windows.h>
#include <doctest/doctest.h>

#include "ListedRows.h"
#include "TransferFixture.h"
#include "support/Handle.h"

#include <algorithm>

using namespace korvane::test;
using korvane::Failure;
using korvane::listStoredFiles;
using korvane::StoredFile;
using korvane::StoredFiles;
using korvane::TransferResult;
using korvane::readFileFromDatabase;
using korvane::SqlKey;
using korvane::StoredFilesPage;
using korvane::StoredKind;
using korvane::writeFileToDatabase;
using Bytes = std::vector<std::byte>;
using Events = std::vector<long>;

namespace {

const Bytes oldContent = pattern(300, 99);

}  // namespace

TEST_CASE("writing: events follow the chunks and the field receives the file") {
  struct Case {
    size_t size;
    Events events;
  };
  const Case cases[] = {
      {10000, {0, 41, 82, 100, 100}},
      {8192, {0, 50, 100, 100}},
      {4096, {0, 100, 100}},  // exactly one chunk
      {0, {0, 100}},          // no chunk: the row is still added, its field empty
  };
  forEachBackend([&](const Backend& backend) {
    for (const Case& c : cases) {
      CAPTURE(c.size);
      TransferFixture t(backend, L"write_events");
      const Bytes content = pattern(c.size);
      writeFile(t.folder + L"in.bin", content);
      RecordingEvents events;
      CHECK(t.write(L"in.bin", 4096, Variant::missing(), &events));
      CHECK(events.percentages == c.events);
      CHECK(t.rows() == 1);
      CHECK(t.db.bytes(L"SELECT img FROM " + t.table) == content);
    }
  });
}

TEST_CASE("reading: events follow the chunks and the file receives the field") {
  struct Case {
    size_t size;
    Events events;
  };
  const Case cases[] = {
      {10000, {0, 41, 82, 100, 100}},
      {8192, {0, 50, 100, 100}},  // two full chunks, then an answer without bytes
      {4096, {0, 100, 100}},
      {1, {0, 100, 100}},
  };
  forEachBackend([&](const Backend& backend) {
    for (const Case& c : cases) {
      CAPTURE(c.size);
      TransferFixture t(backend, L"read_events");
      const Bytes content = pattern(c.size, 7);
      t.db.insert(t.table, 1, content);
      writeFile(t.folder + L"out.bin", oldContent);  // replaced by the read
      RecordingEvents events;
      CHECK(t.read(L"out.bin", 4096, 1, &events));
      CHECK(events.percentages == c.events);
      CHECK(readFile(t.folder + L"out.bin") == content);
      CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"out.bin"});
    }
  });
}

TEST_CASE("cancel: the chunks moved before it are kept, the closing 100 still comes") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cancel");
    const Bytes content = pattern(10000, 3);
    writeFile(t.folder + L"in.bin", content);
    const Bytes firstChunk(content.begin(), content.begin() + 4096);

    for (VARIANT_BOOL stored : {VARIANT_TRUE, VARIANT_BOOL(1)}) {
      CAPTURE(stored);
      RecordingEvents opening;
      opening.cancelAtPercent = 0;
      opening.cancelValue = stored;
      CHECK(t.write(L"in.bin", 4096, Variant::missing(), &opening));
      CHECK(opening.percentages == Events{0, 41, 100});
      CHECK(opening.cancelSeen == std::vector<VARIANT_BOOL>{VARIANT_FALSE, stored, stored});
    }
    CHECK(t.rows() == 2);
    CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE " + backend.lengthOf + L"(img) = 4096") == 2);

    t.db.insert(t.table, 5, content);
    RecordingEvents at41;
    at41.cancelAtPercent = 41;
    CHECK(t.read(L"out.bin", 4096, 5, &at41));
    CHECK(at41.percentages == Events{0, 41, 100});
    CHECK(readFile(t.folder + L"out.bin") == firstChunk);
  });
}

// Changes the file `path` from an event of the transfer that is sending it:
// appends `appended` bytes, cuts it to `cutTo` bytes, or overwrites its start.
struct FileChange {
  size_t appended = 0;
  std::optional<size_t> cutTo;
  bool overwriteStart = false;

  void apply(const std::wstring& path) const {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (appended) {
      SetFilePointer(file, 0, nullptr, FILE_END);
      const Bytes more = pattern(appended, 77);
      WriteFile(file, more.data(), DWORD(more.size()), &written, nullptr);
    }
    if (cutTo) {
      SetFilePointer(file, LONG(*cutTo), nullptr, FILE_BEGIN);
      SetEndOfFile(file);
    }
    if (overwriteStart) {
      const Bytes other(8192, std::byte{0x5a});
      WriteFile(file, other.data(), DWORD(other.size()), &written, nullptr);
    }
    CloseHandle(file);
  }
};

TEST_CASE("writing stores exactly the chunks read: a file changed during the transfer, a cancel") {
  struct Case {
    const char* what;
    size_t size;
    long bufferSize;
    long changeAtPercent;  // the event in which the file changes, the cancel is set, or both
    FileChange change;
    bool cancel;
    size_t storedSize;     // a prefix of the original, then what was appended
    Events events;
  };
  const Case cases[] = {
      {"grows after the first chunk", 10000, 4096, 41, {5000, {}, false}, false, 15000, {0, 41, 82, 100, 100}},
      {"shrinks after the first chunk", 10000, 4096, 41, {0, 6000, false}, false, 6000, {0, 41, 82, 100}},
      {"shrinks below what was read", 10000, 4096, 41, {0, 2000, false}, false, 4096, {0, 41, 100}},
      {"overwritten, then cancelled", 10000, 4096, 41, {0, {}, true}, true, 4096, {0, 41, 100}},
      // Chunks 2 and 3 read the overwritten bytes and make the size announced.
      {"overwritten after the first chunk", 10000, 4096, 41, {0, {}, true}, false, 10000, {0, 41, 82, 100, 100}},
      // 3 MiB in 4096-byte chunks reach 50% with chunk 381 (49.6%): the cancel
      // comes after a whole piece of the driver's and part of the next.
      {"cancelled half way", 3 << 20, 4096, 50, {}, true, 381 * 4096, {}},
      {"grows while read in chunks of 1 MiB", 3 << 20, 1 << 20, 33, {1 << 20, {}, false}, false, 4 << 20,
       {0, 33, 67, 100, 100}},
  };
  forEachBackend([&](const Backend& backend) {
    for (const Case& c : cases) {
      const std::string what = c.what;
      CAPTURE(what);
      TransferFixture t(backend, L"file_changes");
      const Bytes content = pattern(c.size, 5);
      const std::wstring path = t.folder + L"in.bin";
      writeFile(path, content);
      RecordingEvents events;
      events.onPercent = [&](long percent, VARIANT_BOOL* cancel) {
        if (percent != c.changeAtPercent) return;
        c.change.apply(path);
        if (c.cancel) *cancel = VARIANT_TRUE;
      };
      CHECK(t.write(L"in.bin", c.bufferSize, Variant::missing(), &events));
      if (!c.events.empty()) CHECK(events.percentages == c.events);
      Bytes expected(content.begin(), content.begin() + std::min(c.size, c.storedSize));
      if (c.change.overwriteStart && !c.cancel) std::fill(expected.begin() + 4096, expected.begin() + 8192, std::byte{0x5a});
      if (c.storedSize > c.size) {
        const Bytes appended = pattern(c.change.appended, 77);
        expected.insert(expected.end(), appended.begin(), appended.begin() + (c.storedSize - c.size));
      }
      CHECK(t.db.bytes(L"SELECT img FROM " + t.table) == expected);
    }
  });
}

TEST_CASE("a file that grows, then changes where it grew: the chunks read are stored, or the write fails") {
  forEachBackend([&](const Backend& backend) {
    // SQLite's driver takes the size announced, so the bytes beyond it are
    // read again at the end, and must not have changed since they were read.
    const bool readsAgain = backend.name == std::string("SQLite");
    TransferFixture t(backend, L"grown_then_changed");
    const Bytes content = pattern(10000, 5), grown = pattern(5000, 6), changed(5000, std::byte{0x5a});
    const std::wstring path = t.folder + L"in.bin";
    writeFile(path, content);
    const auto writeAt = [&](std::size_t offset, const Bytes& bytes) {
      const korvane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
      REQUIRE(file);
      SetFilePointer(file.get(), LONG(offset), nullptr, FILE_BEGIN);
      DWORD written = 0;
      WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
    };
    // The file grows to 15000 bytes after the first chunk; after the third,
    // which read 2288 of the new bytes, all 5000 of them change.
    RecordingEvents events;
    events.onPercent = [&](long percent, VARIANT_BOOL*) {
      if (percent == 41) writeAt(10000, grown);
      if (percent == 100 && events.percentages.size() == 4) writeAt(10000, changed);
    };
    if (readsAgain) {
      CHECK(failureOf([&] { t.write(L"in.bin", 4096, Variant::missing(), &events); }) ==
            L"The file changed during the transfer: the bytes read from it are no longer its content, so nothing "
            L"was stored");
      CHECK(t.rows() == 0);
      return;
    }
    CHECK(t.write(L"in.bin", 4096, Variant::missing(), &events));
    Bytes expected = content;
    expected.insert(expected.end(), grown.begin(), grown.begin() + 2288);
    expected.insert(expected.end(), changed.begin() + 2288, changed.end());
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table) == expected);
  });
}

TEST_CASE("an existing row: the first of equal keys receives the file; an empty file empties the field") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"existing");
    const Bytes a = pattern(100, 1), b = pattern(200, 2), c = pattern(300, 3), d = pattern(5000, 4);
    t.db.insert(t.table, 1, a);
    t.db.insert(t.table, 2, b);
    t.db.insert(t.table, 2, c);
    writeFile(t.folder + L"d.bin", d);
    writeFile(t.folder + L"empty.bin", {});

    RecordingEvents events;
    CHECK(t.write(L"d.bin", 4096, Variant::integer(2), &events));
    CHECK(events.percentages == Events{0, 82, 100, 100});
    CHECK(t.stored(2, 0) == d);
    CHECK(t.stored(2, 1) == c);
    CHECK(t.stored(1) == a);

    RecordingEvents none;
    CHECK(t.write(L"empty.bin", 4096, Variant::integer(1), &none));
    CHECK(none.percentages == Events{0, 100});
    CHECK(t.stored(1) == Bytes{});
    CHECK(t.rows() == 3);
    // A new row from an empty file holds an empty value, not Null.
    CHECK(t.write(L"empty.bin", 4096, Variant::missing(), nullptr));
    CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE id IS NULL AND img IS NOT NULL AND " +
                      backend.lengthOf + L"(img) = 0") == 1);

    // The database compares the key, read as a read reads it: the text "2"
    // is the number 2.
    CHECK(t.write(L"empty.bin", 4096, Variant::text(L"2"), nullptr));
  });
}

TEST_CASE("no matching row: a write sends nothing and changes nothing, a read keeps the target") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"no_row");
    t.db.insert(t.table, 1, oldContent);
    writeFile(t.folder + L"in.bin", pattern(5000));
    writeFile(t.folder + L"target.bin", oldContent);

    RecordingEvents writeEvents;
    CHECK_FALSE(t.write(L"in.bin", 4096, Variant::integer(9), &writeEvents));
    CHECK(writeEvents.percentages.empty());
    CHECK(t.rows() == 1);
    CHECK(t.stored(1) == oldContent);

    RecordingEvents readEvents;
    CHECK_FALSE(t.read(L"target.bin", 4096, 9, &readEvents));
    CHECK(readEvents.percentages == Events{0, 100});
    CHECK(readFile(t.folder + L"target.bin") == oldContent);
    CHECK_FALSE(t.read(L"absent.bin", 4096, 9, nullptr));
    CHECK_FALSE(readFile(t.folder + L"absent.bin"));
    std::vector<std::wstring> files = filesIn(t.folder);
    std::sort(files.begin(), files.end());
    CHECK(files == std::vector<std::wstring>{L"in.bin", L"target.bin"});

    // An empty table has no matching row either.
    t.db.execute(L"DELETE FROM " + t.table);
    CHECK_FALSE(t.write(L"in.bin", 4096, Variant::integer(1), nullptr));
  });
}

TEST_CASE("a Null field, an empty field and a text field read as false") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"null_text", L", name text");
    t.db.insert(t.table, 1, std::nullopt);
    t.db.insert(t.table, 2, Bytes{});
    t.db.execute(L"UPDATE " + t.table + L" SET name = 'some text' WHERE id = 1");
    writeFile(t.folder + L"target.bin", oldContent);

    struct Case {
      int id;
      const wchar_t* field;
    };
    for (const Case& c : {Case{1, L"img"}, Case{2, L"img"}, Case{1, L"name"}}) {
      CAPTURE(c.id);
      RecordingEvents events;
      CHECK_FALSE(t.read(L"target.bin", 4096, c.id, &events, c.field));
      CHECK(events.percentages == Events{0, 100});
      CHECK(readFile(t.folder + L"target.bin") == oldContent);
      CHECK(filesIn(t.folder).size() == 1);
    }
  });
}

TEST_CASE("a write into a text field is refused before anything changes") {
  forEachBackend([&](const Backend& backend) {
    const wchar_t* const declarations[] = {L"text", L"varchar(200)", L"char(20)", L"NATIVE CHARACTER(70)", L"CLOB"};
    for (const wchar_t* declaration : declarations) {
      const bool standard = std::wstring_view(declaration).find(L' ') == std::wstring_view::npos &&
                            std::wstring_view(declaration) != L"CLOB";
      if (!standard && !isSqlite(backend)) continue;
      CAPTURE(toAnsi(declaration));
      TransferFixture t(backend, L"text_field", std::wstring(L", doc ") + declaration);
      t.db.execute(L"INSERT INTO " + t.table + L" (id, doc) VALUES (1, 'the text')");
      writeFile(t.folder + L"in.bin", pattern(3000));
      const auto write = [&](const VARIANT& id) {
        return writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, t.table, L"doc", L"id", id,
                                   nullptr);
      };
      const std::wstring message = failureOf([&] { write(*Variant::integer(1).get()); });
      // The type as the database names it: PostgreSQL's char is bpchar.
      CHECK(message.starts_with(L"Field doc of " + t.table + L" is a text field ("));
      CHECK(message.ends_with(L"): a file written there would replace its text; give the table's binary field "
                              L"(BLOB, bytea, ...)"));
      CHECK(failureIfAny([&] { write(*Variant::missing().get()); }).has_value());
      // PostgreSQL's char(20) pads the text with spaces.
      CHECK(t.db.text(L"SELECT doc FROM " + t.table + L" WHERE id = 1").value_or(L"").starts_with(L"the text"));
      CHECK(t.rows() == 1);
    }
  });
}

TEST_CASE("SQLite: a row's value of text or a number is kept from a write, whatever the field's declared type") {
  forEachBackend([&](const Backend& backend) {
    if (!isSqlite(backend)) return;
    // SQLite keeps each value with a type of its own: a field that a read
    // finds no file in is never replaced by one.
    const wchar_t* const declarations[] = {L"",     L"BLOB",     L"VARBINARY(100)", L"INTEGER", L"NUMERIC",
                                           L"STRING", L"JSON",   L"XML",            L"UUID",    L"DATETIME"};
    struct Held {
      const wchar_t* value;  // as SQL writes it
      const char* outcome;
    };
    const Held held[] = {
        {L"'the text'", "refused: holds text"}, {L"''", "refused: holds text"},
        {L"42", "refused: holds a number"},      {L"2.5", "refused: holds a number"},
        {L"NULL", "written"},                    {L"x'0102'", "written"},
    };
    for (const wchar_t* declaration : declarations) {
      for (const Held& h : held) {
        CAPTURE(toAnsi(declaration));
        CAPTURE(toAnsi(h.value));
        TransferFixture t(backend, L"held_values", std::wstring(L", doc ") + declaration);
        t.db.execute(L"INSERT INTO " + t.table + L" (id, doc) VALUES (1, " + h.value + L")");
        const std::wstring before = t.db.text(L"SELECT quote(doc) FROM " + t.table).value_or(L"");
        writeFile(t.folder + L"in.bin", pattern(3000));
        std::string outcome;
        try {
          outcome = writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, t.table, L"doc", L"id",
                                        *Variant::integer(1).get(), nullptr)
                        ? "written"
                        : "false";
        } catch (const Failure& failure) {
          CHECK(failure.kind() == korvane::FailureKind::NotBinary);
          const std::wstring& message = failure.message();
          outcome = message.find(L" holds text, ") != std::wstring::npos       ? "refused: holds text"
                    : message.find(L" holds a number, ") != std::wstring::npos ? "refused: holds a number"
                                                                              : "refused: " + toAnsi(message);
          CHECK(t.db.text(L"SELECT quote(doc) FROM " + t.table).value_or(L"") == before);
        }
        CHECK(outcome == h.outcome);
        if (outcome == "written") CHECK(t.db.bytes(L"SELECT doc FROM " + t.table + L" WHERE id = 1") == pattern(3000));
      }
    }
  });
}

TEST_CASE("a listing gives each keyed row's key, kind and exact size in key order, a page at a time") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"listing");
    t.db.insert(t.table, 3, Bytes{});
    t.db.insert(t.table, 1, pattern(70001));
    t.db.insert(t.table, 2, std::nullopt);
    t.db.execute(L"INSERT INTO " + t.table + L" (img) VALUES (NULL)");  // no key: counted, not listed
    const auto list = [&](const VARIANT& after, long maxRows) {
      return listStoredFiles(backend.connection, t.table, L"img", L"id", after, maxRows);
    };
    const StoredFilesPage first = list(*Variant::missing().get(), 1000);
    CHECK(listed(first) == std::vector<Listed>{{std::int64_t{1}, StoredKind::File, 70001},
                                               {std::int64_t{2}, StoredKind::Null, std::nullopt},
                                               {std::int64_t{3}, StoredKind::File, 0}});
    CHECK(first.rowsWithoutKey == 1);
    const StoredFilesPage second = list(*Variant::integer(1).get(), 1);
    CHECK(listed(second) == std::vector<Listed>{{std::int64_t{2}, StoredKind::Null, std::nullopt}});
    CHECK(second.rowsWithoutKey == 0);  // counted on the first page only
    // A client's text of digits, in a field of numbers, is that number.
    CHECK(listed(list(*Variant::text(L"2").get(), 10)) == std::vector<Listed>{{std::int64_t{3}, StoredKind::File, 0}});
    CHECK(list(*Variant::integer(3).get(), 10).files.empty());
  });
}

TEST_CASE("paging: a run of equal keys never ends a page, so every keyed row is listed once, whatever MaxRows") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"listing_runs");
    // 1,500 rows whose last 505 share the key 996, and two without a key.
    // (MariaDB stops a recursion at 1000 rows: 30 times 50 of them.)
    const std::wstring row = L"a.i * 50 + b.i + 1";
    t.db.execute(L"INSERT INTO " + t.table +
                 L" (id, img) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49) "
                 L"SELECT CASE WHEN " + row + L" > 995 THEN 996 ELSE " + row + L" END, NULL FROM n a, n b WHERE a.i < 30");
    t.db.execute(L"INSERT INTO " + t.table + L" (img) VALUES (NULL)");
    t.db.execute(L"INSERT INTO " + t.table + L" (img) VALUES (NULL)");
    for (const long maxRows : {1000L, 998L, 100L}) {
      CAPTURE(maxRows);
      std::vector<std::int64_t> keys;
      std::vector<std::size_t> pageSizes;
      Variant after = Variant::missing();
      for (int pages = 0; pages < 100; ++pages) {
        const StoredFilesPage page = listStoredFiles(backend.connection, t.table, L"img", L"id", *after.get(), maxRows);
        CHECK(page.rowsWithoutKey == (pages == 0 ? 2 : 0));
        pageSizes.push_back(page.files.size());
        for (const StoredFile& file : page.files) keys.push_back(std::get<std::int64_t>(file.key));
        if (page.files.size() < static_cast<std::size_t>(maxRows)) break;
        after = Variant::integer(static_cast<long>(keys.back()));
      }
      CHECK(keys.size() == 1500);
      CHECK(std::is_sorted(keys.begin(), keys.end()));
      CHECK(std::count(keys.begin(), keys.end(), 996) == 505);
      CHECK(std::adjacent_find(keys.begin(), keys.end(), [](auto a, auto b) { return a == b && a != 996; }) ==
            keys.end());
      // The page that reaches the run holds all of it.
      const std::vector<std::size_t> expected =
          maxRows == 100 ? std::vector<std::size_t>{100, 100, 100, 100, 100, 100, 100, 100, 100, 600, 0}
                         : std::vector<std::size_t>{1500, 0};
      CHECK(pageSizes == expected);
    }
  });
}

TEST_CASE("paging on text keys: the key a page ends with, as the listing gives it, starts the next") {
  forEachBackend([&](const Backend& backend) {
    // MariaDB compares texts without regard to case (its default
    // collation): there 'a' and 'A' are one key, and a run.
    TransferFixture t(backend, L"listing_text_keys",
                      std::wstring(L", name varchar(20)") + (backend.name == std::string("MariaDB")
                                                                  ? L" CHARACTER SET utf8mb4"
                                                                  : L""));
    // As SQL writes them: apostrophes doubled.
    const std::vector<std::wstring> names = {L"0999", L"1000", L"10",  L"it''s", L"''quoted''",
                                             L"a",    L"A",    L"b\tc", L"0999"};
    for (const std::wstring& name : names) {
      t.db.execute(L"INSERT INTO " + t.table + L" (id, name) VALUES (1, '" + name + L"')");
    }
    std::vector<std::wstring> keys;
    Variant after = Variant::missing();
    for (int pages = 0; pages < 20; ++pages) {
      const StoredFilesPage page = listStoredFiles(backend.connection, t.table, L"img", L"name", *after.get(), 1);
      for (const StoredFile& file : page.files) keys.push_back(std::get<std::wstring>(file.key));
      if (page.files.empty()) break;
      after = Variant::text(keys.back());
    }
    std::vector<std::wstring> expected = {L"0999", L"1000", L"10", L"it's", L"'quoted'", L"a", L"A", L"b\tc", L"0999"};
    std::sort(keys.begin(), keys.end());
    std::sort(expected.begin(), expected.end());
    CHECK(keys == expected);
  });
}

TEST_CASE("what a listed field holds: files and texts by their bytes, numbers by their digits, Null, each marked") {
  forEachBackend([&](const Backend& backend) {
    const bool mariadb = backend.name == std::string("MariaDB");
    TransferFixture t(backend, L"listing_kinds",
                      std::wstring(L", doc ") + (mariadb ? L"text CHARACTER SET utf8mb4" : L"text") +
                          L", num integer");
    t.db.insert(t.table, 1, pattern(3));
    t.db.insert(t.table, 2, std::nullopt);
    t.db.insert(t.table, 3, Bytes{});
    // Eight characters, thirteen bytes in UTF-8.
    t.db.execute(L"UPDATE " + t.table + L" SET doc = 'h\u00E9llo \u65E5\u672C', num = 12345 WHERE id = 1");
    t.db.execute(L"UPDATE " + t.table + L" SET doc = '', num = 0 WHERE id = 3");
    const auto list = [&](const wchar_t* field) {
      return listed(listStoredFiles(backend.connection, t.table, field, L"id", *Variant::missing().get(), 10));
    };
    const auto row = [](std::int64_t key, StoredKind kind, std::optional<std::int64_t> bytes) {
      return Listed{key, kind, bytes};
    };
    CHECK(list(L"img") == std::vector<Listed>{row(1, StoredKind::File, 3), row(2, StoredKind::Null, std::nullopt),
                                              row(3, StoredKind::File, 0)});
    CHECK(list(L"doc") == std::vector<Listed>{row(1, StoredKind::Text, 13), row(2, StoredKind::Null, std::nullopt),
                                              row(3, StoredKind::Text, 0)});
    CHECK(list(L"num") == std::vector<Listed>{row(1, StoredKind::Number, 5), row(2, StoredKind::Null, std::nullopt),
                                              row(3, StoredKind::Number, 1)});
    if (!isSqlite(backend)) return;
    // In SQLite a value has its own type, whatever the field declares.
    t.db.execute(L"UPDATE " + t.table + L" SET img = doc WHERE id = 1");
    t.db.execute(L"UPDATE " + t.table + L" SET img = 2.5 WHERE id = 2");
    t.db.execute(L"UPDATE " + t.table + L" SET img = 42 WHERE id = 3");
    CHECK(list(L"img") == std::vector<Listed>{row(1, StoredKind::Text, 13), row(2, StoredKind::Number, 3),
                                              row(3, StoredKind::Number, 2)});
  });
}

TEST_CASE("a listing of PostgreSQL large objects gives each object's size, and a missing object on its row") {
  const Backend& backend = postgres();
  Database db(backend);
  const std::wstring table = tableName(L"listing_lo");
  db.execute(L"DROP TABLE IF EXISTS " + table);
  db.execute(L"CREATE TABLE " + table + L" (id integer PRIMARY KEY, img oid)");
  db.execute(L"INSERT INTO " + table + L" VALUES (1, lo_from_bytea(0, decode(repeat('ab', 3000), 'hex'))), (2, NULL), "
             L"(3, lo_from_bytea(0, '\\x00')), (4, lo_from_bytea(0, ''))");
  db.execute(L"SELECT lo_unlink(img) FROM " + table + L" WHERE id = 3");
  const StoredFilesPage page =
      listStoredFiles(backend.connection, table, L"img", L"id", *Variant::missing().get(), 10);
  CHECK(listed(page) == std::vector<Listed>{{std::int64_t{1}, StoredKind::File, 3000},
                                            {std::int64_t{2}, StoredKind::Null, std::nullopt},
                                            {std::int64_t{3}, StoredKind::MissingObject, -1},
                                            {std::int64_t{4}, StoredKind::File, 0}});
  db.execute(L"SELECT lo_unlink(img) FROM " + table + L" WHERE id <> 3 AND img IS NOT NULL");
  db.execute(L"DROP TABLE " + table);
}

TEST_CASE("PostgreSQL: a new row's key is what its INSERT returns of the key field, named as the server takes it") {
  const Backend& backend = postgres();
  Database db(backend);
  const std::wstring table = tableName(L"new_row_key");
  db.execute(L"DROP TABLE IF EXISTS " + table);
  db.execute(L"CREATE TABLE " + table +
             L" (\"FileNo\" serial PRIMARY KEY, rid serial, tag text DEFAULT 'new', plain integer, img bytea)");
  db.execute(L"SELECT setval(pg_get_serial_sequence('" + table + L"', 'rid'), 40)");
  const std::wstring folder = scratchFolder(L"new_row_key");
  struct Case {
    const wchar_t* keyField;
    std::optional<korvane::SqlKey> key;  // none: the row has no such key
    std::size_t bytes;
  };
  // Each write adds a row: FileNo counts 1, 2, ..., rid 41, 42, ...
  const Case cases[] = {
      {L"rid", std::int64_t{41}, 10},
      {L"RID", std::int64_t{42}, 10},  // unquoted: folded to lower case, as the server folds it
      {L"[FileNo]", std::int64_t{3}, 10},
      {L"\"FileNo\"", std::int64_t{4}, 2u << 20},  // a file staged in pieces, in a transaction
      {L"tag", std::wstring(L"new"), 10},           // a default, not a sequence
      {L"FileNo", std::nullopt, 10},  // unquoted, it is fileno, which the table does not have
      {L"plain", std::nullopt, 10},   // Null in the new row
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.keyField));
    writeFile(folder + L"in.bin", pattern(c.bytes));
    const korvane::TransferResult result = korvane::writeFileToDatabase(
        backend.connection, folder + L"in.bin", 65536, table, L"img", c.keyField, *Variant::missing().get(), nullptr);
    CHECK(result);
    CHECK(result.storedKey() == c.key);
  }
  CHECK(db.number(L"SELECT COUNT(*) FROM " + table + L" WHERE img IS NOT NULL") == 7);
  CHECK(db.number(L"SELECT octet_length(img) FROM " + table + L" WHERE \"FileNo\" = 4") == 2 << 20);
  db.execute(L"DROP TABLE " + table);
}

TEST_CASE("BufferSize: 1 to 1048576 are served, other sizes are refused before anything is touched") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"buffer_size");
    const Bytes content = pattern(3 * 1048576 + 5, 11);
    writeFile(t.folder + L"in.bin", content);
    for (long size : {4097L, 1048576L}) {
      CAPTURE(size);
      RecordingEvents events;
      CHECK(t.write(L"in.bin", size, Variant::missing(), &events));
      t.db.execute(L"UPDATE " + t.table + L" SET id = " + std::to_wstring(size) + L" WHERE id IS NULL");
      CHECK(t.read(L"out.bin", size, size, nullptr));
      CHECK(readFile(t.folder + L"out.bin") == content);
    }
    writeFile(t.folder + L"out.bin", oldContent);
    for (long size : {0L, -1L, 1048577L, 0x7fffffffL}) {
      CAPTURE(size);
      RecordingEvents events;
      CHECK(failureOf([&] { t.write(L"in.bin", size, Variant::missing(), &events); }) ==
            L"BufferSize must be between 1 and 1048576");
      CHECK(failureOf([&] { t.read(L"out.bin", size, 4097, &events); }) ==
            L"BufferSize must be between 1 and 1048576");
      CHECK(events.percentages.empty());
    }
    CHECK(t.rows() == 2);
    CHECK(readFile(t.folder + L"out.bin") == oldContent);
  });
}

TEST_CASE("names and text keys outside the code page reach their own files and rows on every backend") {
  // Through the ANSI code page, the fullwidth a reached the row 'a', the
  // Chinese key the row '??', and these file names could not be opened.
  const std::wstring fullwidthA = L"\uFF41", chinese = L"\u65E5\u672C";
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"unicode_keys", L", k varchar(20)");
    const std::wstring keys[] = {L"a", fullwidthA, chinese, L"??"};
    for (int i = 0; i < 4; ++i) {
      t.db.insert(t.table, i, oldContent);
      t.db.execute(L"UPDATE " + t.table + L" SET k = '" + keys[i] + L"' WHERE id = " + std::to_wstring(i));
    }
    std::wstring deep = t.folder + L"\u0141\u00F3d\u017A \u0391\u03B8\u03AE\u03BD\u03B1";
    CreateDirectoryW(deep.c_str(), nullptr);
    while (deep.size() < 300) {
      deep += L"\\" + std::wstring(60, L'\u65E5');
      CreateDirectoryW(deep.c_str(), nullptr);
    }
    const std::wstring source = deep + L"\\\uFF41 \u65E5.bin", target = t.folder + L"\uFF2E\uFF35\uFF2C.bin";
    const Bytes content = pattern(5000, 11), other = pattern(3000, 12);
    writeFile(source, content);
    writeFile(t.folder + L"other.bin", other);

    // A write by the fullwidth key, plain and in apostrophes, and by the Chinese one.
    const TransferResult written = writeFileToDatabase(backend.connection, source, 4096, t.table, L"img", L"k",
                                                       Variant::text(fullwidthA), nullptr);
    CHECK(written);
    if (written.storedKey()) CHECK(*written.storedKey() == SqlKey(fullwidthA));
    CHECK(writeFileToDatabase(backend.connection, t.folder + L"other.bin", 4096, t.table, L"img", L"k",
                              Variant::text(L"'" + chinese + L"'"), nullptr));
    CHECK(t.stored(0) == oldContent);
    CHECK(t.stored(1) == content);
    CHECK(t.stored(2) == other);
    CHECK(t.stored(3) == oldContent);

    // Each read reaches its own row, into a target of any name.
    const struct {
      std::wstring key;
      const Bytes& expected;
    } reads[] = {{L"'a'", oldContent}, {L"'" + fullwidthA + L"'", content}, {L"'" + chinese + L"'", other},
                 {L"'?\?'", oldContent}};
    for (const auto& read : reads) {
      CAPTURE(toAnsi(read.key));
      CHECK(readFileFromDatabase(backend.connection, target, 4096, t.table, L"img", L"k", Variant::text(read.key),
                                 nullptr));
      CHECK(readFile(target) == read.expected);
    }
    CHECK(readFileFromDatabase(backend.connection, deep + L"\\back.bin", 4096, t.table, L"img", L"k",
                               Variant::text(L"'" + fullwidthA + L"'"), nullptr));
    CHECK(readFile(deep + L"\\back.bin") == content);
  });
}

TEST_CASE("a table, its fields and its key field named outside the code page are reached by name") {
  forEachBackend([&](const Backend& backend) {
    Database db(backend);
    const std::wstring table = tableName(L"pliki_\u0141\u00F3d\u017A_\u65E5"), field = L"zawarto\u015B\u0107",
                       key = L"klucz_\u03BA";
    db.execute(L"DROP TABLE IF EXISTS " + table);
    db.execute(L"CREATE TABLE " + table + L" (" + backend.identity + key + L" integer, " + field + L" " +
               backend.blobType + L")");
    const std::wstring folder = scratchFolder(L"unicode_names");
    const Bytes content = pattern(2000, 13);
    writeFile(folder + L"in.bin", content);

    CHECK(writeFileToDatabase(backend.connection, folder + L"in.bin", 4096, table, field, key, *Variant::missing().get(),
                              nullptr));
    db.execute(L"UPDATE " + table + L" SET " + key + L" = 5");
    CHECK(readFileFromDatabase(backend.connection, folder + L"out.bin", 4096, table, field, key, Variant::integer(5),
                               nullptr));
    CHECK(readFile(folder + L"out.bin") == content);
    const StoredFiles files =
        listStoredFiles(backend.connection, table, field, key, *Variant::missing().get(), 10).files;
    REQUIRE(files.size() == 1);
    CHECK(files[0].key == SqlKey(std::int64_t{5}));
    CHECK(files[0].bytes == 2000);
  });
}

TEST_CASE("half of a character in a file name, a key or the connection string is refused and touches nothing") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"unicode_halves", L", k varchar(20)");
    t.db.insert(t.table, 1, oldContent);
    t.db.execute(L"UPDATE " + t.table + L" SET k = 'a' WHERE id = 1");
    writeFile(t.folder + L"in.bin", pattern(100));
    const std::wstring half = L"\xD800";
    const struct {
      const char* what;
      std::wstring connection, file;
      Variant key;
      std::wstring refusal;  // how the message starts
    } cases[] = {
        {"the file", backend.connection, t.folder + L"in" + half + L".bin", Variant::text(L"'a'"),
         L"FileName \"" + t.folder + L"in\uFFFD.bin\" cannot be used: its character "},
        {"a plain key", backend.connection, t.folder + L"in.bin", Variant::text(L"a" + half), L"ID \"a\uFFFD\" cannot be used"},
        {"a key in apostrophes", backend.connection, t.folder + L"in.bin", Variant::text(L"'a" + half + L"'"),
         L"ID \"'a\uFFFD'\" cannot be used"},
        {"the connection string", backend.connection + half, t.folder + L"in.bin", Variant::text(L"'a'"),
         L"The connection string cannot be used: its character "},
    };
    for (const auto& c : cases) {
      INFO(c.what);
      for (const bool writing : {true, false}) {
        CAPTURE(writing);
        const auto message = failureIfAny([&] {
          if (writing) {
            writeFileToDatabase(c.connection, c.file, 4096, t.table, L"img", L"k", c.key, nullptr);
          } else {
            readFileFromDatabase(c.connection, c.file, 4096, t.table, L"img", L"k", c.key, nullptr);
          }
        });
        REQUIRE(message);
        CAPTURE(toAnsi(*message));
        CHECK(message->starts_with(c.refusal));
        CHECK(message->find(L"U+D800, half of a surrogate pair") != std::wstring::npos);
      }
    }
    CHECK(t.rows() == 1);
    CHECK(t.stored(1) == oldContent);
    CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"in.bin"});
  });
}

TEST_CASE("injection through names or the key is refused and touches nothing") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"injection");
    t.db.insert(t.table, 1, oldContent);
    writeFile(t.folder + L"in.bin", pattern(5000));
    writeFile(t.folder + L"target.bin", oldContent);
    const std::wstring drop = t.table + L"; DROP TABLE " + t.table;
    const std::wstring img = L"img", id = L"id";

    struct Names {
      std::wstring table, image, key;
    };
    const Names names[] = {
        {drop, img, id},
        {t.table, L"img FROM " + t.table + L"; DROP TABLE " + t.table + L"; --", id},
        {t.table, img, L"id=id OR 1"},
        {t.table, L"img) VALUES (NULL); DELETE FROM " + t.table + L" --", id},
        {L"[" + t.table + L"]; DELETE FROM " + t.table, img, id},
    };
    for (const Names& n : names) {
      CAPTURE(toAnsi(n.table + L" / " + n.image + L" / " + n.key));
      const Variant one = Variant::integer(1);
      CHECK_THROWS_AS(korvane::writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, n.table,
                                                   n.image, n.key, one, nullptr),
                      Failure);
      CHECK_THROWS_AS(korvane::readFileFromDatabase(backend.connection, t.folder + L"target.bin", 4096,
                                                    n.table, n.image, n.key, one, nullptr),
                      Failure);
    }
    for (const wchar_t* key : {L"1 OR 1=1", L"1; DELETE FROM x", L"'1' OR '1'='1'", L"abc", L"'abc"}) {
      CAPTURE(toAnsi(key));
      RecordingEvents events;
      CHECK_THROWS_AS(korvane::readFileFromDatabase(backend.connection, t.folder + L"target.bin", 4096,
                                                    t.table, img, id, Variant::text(key), &events),
                      Failure);
      CHECK(events.percentages.empty());
    }
    CHECK(t.db.tableExists(t.table));
    CHECK(t.rows() == 1);
    CHECK(t.stored(1) == oldContent);
    CHECK(readFile(t.folder + L"target.bin") == oldContent);
    CHECK(filesIn(t.folder).size() == 2);

    // A quoted text key is a value: it selects nothing here, and harms nothing.
    t.db.execute(L"ALTER TABLE " + t.table + L" ADD COLUMN code text");
    t.db.execute(L"UPDATE " + t.table + L" SET code = '1'");
    CHECK_FALSE(korvane::readFileFromDatabase(backend.connection, t.folder + L"target.bin", 4096, t.table,
                                              img, L"code", Variant::text(L"'1 OR 1=1'"), nullptr));
    CHECK(readFile(t.folder + L"target.bin") == oldContent);
  });
}

TEST_CASE("a failure before the row is saved leaves the database as it was") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"rollback",
                      L" CHECK (img IS NULL OR " + backend.lengthOf + L"(img) < 1000)");
    t.db.insert(t.table, 1, oldContent);
    writeFile(t.folder + L"big.bin", pattern(5000));

    RecordingEvents events;
    CHECK_THROWS_AS(t.write(L"big.bin", 4096, Variant::integer(1), &events), Failure);  // refused at Update
    CHECK_THROWS_AS(t.write(L"big.bin", 4096, Variant::missing(), nullptr), Failure);
    CHECK(t.rows() == 1);
    CHECK(t.stored(1) == oldContent);

    const Variant id = Variant::missing();
    CHECK_THROWS_AS(korvane::writeFileToDatabase(backend.connection, t.folder + L"big.bin", 4096, t.table,
                                                 L"nosuchfield", L"id", id, nullptr),
                    Failure);
    CHECK(failureOf([&] { t.write(L"missing.bin", 4096, Variant::missing(), nullptr); }) ==
          L"File not found: " + t.folder + L"missing.bin");
    CHECK(t.rows() == 1);
  });
}

TEST_CASE("a file larger than the backend holds is refused before anything is written, naming the limit") {
  struct Limit {
    const char* backend;
    std::int64_t fileSize;      // one byte more than the field takes
    const wchar_t* named;       // what the message must name
  };
  const Limit limits[] = {
      {"SQLite", 1000000001, L"SQLITE_MAX_LENGTH"},
      {"SQLite (embedded)", 2147483648, L"2147483647"},
      {"PostgreSQL", 1073676289, L"large-object field"},
      {"MariaDB", (16 << 20) + 1, L"max_allowed_packet"},
  };
  forEachBackend([&](const Backend& backend) {
    const Limit& limit = *std::find_if(std::begin(limits), std::end(limits),
                                       [&](const Limit& l) { return l.backend == std::string(backend.name); });
    // MariaDB's limit is the server's max_allowed_packet, as a connection
    // made after it was set reads it; the test server's is lowered to its
    // default for this test.
    std::optional<MariaDbPacketLimit> packetLimit;
    if (&backend == &mariadb()) packetLimit.emplace(16 << 20);
    TransferFixture t(backend, L"limits");
    t.db.insert(t.table, 1, oldContent);
    writeSparseFile(t.folder + L"huge.bin", limit.fileSize);
    for (const bool newRow : {false, true}) {
      CAPTURE(newRow);
      try {
        t.write(L"huge.bin", 1048576, newRow ? Variant::missing() : Variant::integer(1), nullptr);
        FAIL_CHECK("the write was not refused");
      } catch (const Failure& failure) {
        CAPTURE(toAnsi(failure.message()));
        CHECK(failure.message().find(std::to_wstring(limit.fileSize)) != std::wstring::npos);
        CHECK(failure.message().find(limit.named) != std::wstring::npos);
        if (!embeddedDatabaseFile(backend.connection)) CHECK(failure.kind() == korvane::FailureKind::BadArgument);
      }
      CHECK(t.rows() == 1);
      CHECK(t.stored(1) == oldContent);
    }
    DeleteFileW((t.folder + L"huge.bin").c_str());
  });
}

TEST_CASE("a failed read leaves an existing target intact and no temporary file") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"failed_read");
    t.db.insert(t.table, 1, pattern(10000));
    writeFile(t.folder + L"target.bin", oldContent);
    const Variant one = Variant::integer(1);
    RecordingEvents events;
    CHECK_THROWS_AS(korvane::readFileFromDatabase(backend.connection, t.folder + L"target.bin", 4096,
                                                  L"no_such_table", L"img", L"id", one, &events),
                    Failure);
    CHECK(events.percentages.empty());
    CHECK(readFile(t.folder + L"target.bin") == oldContent);
    CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"target.bin"});
    CHECK_THROWS_AS(korvane::readFileFromDatabase(L"DRIVER={No such driver}", t.folder + L"target.bin",
                                                  4096, t.table, L"img", L"id", one, nullptr),
                    Failure);
    CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"target.bin"});
  });
}

TEST_CASE("Provider=MSDASQL reaches the ODBC driver") {
  const Backend& sqlite = backends().front();
  TransferFixture t(sqlite, L"provider");
  const Bytes content = pattern(777);
  writeFile(t.folder + L"in.bin", content);
  const Variant id = Variant::missing();
  CHECK(korvane::writeFileToDatabase(L"Provider=MSDASQL;" + sqlite.connection, t.folder + L"in.bin", 4096,
                                     t.table, L"img", L"id", id, nullptr));
  CHECK(t.db.bytes(L"SELECT img FROM " + t.table) == content);
}

TEST_CASE("a server's table without row identifier or primary key is not written by key") {
  forEachBackend([&](const Backend& backend) {
    if (&backend != &postgres() && &backend != &mariadb()) return;
    Database db(backend);
    const std::wstring table = tableName(L"no_identity");
    db.execute(L"DROP TABLE IF EXISTS " + table);
    db.execute(L"CREATE TABLE " + table + L" (id integer, img " + backend.blobType + L")");
    db.insert(table, 1, oldContent);
    const std::wstring folder = scratchFolder(L"no_identity");
    writeFile(folder + L"in.bin", pattern(10));
    const Variant one = Variant::integer(1);
    CHECK_THROWS_AS(korvane::writeFileToDatabase(backend.connection, folder + L"in.bin", 4096, table, L"img",
                                                 L"id", one, nullptr),
                    Failure);
    CHECK(db.bytes(L"SELECT img FROM " + table) == oldContent);
  });
}

TEST_CASE("a key column whose name carries a quote and SQL is a name, never SQL") {
  forEachBackend([&](const Backend& backend) {
    const bool sqlite = backend.name == std::string("SQLite");
    Database db(backend);
    const std::wstring table = tableName(L"hostile_key"), victim = tableName(L"victim");
    db.execute(L"DROP TABLE IF EXISTS " + table);
    db.execute(L"DROP TABLE IF EXISTS " + victim);
    db.execute(L"CREATE TABLE " + victim + L" (x integer)");
    // The database reports this as the row identifier of the table; quoted
    // as it was, it closed the quote and dropped the victim. MariaDB quotes
    // names in backquotes.
    const std::wstring quote = &backend == &mariadb() ? L"`" : L"\"";
    const std::wstring key = quote + L"k" + quote + quote + L"); DROP TABLE " + victim + L"; --" + quote;
    db.execute(L"CREATE TABLE " + table + L" (" + key + L" integer PRIMARY KEY, id integer, img " + backend.blobType +
               L")" + (sqlite ? L" WITHOUT ROWID" : L""));
    db.execute(L"INSERT INTO " + table + L" (" + key + L", id) VALUES (7, 1)");
    const std::wstring folder = scratchFolder(L"hostile_key");
    const Bytes content = pattern(5000, 13);
    writeFile(folder + L"in.bin", content);

    const Variant one = Variant::integer(1);
    CHECK(korvane::writeFileToDatabase(backend.connection, folder + L"in.bin", 4096, table, L"img", L"id", one,
                                       nullptr));
    CHECK(db.tableExists(victim));
    CHECK(db.bytes(L"SELECT img FROM " + table + L" WHERE id = 1") == content);
  });
}

TEST_CASE("a read's target is checked before the database; a device is written directly") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"read_target");
    t.db.insert(t.table, 1, pattern(10000, 12));
    writeFile(t.folder + L"victim.bin", oldContent);
    const Variant one = Variant::integer(1);

    // Refused by the file layer's own rule, before a driver is even looked
    // for; the message names the target (a zero character in it as \0).
    struct Target {
      std::wstring name, shown;
    };
    const std::wstring tooLong = t.folder + std::wstring(40000, L'x');
    for (const Target& target : {Target{t.folder + std::wstring(L"victim.bin\0junk", 15), t.folder + L"victim.bin\\0junk"},
                                 Target{tooLong, tooLong}}) {
      CHECK(failureOf([&] {
              korvane::readFileFromDatabase(L"DRIVER={No such driver}", target.name, 4096, t.table, L"img", L"id",
                                            one, nullptr);
            }) == L"Invalid filename: " + target.shown);
      CHECK(readFile(t.folder + L"victim.bin") == oldContent);
      CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"victim.bin"});
    }

    RecordingEvents events;
    CHECK(korvane::readFileFromDatabase(backend.connection, L"NUL", 4096, t.table, L"img", L"id", one, &events));
    CHECK(events.percentages == Events{0, 41, 82, 100, 100});
    CHECK(filesIn(t.folder) == std::vector<std::wstring>{L"victim.bin"});
  });
}

TEST_CASE("a SQLite database that another connection holds locked fails after one busy timeout, not two") {
  const Backend& sqlite = backends().front();
  TransferFixture t(sqlite, L"locked");
  t.db.insert(t.table, 1, oldContent);
  writeFile(t.folder + L"in.bin", pattern(5000));
  writeFile(t.folder + L"target.bin", oldContent);
  constexpr ULONGLONG timeout = 2000;
  const std::wstring connection = sqlite.connection + L";Timeout=" + std::to_wstring(timeout);

  t.db.execute(L"BEGIN EXCLUSIVE");
  for (const bool writing : {true, false}) {
    CAPTURE(writing);
    const Variant one = Variant::integer(1);
    const ULONGLONG started = GetTickCount64();
    const std::wstring message = failureOf([&] {
      if (writing) {
        korvane::writeFileToDatabase(connection, t.folder + L"in.bin", 4096, t.table, L"img", L"id", one, nullptr);
      } else {
        korvane::readFileFromDatabase(connection, t.folder + L"target.bin", 4096, t.table, L"img", L"id", one,
                                      nullptr);
      }
    });
    const ULONGLONG elapsed = GetTickCount64() - started;
    MESSAGE("locked database: failed after " << elapsed << " ms with a busy timeout of " << timeout << " ms");
    CHECK(message.find(L"database is locked") != std::wstring::npos);
    CHECK(elapsed >= timeout);
    CHECK(elapsed < timeout * 3 / 2);
  }
  t.db.execute(L"ROLLBACK");
  CHECK(t.stored(1) == oldContent);
  CHECK(readFile(t.folder + L"target.bin") == oldContent);
}
