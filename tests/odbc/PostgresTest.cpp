// What reading in slices and writing through pieces staged on the server
// must keep: a read takes one version of the field however it is stored and
// whatever is committed meanwhile, and no transfer, whatever its end,
// leaves a large object or a temporary object on the server, nor takes a
// client's table for its own. A large-object field (oid, lo) holds its file
// in a large object, which no transfer orphans and none unlinks while a row
// of any table names it; a file larger than a large object is refused
// before anything is sent. A new row added through rules that take the
// INSERT's place tells its key; a connection the server ends is named as
// lost, and the server's other refusals by their kinds.
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

using namespace korvane::test;
using korvane::Failure;
using Bytes = std::vector<std::byte>;

namespace {

// Runs `body` on the backends whose transfers go through ODBC.
template <class Body>
void forEachOdbcBackend(Body body) {
  // Calls body once for each backend forEachBackend yields, except those whose connection string
  // embeddedDatabaseFile reports a match for.
  forEachBackend([&](const Backend& backend) {
    if (!embeddedDatabaseFile(backend.connection)) body(backend);
  });
}

// Bytes that pglz compresses: a block of 256 pattern bytes, over and over.
Bytes compressible(std::size_t size) {
  const Bytes block = pattern(256, 42);
  Bytes bytes(size);
  // Byte i is block[i % 256], so the content repeats every 256 bytes; byte 300, for example, is
  // block[44].
  for (std::size_t i = 0; i < size; ++i) bytes[i] = block[i % block.size()];
  return bytes;
}

// What the server holds beside the tables: large objects and temporary
// relations, none of which a transfer may leave.
std::string leftOnServer(Database& db) {
  // Both counts cover the whole database, not just this test's table, so anything any case leaves
  // is caught. The result is empty only when both are zero; 2 objects and no temporaries give "2
  // large objects ".
  const std::int64_t objects = db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata");
  const std::int64_t temporary = db.number(L"SELECT COUNT(*) FROM pg_class WHERE relpersistence = 't'");
  std::string left;
  if (objects) left += std::to_string(objects) + " large objects ";
  if (temporary) left += std::to_string(temporary) + " temporary relations";
  return left;
}

}  // namespace

TEST_CASE("a read takes one version of the field, whatever another connection commits meanwhile") {
  forEachOdbcBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"read_version");
    // Several of PostgreSQL's slices, and an odd end.
    const Bytes before = pattern(3 * (1 << 20) + 5, 1), after = pattern(2 * (1 << 20) + 7, 2);
    t.db.insert(t.table, 1, before);
    writeFile(t.folder + L"after.bin", after);
    RecordingEvents events;
    bool written = false;
    // The write runs inside the read's progress callback, once, on the first percentage above
    // zero. At that point the read has already fetched at least one 64 KiB chunk.
    events.onPercent = [&](long percent, VARIANT_BOOL*) {
      // After the first chunk, another session replaces the field and commits.
      if (percent > 0 && !written) written = t.write(L"after.bin", 65536, Variant::integer(1), nullptr);
    };
    CHECK(t.read(L"out.bin", 65536, 1, &events));
    CHECK(written);
    // The file holds the version present when the read began. The table holds the one committed
    // during the read.
    CHECK(readFile(t.folder + L"out.bin") == before);
    CHECK(t.stored(1) == after);
  });
}

TEST_CASE("PostgreSQL: a field comes back whole however it is stored") {
  const Backend& backend = postgres();
  struct Case {
    const char* what;
    Bytes content;
    bool compressed;  // as the server stores it
  };
  const Case cases[] = {
      {"small, kept in the row", pattern(1000, 3), false},
      {"exactly two slices", pattern(2 << 20, 4), false},
      {"several slices and an odd end", pattern(3 * (1 << 20) + 5, 5), false},
      {"compressed, several slices", compressible(3 * (1 << 20) + 5), true},
      {"compressed, within one slice", compressible(300000), true},
  };
  forEachBackend([&](const Backend& b) {
    // The body runs only for the object postgres() returns, compared by address. If forEachBackend
    // never yields it, nothing here is checked.
    if (&b != &backend) return;
    TransferFixture t(backend, L"slices");
    int id = 0;
    for (const Case& c : cases) {
      CAPTURE(std::string(c.what));
      t.db.insert(t.table, ++id, c.content);
      // pg_column_compression is non-null only for a value the server compressed. This confirms
      // each case is stored as it claims before it is read back.
      CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE id = " + std::to_wstring(id) +
                        L" AND pg_column_compression(img) IS NOT NULL") == (c.compressed ? 1 : 0));
      // Each content is read with a 4 KiB buffer and a 1 MiB buffer. For example, 3145733 bytes at
      // 4096 per chunk is 768 whole chunks and one of 5 bytes.
      for (const long bufferSize : {4096L, 1048576L}) {
        CAPTURE(bufferSize);
        RecordingEvents events;
        CHECK(t.read(L"out.bin", bufferSize, id, &events));
        // The last progress report must be 100, so even the short final chunk is reported as
        // completion.
        CHECK(events.percentages.back() == 100);
        CHECK(readFile(t.folder + L"out.bin") == c.content);
      }
    }
  });
}

TEST_CASE("PostgreSQL: no transfer leaves a large object or a temporary object on the server") {
  const Backend& backend = postgres();
  forEachBackend([&](const Backend& b) {
    if (&b != &backend) return;
    // The CHECK lets row 13 hold only NULL or fewer than 1000 bytes. The 3 MiB file and the
    // 5000-byte file are therefore refused there, while its 300-byte value stays valid.
    TransferFixture t(backend, L"staging", L" CHECK (id <> 13 OR img IS NULL OR octet_length(img) < 1000)");
    const Bytes content = pattern(3 * (1 << 20) + 5, 6), old = pattern(300, 7), onePiece = pattern(5000, 8);
    writeFile(t.folder + L"in.bin", content);
    writeFile(t.folder + L"empty.bin", {});
    writeFile(t.folder + L"one.bin", onePiece);
    t.db.insert(t.table, 1, old);
    t.db.insert(t.table, 13, old);

    struct Case {
      const char* what;
      std::function<void()> transfer;
      std::function<void()> check;
    };
    // The cases run in order on one table and build on each other. Rows 1 and 13 carry over from
    // case to case. The first case leaves a row with NULL id, which "a read" renames to 2 and the
    // cancelled read reads again.
    const Case cases[] = {
        {"a new row in several pieces",
         [&] { CHECK(t.write(L"in.bin", 4096, Variant::missing(), nullptr)); },
         [&] { CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE id IS NULL") == 1); }},
        {"a row by key, in pieces of 1 MiB",
         [&] { CHECK(t.write(L"in.bin", 1048576, Variant::integer(1), nullptr)); },
         [&] { CHECK(t.stored(1) == content); }},
        {"a write cancelled half way",
         [&] {
           RecordingEvents events;
           events.cancelAtPercent = 50;
           CHECK(t.write(L"in.bin", 65536, Variant::integer(1), &events));
         },
         [&] {
           // Cancelling at 50% stops the write on a chunk boundary. What was sent is therefore a
           // whole number of 64 KiB chunks, shorter than content, and a prefix of it.
           const auto stored = t.stored(1).value_or(Bytes{});
           CHECK(stored.size() % 65536 == 0);
           CHECK(stored.size() < content.size());
           CHECK(std::equal(stored.begin(), stored.end(), content.begin()));
         }},
        {"an empty file",
         [&] { CHECK(t.write(L"empty.bin", 4096, Variant::integer(1), nullptr)); },
         [&] { CHECK(t.stored(1) == Bytes{}); }},
        {"a write the table refuses",
         [&] { CHECK_THROWS_AS(t.write(L"in.bin", 4096, Variant::integer(13), nullptr), Failure); },
         [&] { CHECK(t.stored(13) == old); }},
        {"a file of one piece, into a row by key and into a new row",
         [&] {
           CHECK(t.write(L"one.bin", 4096, Variant::integer(1), nullptr));
           // The second write adds a new row with a NULL id holding onePiece, beside the row the
           // first case added.
           CHECK(t.write(L"one.bin", 65536, Variant::missing(), nullptr));
         },
         [&] {
           CHECK(t.stored(1) == onePiece);
           // The new row is told from the first case's row by matching row 1's content. Setting
           // its id to 3 means the UPDATE ... WHERE id IS NULL in "a read" moves only the first
           // case's row.
           const std::wstring newRow = L" WHERE id IS NULL AND img = (SELECT img FROM " + t.table + L" WHERE id = 1)";
           CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + newRow) == 1);
           t.db.execute(L"UPDATE " + t.table + L" SET id = 3" + newRow);
         }},
        {"a file of one piece the table refuses",
         [&] { CHECK_THROWS_AS(t.write(L"one.bin", 65536, Variant::integer(13), nullptr), Failure); },
         [&] { CHECK(t.stored(13) == old); }},
        {"a write whose row goes meanwhile",
         [&] {
           RecordingEvents events;
           // A separate connection deletes row 13 once the transfer has started, so the write
           // finds its row gone. The check then confirms the write did not bring the row back.
           events.onFirstEvent = [&] { Database(backend).execute(L"DELETE FROM " + t.table + L" WHERE id = 13"); };
           CHECK(failureOf([&] { t.write(L"in.bin", 4096, Variant::integer(13), &events); }) ==
                 L"The row to write was changed or deleted meanwhile");
         },
         [&] { CHECK(t.db.number(L"SELECT COUNT(*) FROM " + t.table + L" WHERE id = 13") == 0); }},
        {"a read",
         [&] {
           // Gives the first case's new row, which holds the full content, a key the read can
           // name.
           t.db.execute(L"UPDATE " + t.table + L" SET id = 2 WHERE id IS NULL");
           CHECK(t.read(L"out.bin", 4096, 2, nullptr));
         },
         [&] { CHECK(readFile(t.folder + L"out.bin") == content); }},
        {"a read cancelled",
         [&] {
           RecordingEvents events;
           // Cancelling on the first event leaves only the first 4096-byte chunk in out.bin.
           events.cancelAtPercent = 0;
           CHECK(t.read(L"out.bin", 4096, 2, &events));
         },
         [&] { CHECK(readFile(t.folder + L"out.bin") == Bytes(content.begin(), content.begin() + 4096)); }},
        {"a read of a row that is not there", [&] { CHECK_FALSE(t.read(L"none.bin", 4096, 99, nullptr)); }, [] {}},
    };
    for (const Case& c : cases) {
      CAPTURE(std::string(c.what));
      c.transfer();
      c.check();
      // After every case, whether it succeeded, failed or was cancelled, no large object and no
      // temporary relation may remain.
      CHECK(leftOnServer(t.db) == "");
    }
  });
}

namespace {

// The large objects no row of `table` names, and the rows that name an
// object that is not there.
std::string orphans(Database& db, const std::wstring& table) {
  // unnamed counts every large object in the database that this table does not name, so objects of
  // other tables count too. dangling counts rows whose img names an object that no longer exists.
  const std::int64_t unnamed = db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata m WHERE NOT EXISTS "
                                         L"(SELECT 1 FROM " + table + L" WHERE img = m.oid)");
  const std::int64_t dangling = db.number(L"SELECT COUNT(*) FROM " + table + L" WHERE img IS NOT NULL AND NOT EXISTS "
                                          L"(SELECT 1 FROM pg_largeobject_metadata m WHERE m.oid = img)");
  std::string left;
  if (unnamed) left += std::to_string(unnamed) + " objects no row names ";
  if (dangling) left += std::to_string(dangling) + " rows naming no object";
  return left;
}

// Ends the connections of the database that are inside a transaction (a
// transfer's session; the test's own connections are not), as a server that
// goes away would.
void endTransfersConnections(const Backend& backend) {
  // A fresh connection runs this, and pg_backend_pid() excludes it. The LIKE pattern also matches
  // the aborted form of "idle in transaction". Connections idle outside a transaction are left
  // alone.
  Database(backend).execute(L"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                            L"AND datname = current_database() AND state LIKE 'idle in transaction%'");
}

// The kind and message of the failure `transfer` throws.
template <class Call>
std::pair<korvane::FailureKind, std::wstring> failureKindOf(Call transfer) {
  try {
    // If transfer throws Failure, its kind and message are returned. Other exception types
    // propagate to the caller.
    transfer();
  } catch (const Failure& failure) {
    return {failure.kind(), failure.message()};
  }
  // FAIL_CHECK records a failed check without stopping the test. Callers then see Unclassified
  // with an empty message.
  FAIL_CHECK("no failure");
  return {korvane::FailureKind::Unclassified, L""};
}

}  // namespace

TEST_CASE("PostgreSQL: a large-object field holds its file in one object, never orphaned") {
  // The whole test runs twice: once with an oid column and once with an lo column.
  for (const wchar_t* type : {L"oid", L"lo"}) {
    CAPTURE(toAnsi(type));
    forEachBackend([&](const Backend& b) {
      if (&b != &postgres()) return;
      Database setup(b);
      if (std::wstring(type) == L"lo") setup.execute(L"CREATE EXTENSION IF NOT EXISTS lo");
      // b is const, so the column type is set on a copy.
      Backend backend = b;
      backend.blobType = type;
      // Row 13 may only be NULL, so writing any file to it is refused.
      TransferFixture t(backend, L"large_objects", L" CHECK (id <> 13 OR img IS NULL)");
      const Bytes content = pattern(3 * (1 << 20) + 5, 8), other = pattern(70000, 9);
      writeFile(t.folder + L"in.bin", content);
      writeFile(t.folder + L"other.bin", other);
      writeFile(t.folder + L"empty.bin", {});
      // Rows 2 and 13 start NULL. Together with the row the first case adds and renames to 1, the
      // table holds three rows, which the oversize case checks.
      t.db.execute(L"INSERT INTO " + t.table + L" (id, img) VALUES (2, NULL), (13, NULL)");
      // Returns img as text, or an empty optional when the field is NULL; CHECK(object(2))
      // therefore means the field is not NULL.
      const auto object = [&](int id) {
        return t.db.text(L"SELECT img FROM " + t.table + L" WHERE id = " + std::to_wstring(id));
      };
      // REQUIRE stops the case if the read fails, so an absent row or empty field never reaches a
      // content comparison.
      const auto readBack = [&](int id) {
        REQUIRE(t.read(L"out.bin", 65536, id, nullptr));
        return readFile(t.folder + L"out.bin");
      };

      struct Case {
        const char* what;
        std::function<void()> run;
      };
      const Case cases[] = {
          {"a new row, in several pieces",
           [&] {
             CHECK(t.write(L"in.bin", 4096, Variant::missing(), nullptr));
             t.db.execute(L"UPDATE " + t.table + L" SET id = 1 WHERE id IS NULL");
             CHECK(readBack(1) == content);
           }},
          {"a Null field gets an object",
           [&] {
             CHECK(t.write(L"other.bin", 65536, Variant::integer(2), nullptr));
             CHECK(object(2));
             CHECK(readBack(2) == other);
           }},
          {"a row's file replaced: a new object, the old one unlinked",
           [&] {
             const auto before = object(1);
             CHECK(t.write(L"other.bin", 1048576, Variant::integer(1), nullptr));
             // Replacing the file gives row 1 a different oid. The orphan check after the case
             // then proves the old object was unlinked.
             CHECK(object(1) != before);
             CHECK(readBack(1) == other);
           }},
          {"a write cancelled half way keeps the chunks sent",
           [&] {
             RecordingEvents events;
             events.cancelAtPercent = 50;
             CHECK(t.write(L"in.bin", 65536, Variant::integer(1), &events));
             const Bytes stored = readBack(1).value_or(Bytes{});
             CHECK(stored.size() % 65536 == 0);
             CHECK(stored.size() < content.size());
             CHECK(std::equal(stored.begin(), stored.end(), content.begin()));
           }},
          {"an empty file: an empty object",
           [&] {
             CHECK(t.write(L"empty.bin", 4096, Variant::integer(2), nullptr));
             // An empty object has no bytes to read, so the read returns false. The row still
             // names exactly one existing object.
             CHECK_FALSE(t.read(L"out.bin", 4096, 2, nullptr));  // nothing to read
             CHECK(t.db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata m JOIN " + t.table +
                               L" ON img = m.oid WHERE id = 2") == 1);
           }},
          {"a write the table refuses leaves the old field and no new object",
           [&] {
             CHECK_THROWS_AS(t.write(L"in.bin", 4096, Variant::integer(13), nullptr), Failure);
             CHECK_FALSE(object(13));
           }},
          {"a connection lost mid-write: named so, the old object kept, no new one",
           [&] {
             const auto before = object(1);
             RecordingEvents events;
             // Fires on the first event, when the transfer's session sits inside its transaction;
             // endTransfersConnections ends that session.
             events.onFirstEvent = [&] { endTransfersConnections(backend); };
             const auto [kind, message] =
                 failureKindOf([&] { t.write(L"in.bin", 4096, Variant::integer(1), &events); });
             CHECK(kind == korvane::FailureKind::ConnectionLost);
             CHECK(message.starts_with(L"The connection to the database server was lost"));
             CHECK(object(1) == before);
           }},
          {"a file over the largest large object is refused before anything is sent",
           [&] {
             const std::int64_t largest = 4398046509056;  // 2^31 - 1 pages of 2 KiB
             // The file is one byte over the limit, 4398046509057 bytes, and sparse, so it takes
             // no real disk space. The write must fail with BadArgument and a message naming the
             // limit, both for row 1 and for a new row.
             writeSparseFile(t.folder + L"huge.bin", largest + 1);
             const auto before = object(1);
             const Variant ids[] = {Variant::integer(1), Variant::missing()};
             for (const Variant& id : ids) {
               const auto [kind, message] = failureKindOf([&] { t.write(L"huge.bin", 1048576, id, nullptr); });
               CAPTURE(toAnsi(message));
               CHECK(kind == korvane::FailureKind::BadArgument);
               CHECK(message.find(std::to_wstring(largest)) != std::wstring::npos);
             }
             CHECK(object(1) == before);
             // Neither refused write replaced row 1's object or added a row to the three rows from
             // setup and the first case.
             CHECK(t.rows() == 3);
             DeleteFileW((t.folder + L"huge.bin").c_str());
           }},
          {"a read of a Null field, of no row, and one cancelled",
           [&] {
             // A NULL field (row 13) and an absent row (99) both return false. A read cancelled at
             // 0% returns true and leaves exactly one 4096-byte chunk.
             CHECK_FALSE(t.read(L"none.bin", 4096, 13, nullptr));
             CHECK_FALSE(t.read(L"none.bin", 4096, 99, nullptr));
             RecordingEvents events;
             events.cancelAtPercent = 0;
             CHECK(t.read(L"out.bin", 4096, 1, &events));
             CHECK(readFile(t.folder + L"out.bin")->size() == 4096);
           }},
      };
      for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        c.run();
        CHECK(orphans(t.db, t.table) == "");
      }
      // The objects go with the table, so that no other test counts them.
      t.db.execute(L"SELECT lo_unlink(img) FROM " + t.table + L" WHERE img IS NOT NULL");
      t.db.execute(L"DROP TABLE " + t.table);
    });
  }
}

TEST_CASE("PostgreSQL: a read cut off by the server fails as a lost connection") {
  forEachBackend([&](const Backend& backend) {
    if (&backend != &postgres()) return;
    TransferFixture t(backend, L"cut_read");
    // 3 MiB at 64 KiB per chunk gives 48 chunks, so the session is ended after the first one.
    t.db.insert(t.table, 1, pattern(3 * (1 << 20), 10));
    RecordingEvents events;
    events.onFirstEvent = [&] { endTransfersConnections(backend); };
    const auto [kind, message] = failureKindOf([&] { t.read(L"out.bin", 65536, 1, &events); });
    CHECK(kind == korvane::FailureKind::ConnectionLost);
    CHECK(message.starts_with(L"The connection to the database server was lost"));
  });
}

TEST_CASE("PostgreSQL: a large object that a row of any other table names outlives its row's new file") {
  const Backend& backend = postgres();
  Database db(backend);
  const std::wstring table = tableName(L"lo_shared"), history = tableName(L"lo_history"),
                     view = tableName(L"lo_view"), hidden = tableName(L"lo_hidden"), role = tableName(L"lo_writer");
  // The doubled quotes sit inside a quoted identifier, so the schema name contains a space and
  // literal double quotes.
  const std::wstring schema = L"\"Odd \"\"" + tableName(L"schema") + L"\"\"\"";
  const std::wstring folder = scratchFolder(L"lo_shared");
  const Bytes first = pattern(70000, 31), second = pattern(80000, 32);
  writeFile(folder + L"first.bin", first);
  writeFile(folder + L"second.bin", second);
  db.execute(L"CREATE EXTENSION IF NOT EXISTS lo");
  // The large objects there are before, so that those the cases leave go.
  db.execute(L"CREATE TEMPORARY TABLE objects_before AS SELECT oid FROM pg_largeobject_metadata");
  // Runs before every case and once at the end, so each case starts with no table, history, hidden
  // table, schema, function or role left over.
  const auto dropAll = [&] {
    db.execute(L"DROP TABLE IF EXISTS " + table + L", " + history + L", " + hidden + L" CASCADE");
    db.execute(L"DROP SCHEMA IF EXISTS " + schema + L" CASCADE");
    db.execute(L"DROP FUNCTION IF EXISTS " + history + L"_keep()");
    // The role is dropped only if it exists. DROP OWNED BY comes first so the role's privileges
    // and owned objects no longer stand in the way of DROP ROLE.
    db.execute(L"DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role + L"') THEN "
               L"DROP OWNED BY " + role + L"; DROP ROLE " + role + L"; END IF; END $$");
    db.execute(L"SELECT lo_unlink(oid) FROM pg_largeobject_metadata WHERE oid NOT IN (SELECT oid FROM objects_before)");
  };
  // A writer that is no superuser, and may read and write the table alone.
  std::wstring limited = backend.connection;
  // The connection string must contain "Uid=korvane". Its 11 characters are replaced by "Uid="
  // followed by the role name.
  limited.replace(limited.find(L"Uid=korvane"), 11, L"Uid=" + role);

  struct Case {
    const char* what;
    std::function<void()> nameElsewhere;  // another row names the table's object
    bool limitedWriter;
    bool kept;
  };
  // nameElsewhere runs between the two writes, after row 1 holds the first file's object. kept
  // says whether that object must survive the second write.
  const Case cases[] = {
      {"a history row that an AFTER UPDATE trigger writes",
       [&] {
         db.execute(L"CREATE TABLE " + history + L" (id integer, img oid)");
         db.execute(L"CREATE FUNCTION " + history + L"_keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    L"INSERT INTO " + history + L" VALUES (OLD.id, OLD.img); RETURN NEW; END $$");
         // On every update of the table, the trigger copies the old oid into the history table.
         // The write's own UPDATE therefore creates the row that names the old object.
         db.execute(L"CREATE TRIGGER keep AFTER UPDATE ON " + table + L" FOR EACH ROW EXECUTE FUNCTION " + history +
                    L"_keep()");
       },
       false, true},
      {"a copy in a lo column of another schema, under names that need quotes",
       [&] {
         db.execute(L"CREATE SCHEMA " + schema);
         db.execute(L"CREATE TABLE " + schema + L".\"Copies\" (\"The File\" lo)");
         // Copies the oid of row 1 into a column of type lo.
         db.execute(L"INSERT INTO " + schema + L".\"Copies\" SELECT img FROM " + table);
       },
       false, true},
      {"a materialized view",
       [&] { db.execute(L"CREATE MATERIALIZED VIEW " + view + L" AS SELECT img FROM " + table); }, false, true},
      {"a table the writer may not read",
       [&] {
         // The limited writer has privileges on the table only, so it cannot read this table. The
         // object named here must survive all the same.
         db.execute(L"CREATE TABLE " + hidden + L" (img oid)");
         db.execute(L"INSERT INTO " + hidden + L" SELECT img FROM " + table);
       },
       true, true},
      {"no other row", [] {}, false, false},
      {"no other row, a writer that is no superuser", [] {}, true, false},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    dropAll();
    db.execute(L"CREATE ROLE " + role + L" LOGIN");
    // id is a plain integer with no key; the write finds its row by id = 1.
    db.execute(L"CREATE TABLE " + table + L" (rid serial PRIMARY KEY, id integer, img oid)");
    db.execute(L"INSERT INTO " + table + L" (id) VALUES (1)");
    db.execute(L"GRANT ALL ON " + table + L" TO " + role);
    const std::wstring& writer = c.limitedWriter ? limited : backend.connection;
    const auto write = [&](const wchar_t* file) {
      return korvane::writeFileToDatabase(writer, folder + file, 4096, table, L"img", L"id", Variant::integer(1),
                                          nullptr);
    };
    const auto object = [&] { return db.text(L"SELECT img FROM " + table + L" WHERE id = 1").value_or(L""); };
    const auto exists = [&](const std::wstring& oid) {
      return db.number(L"SELECT COUNT(*) FROM pg_largeobject_metadata WHERE oid = " + oid) == 1;
    };
    // REQUIRE, because every later check depends on the first write's object.
    REQUIRE(write(L"first.bin"));
    const std::wstring old = object();
    c.nameElsewhere();
    CHECK(write(L"second.bin"));
    CHECK(object() != old);
    CHECK(db.bytes(L"SELECT lo_get(img) FROM " + table + L" WHERE id = 1") == second);
    CHECK(exists(old) == c.kept);
    // A kept object must still hold the first file, not just exist.
    if (c.kept && exists(old)) CHECK(db.bytes(L"SELECT lo_get(" + old + L")") == first);
  }
  dropAll();
}

TEST_CASE("PostgreSQL: a table named as Korvane's staging table once was takes files of any size") {
  Database db(postgres());
  // Starts from a fresh table with one 10-byte row at id 1.
  db.execute(L"DROP TABLE IF EXISTS korvane_pieces");
  db.execute(L"CREATE TABLE korvane_pieces (rid serial PRIMARY KEY, id integer, img bytea)");
  db.insert(L"korvane_pieces", 1, pattern(10, 33));
  const std::wstring folder = scratchFolder(L"pg_work_tables");
  const Bytes content = pattern(3 * (1 << 20) + 5, 34);
  writeFile(folder + L"in.bin", content);
  const Variant ids[] = {Variant::integer(1), Variant::missing()};
  // Writes once into row 1 and once as a new row, both in 64 KiB pieces.
  for (const Variant& id : ids) {
    CAPTURE(id.type());
    CHECK(korvane::writeFileToDatabase(postgres().connection, folder + L"in.bin", 65536, L"korvane_pieces", L"img",
                                       L"id", id, nullptr));
  }
  CHECK(korvane::readFileFromDatabase(postgres().connection, folder + L"out.bin", 65536, L"korvane_pieces", L"img",
                                      L"id", Variant::integer(1), nullptr));
  CHECK(readFile(folder + L"out.bin") == content);
  // Two rows hold the full 3145733 bytes: row 1, its 10 bytes replaced, and the new row.
  CHECK(db.number(L"SELECT COUNT(*) FROM korvane_pieces WHERE octet_length(img) = " +
                  std::to_wstring(content.size())) == 2);
  db.execute(L"DROP TABLE korvane_pieces");
}

TEST_CASE("PostgreSQL: a new row through rules that take the INSERT's place tells its key all the same") {
  Database db(postgres());
  const std::wstring base = tableName(L"rule_base"), logged = tableName(L"rule_logged"), log = tableName(L"rule_log");
  const std::wstring updatable = tableName(L"view_updatable"), ruled = tableName(L"view_ruled");
  db.execute(L"DROP TABLE IF EXISTS " + base + L", " + logged + L", " + log + L" CASCADE");
  db.execute(L"CREATE TABLE " + base + L" (id serial PRIMARY KEY, img bytea)");
  // After setval to 100, the next serial value is 101. The expected keys 101, 102 and 103 depend
  // on the cases running in order, each inserting into base.
  db.execute(L"SELECT setval(pg_get_serial_sequence('" + base + L"', 'id'), 100)");
  db.execute(L"CREATE VIEW " + updatable + L" AS SELECT id, img FROM " + base);
  db.execute(L"CREATE VIEW " + ruled + L" AS SELECT id, img FROM " + base);
  // The DO INSTEAD rule replaces an INSERT on the view with one into base, which draws base's
  // sequence.
  db.execute(L"CREATE RULE add AS ON INSERT TO " + ruled + L" DO INSTEAD INSERT INTO " + base +
             L" (img) VALUES (NEW.img)");
  // A table whose rule also adds a row elsewhere, from a sequence of its own.
  db.execute(L"CREATE TABLE " + log + L" (n serial, note text)");
  // The log's sequence starts at 5001. A key taken from the rule's insert would therefore differ
  // from logged's own key of 1.
  db.execute(L"SELECT setval(pg_get_serial_sequence('" + log + L"', 'n'), 5000)");
  db.execute(L"CREATE TABLE " + logged + L" (id serial PRIMARY KEY, img bytea)");
  db.execute(L"CREATE RULE note AS ON INSERT TO " + logged + L" DO ALSO INSERT INTO " + log +
             L" (note) VALUES ('added')");
  const std::wstring folder = scratchFolder(L"rule_keys");
  struct Case {
    const std::wstring& target;
    std::size_t bytes;
    std::int64_t key;
    const std::wstring& holder;  // the table the row lands in
  };
  const Case cases[] = {
      {updatable, 10, 101, base},
      {ruled, 10, 102, base},
      {ruled, 2u << 20, 103, base},  // staged in pieces, in a transaction
      {logged, 10, 1, logged},       // the table's own key, not the log's
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.target));
    CAPTURE(c.bytes);
    writeFile(folder + L"in.bin", pattern(c.bytes, 35));
    const korvane::TransferResult result = korvane::writeFileToDatabase(
        postgres().connection, folder + L"in.bin", 65536, c.target, L"img", L"id", Variant::missing(), nullptr);
    CHECK(result);
    CHECK(result.storedKey() == korvane::SqlKey(c.key));
    // The row must sit under the reported key in the table named by holder, with exactly c.bytes
    // bytes.
    CHECK(db.number(L"SELECT octet_length(img) FROM " + c.holder + L" WHERE id = " + std::to_wstring(c.key)) ==
          static_cast<std::int64_t>(c.bytes));
  }
  // CASCADE also drops the two views on base.
  db.execute(L"DROP TABLE " + base + L", " + logged + L", " + log + L" CASCADE");
}

TEST_CASE("PostgreSQL: a server's refusals are told by their kinds") {
  struct Case {
    const char* what;
    const wchar_t* settings;  // what the writer's connection sets (psqlODBC's ConnSettings)
    bool rowHeld;             // another transaction holds the row
    korvane::FailureKind kind;
  };
  const Case cases[] = {
      {"a read-only session", L"SET default_transaction_read_only TO on", false,
       korvane::FailureKind::DatabaseReadOnly},
      {"a lock not granted in time", L"SET lock_timeout TO 200", true, korvane::FailureKind::DatabaseBusy},
      {"a statement over its time", L"SET statement_timeout TO 200", true, korvane::FailureKind::DatabaseBusy},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    Backend backend = postgres();
    // Only the writer's connection carries these settings. The fixture and holder use the plain
    // postgres() connection.
    backend.connection += L";ConnSettings=" + std::wstring(c.settings);
    TransferFixture t(postgres(), L"pg_refusals");
    const Bytes old = pattern(300, 36);
    t.db.insert(t.table, 1, old);
    writeFile(t.folder + L"in.bin", pattern(1000, 37));
    // When rowHeld is set, holder keeps a FOR UPDATE lock on row 1 in an open transaction. The
    // writer's update then waits until the 200 ms lock or statement timeout ends it.
    Database holder(postgres());
    if (c.rowHeld) {
      holder.execute(L"BEGIN");
      holder.execute(L"SELECT id FROM " + t.table + L" WHERE id = 1 FOR UPDATE");
    }
    const auto [kind, message] = failureKindOf([&] {
      korvane::writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, t.table, L"img", L"id",
                                   Variant::integer(1), nullptr);
    });
    CAPTURE(toAnsi(message));
    CHECK(kind == c.kind);
    // Rolling back releases the lock. Whatever the refusal, row 1 must keep its old bytes.
    if (c.rowHeld) holder.execute(L"ROLLBACK");
    CHECK(t.stored(1) == old);
  }
}
