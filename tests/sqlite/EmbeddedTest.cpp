// What the embedded SQLite engine (Provider=Korvane.SQLite) adds to the
// cases every backend runs: its connection string, its waiting for locks,
// the tables it serves, key values typed as through ODBC, too large a file,
// and creating a store.
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
#include "support/Handle.h"

#include <chrono>
#include <future>
#include <thread>

using namespace korvane::test;
using korvane::Failure;
using Bytes = std::vector<std::byte>;
using Events = std::vector<long>;

namespace {

// Every test in this file reaches the embedded engine through the entry at index 1 of backends(),
// so the order of that list decides what these tests run against.
const Backend& embedded() { return backends()[1]; }
// The optional is dereferenced without a check, so embedded().connection must name a database
// file.
std::wstring databaseFile() { return *embeddedDatabaseFile(embedded().connection); }

// A lock on the database held by a connection of another thread (a
// connection of the transfer's own thread is not waited for), from the
// constructor until the holder goes.
class LockHolder {
 public:
  // The thread captures held and table by reference. Both are used before held is set, and the
  // constructor does not return until then, so neither reference outlives its object. The thread
  // opens its own write connection with a zero busy timeout, so the holder never waits itself.
  explicit LockHolder(const wchar_t* lock, const std::wstring& table) {
    std::promise<void> held;
    holder_ = std::thread([&, lock] {
      korvane::sqlite::Connection connection(databaseFile(), korvane::sqlite::Connection::Access::Write,
                                             std::chrono::milliseconds(0));
      connection.execute(lock);
      // The uncommitted row 99 makes the transaction a writer. Readers beside it must not see this
      // row, and the ROLLBACK on release removes it, so later row counts see only the test's own
      // rows.
      connection.execute(L"INSERT INTO " + table + L" (id) VALUES (99)");
      // Set only after the lock statement and the insert have run, so any transfer started after
      // the constructor returns is sure to meet the lock.
      held.set_value();
      // Keeps the transaction open until the destructor sets release_.
      release_.get_future().wait();
      connection.execute(L"ROLLBACK");
    });
    held.get_future().wait();
  }
  ~LockHolder() {
    // release_ must be set before join: the thread is blocked on release_'s future, so joining
    // first would never return.
    release_.set_value();
    holder_.join();
  }

 private:
  // Declared before holder_, so the promise exists before the thread that waits on it is started.
  std::promise<void> release_;
  std::thread holder_;
};

// The content of row 1 before each transfer. Refused transfers are checked against it to show they
// left the row unchanged.
const Bytes oldContent = pattern(300, 99);

}  // namespace

TEST_CASE("the embedded engine's connection string: its three keywords, and what is wrong named") {
  TransferFixture t(embedded(), L"embedded_connection");
  t.db.insert(t.table, 1, oldContent);
  writeFile(t.folder + L"target.bin", oldContent);
  const std::wstring file = databaseFile();
  const std::wstring missing = t.folder + L"missing.db";
  // Both a read and a write with the same connection string must fail with exactly this message,
  // or both must work when it is empty.
  struct Case {
    std::wstring connection;
    std::wstring failure;  // empty: the read works
  };
  // The cases show that keywords are matched regardless of case and surrounding spaces, that a
  // quoted value and a trailing semicolon are taken, and that Timeout may run from 0 to
  // 2147483647. Near misses (DataSource, Timout) get a suggestion; other unknown keywords get the
  // keyword list. An empty Data Source is reported like an absent one.
  const Case cases[] = {
      {L"Provider=Korvane.SQLite;Data Source=" + file, L""},
      {L" provider = korvane.sqlite ; DATA SOURCE = '" + file + L"' ; timeout = 0 ;", L""},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timeout=2147483647", L""},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Mode=Read",
       L"Unknown keyword \"Mode\" in the connection string of Korvane.SQLite: it takes Provider, Data Source and Timeout"},
      {L"Provider=Korvane.SQLite;Database=" + file,
       L"Unknown keyword \"Database\" in the connection string of Korvane.SQLite: it takes Provider, Data Source and Timeout"},
      {L"Provider=Korvane.SQLite;DataSource=" + file,
       L"Unknown keyword \"DataSource\" in the connection string of Korvane.SQLite: did you mean Data Source?"},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timout=10",
       L"Unknown keyword \"Timout\" in the connection string of Korvane.SQLite: did you mean Timeout?"},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Data Source=" + file,
       L"The keyword Data Source is given twice in the connection string of Korvane.SQLite"},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timeout",
       L"The keyword Timeout has no value in the connection string of Korvane.SQLite"},
      {L"Provider=Korvane.SQLite", L"No database file is named (Data Source) in the connection string of Korvane.SQLite"},
      {L"Provider=Korvane.SQLite;Data Source=", L"No database file is named (Data Source) in the connection string of Korvane.SQLite"},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timeout=-1",
       L"Timeout must be a whole number of milliseconds from 0 to 2147483647, not \"-1\""},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timeout=2147483648",
       L"Timeout must be a whole number of milliseconds from 0 to 2147483647, not \"2147483648\""},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Timeout=1.5",
       L"Timeout must be a whole number of milliseconds from 0 to 2147483647, not \"1.5\""},
      {L"Provider=Korvane.SQLite;Data Source=" + missing, L"database file not found: " + missing},
      {L"Provider=Korvane.SQLite;Data Source=" + t.folder, L"The database file is a folder: " + t.folder},
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.connection));
    RecordingEvents events;
    const Variant one = Variant::integer(1);
    bool read = false;
    // read is assigned only if the call returns, so the next checks tie the boolean result to the
    // absence of a failure.
    const auto failure = failureIfAny([&] {
      read = korvane::readFileFromDatabase(c.connection, t.folder + L"target.bin", 4096, t.table, L"img", L"id", one,
                                           &events);
    });
    CHECK(failure.value_or(L"") == c.failure);
    CHECK(read == !failure);
    // A refused connection string must fail before any progress event is raised.
    if (failure) CHECK(events.percentages.empty());
    // The write passes a missing id and no events object. It must fail with the same message as
    // the read, so both directions check the connection string alike.
    const Variant missingId = Variant::missing();
    CHECK(failureIfAny([&] {
            korvane::writeFileToDatabase(c.connection, t.folder + L"target.bin", 4096, t.table, L"img", L"id",
                                         missingId, nullptr);
          }).value_or(L"") == c.failure);
  }
  // No transfer creates a database file.
  CHECK(GetFileAttributesW(missing.c_str()) == INVALID_FILE_ATTRIBUTES);
}

TEST_CASE("a lock that another connection holds is waited for one busy timeout in all, then named") {
  TransferFixture t(embedded(), L"embedded_locked");
  t.db.insert(t.table, 1, oldContent);
  writeFile(t.folder + L"in.bin", pattern(5000));
  writeFile(t.folder + L"target.bin", oldContent);
  // At 1500 ms the bounds below can tell a single wait apart from no wait or two waits.
  constexpr long timeout = 1500;
  const std::wstring connection = embedded().connection + L";Timeout=" + std::to_wstring(timeout);
  const std::wstring message = L"SQLite: database is locked by another connection; waited the busy timeout of " +
                               std::to_wstring(timeout) + L" ms (" + databaseFile() + L")";
  struct Case {
    const wchar_t* lock;
    bool writing;
  };
  // A write is tried against both IMMEDIATE and EXCLUSIVE holders, but a read only against
  // EXCLUSIVE. Under an IMMEDIATE transaction SQLite still lets readers read, as the end of this
  // test shows.
  for (const Case c : {Case{L"BEGIN IMMEDIATE", true}, Case{L"BEGIN EXCLUSIVE", true}, Case{L"BEGIN EXCLUSIVE", false}}) {
    CAPTURE(toAnsi(c.lock));
    CAPTURE(c.writing);
    // Constructed inside the loop, so each case's lock is released at the end of its iteration,
    // before the next holder starts.
    const LockHolder holder(c.lock, t.table);
    const Variant one = Variant::integer(1);
    const ULONGLONG started = GetTickCount64();
    const auto failure = failureIfAny([&] {
      if (c.writing) {
        korvane::writeFileToDatabase(connection, t.folder + L"in.bin", 4096, t.table, L"img", L"id", one, nullptr);
      } else {
        korvane::readFileFromDatabase(connection, t.folder + L"target.bin", 4096, t.table, L"img", L"id", one,
                                      nullptr);
      }
    });
    const ULONGLONG elapsed = GetTickCount64() - started;
    MESSAGE("failed after " << elapsed << " ms with a busy timeout of " << timeout << " ms");
    CHECK(failure == message);
    // With a timeout of 1500 ms the failure must come between 1500 and 2249 ms (1500 * 3 / 2 =
    // 2250, exclusive). The transfer must not give up early, and it must not wait a second
    // timeout.
    CHECK(elapsed >= timeout);
    CHECK(elapsed < timeout * 3 / 2);
  }
  // After all three refusals, row 1, the row count and target.bin are unchanged. Each holder's row
  // 99 was rolled back, and the failed read left target.bin as it was.
  CHECK(t.stored(1) == oldContent);
  CHECK(t.rows() == 1);
  CHECK(readFile(t.folder + L"target.bin") == oldContent);

  // A reader beside a writer that has not yet committed reads the version before it.
  const LockHolder writer(L"BEGIN IMMEDIATE", t.table);
  // The holder has inserted row 99 without committing. This read succeeds without waiting and
  // yields the committed content of row 1.
  CHECK(t.read(L"target.bin", 4096, 1, nullptr));
  CHECK(readFile(t.folder + L"target.bin") == oldContent);
}

TEST_CASE("a transfer started from an event into the database its own thread holds fails at once and says so") {
  TransferFixture t(embedded(), L"embedded_reentry");
  const Bytes one = pattern(9000, 1), two = pattern(7000, 2);
  t.db.insert(t.table, 1, one);
  t.db.insert(t.table, 2, two);
  writeFile(t.folder + L"two.bin", two);
  // The inner failure message is this prefix, then "writing" or "reading" for what the outer
  // transfer is doing, then cannotWait.
  const std::wstring lockedBy = L"SQLite: database is locked by another transfer of this thread, which is ";
  const std::wstring cannotWait = L" it: a transfer started from its events cannot wait for it to end (" +
                                  databaseFile() + L")";
  struct Case {
    const char* what;
    bool outerWrites, innerWrites;
    std::wstring innerFailure;  // empty: the inner transfer works
  };
  const Case cases[] = {
      {"a write from a write's event", true, true, lockedBy + L"writing" + cannotWait},
      {"a write from a read's event", false, true, lockedBy + L"reading" + cannotWait},
      {"a read from a write's event", true, false, L""},
  };
  // A 10 s timeout, together with the check that the inner call ends within 1000 ms, shows that
  // the inner transfer fails at once rather than waiting for a lock its own thread holds.
  const std::wstring connection = embedded().connection + L";Timeout=10000";
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    RecordingEvents outer;
    std::optional<std::wstring> innerFailure;
    ULONGLONG innerTime = 0;
    // The inner transfer runs inside the outer transfer's event handler, so it starts on the same
    // thread while the outer transfer is still under way.
    outer.onFirstEvent = [&] {
      const ULONGLONG started = GetTickCount64();
      const Variant two = Variant::integer(2);
      innerFailure = failureIfAny([&] {
        if (c.innerWrites) {
          korvane::writeFileToDatabase(connection, t.folder + L"two.bin", 4096, t.table, L"img", L"id", two, nullptr);
        } else {
          // A read nested in a write is expected to work. two-back.bin is compared with row 2
          // after the loop.
          CHECK(korvane::readFileFromDatabase(connection, t.folder + L"two-back.bin", 4096, t.table, L"img", L"id",
                                              two, nullptr));
        }
      });
      innerTime = GetTickCount64() - started;
    };
    const Variant first = Variant::integer(1);
    if (c.outerWrites) {
      writeFile(t.folder + L"one.bin", one);
      CHECK(korvane::writeFileToDatabase(connection, t.folder + L"one.bin", 4096, t.table, L"img", L"id", first,
                                         &outer));
    } else {
      CHECK(korvane::readFileFromDatabase(connection, t.folder + L"one-back.bin", 4096, t.table, L"img", L"id",
                                          first, &outer));
    }
    // An empty expected message requires innerFailure to be empty, meaning the inner call returned
    // normally.
    CHECK(innerFailure.value_or(L"") == c.innerFailure);
    CHECK(innerTime < 1000);
    // The outer events are the same whichever inner case ran. 9000 bytes in 4096-byte chunks give
    // 0, then 4096 / 9000 = 45.5 rounded to 46, then 8192 / 9000 = 91, then 100 twice.
    CHECK(outer.percentages == Events{0, 46, 91, 100, 100});
  }
  // Row 1 was rewritten with the same bytes, and row 2 keeps its content because every inner write
  // failed.
  CHECK(t.stored(1) == one);
  CHECK(t.stored(2) == two);
  CHECK(readFile(t.folder + L"two-back.bin") == two);
}

TEST_CASE("a write larger than the engine's cache holds the database exclusively before it takes the file in") {
  TransferFixture t(embedded(), L"embedded_exclusive");
  t.db.insert(t.table, 1, oldContent);
  const std::wstring writing = L"SQLite: database is locked by another transfer of this thread, which is writing it: "
                               L"a transfer started from its events cannot wait for it to end (" + databaseFile() + L")";
  struct Case {
    const char* what;
    std::size_t size;
    std::wstring innerFailure;  // of a read started from the write's event; empty: it reads the row as it was
  };
  // The engine's cache holds 2000 KiB: the database is held exclusively for
  // a value of half that or more, and readers wait for the write to end.
  const Case cases[] = {
      {"a value the cache holds: readers read beside the write", 100000, L""},
      {"a value larger than the cache: readers wait for the write", 4 << 20, writing},
  };
  // 100000 bytes stays under the half-cache threshold of 1000 KiB (1024000 bytes). 4 << 20 is
  // 4194304 bytes, more than twice the cache.
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    const Bytes content = pattern(c.size, 7);
    writeFile(t.folder + L"in.bin", content);
    // Deleted before each case, so the comparison below cannot pass on a file left by the previous
    // case.
    DeleteFileW((t.folder + L"out.bin").c_str());
    RecordingEvents events;
    // The outer optional records whether the inner read ran at all; the inner one holds its
    // failure message, if there was one.
    std::optional<std::optional<std::wstring>> inner;
    // The inner read runs on the first event after the opening 0 and is skipped on later events,
    // because inner is then set.
    events.onPercent = [&](long percentage, VARIANT_BOOL*) {
      if (percentage == 0 || inner) return;  // the opening event comes before the field is written
      inner = failureIfAny([&] { t.read(L"out.bin", 65536, 1, nullptr); });
    };
    CHECK(t.write(L"in.bin", 65536, Variant::integer(1), &events));
    REQUIRE(inner);
    CHECK(inner->value_or(L"") == c.innerFailure);
    // When the read beside the write works, it sees the row as it was committed before the write,
    // here the 300 bytes of oldContent. This check runs only in the first case, before row 1 was
    // overwritten.
    if (c.innerFailure.empty()) CHECK(readFile(t.folder + L"out.bin") == oldContent);
    CHECK(t.stored(1) == content);
  }
}

TEST_CASE("a file larger than the engine's largest value is refused before the database changes") {
  TransferFixture t(embedded(), L"embedded_too_large");
  t.db.insert(t.table, 1, oldContent);
  // 2 GiB, sparse: no disk space is used.
  const std::wstring path = t.folder + L"huge.bin";
  {
    // No sharing is allowed while the handle is open; the handle closes at the end of the block,
    // before the transfer opens the file.
    const korvane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    REQUIRE(file);
    LARGE_INTEGER size{};
    // One byte more than the largest value the engine holds (2147483647), so this is the smallest
    // size that must be refused.
    size.QuadPart = 2147483648LL;
    REQUIRE(SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
    REQUIRE(SetEndOfFile(file.get()));
  }
  const std::wstring message = L"The file is too large for the embedded engine: 2147483648 bytes, and the largest "
                               L"value it holds is 2147483647 bytes (2 GiB less one byte). A PostgreSQL large "
                               L"object (a field of type oid or lo) holds files of up to 4 TB";
  // Adding a row (missing id) and replacing row 1 must both be refused with the same message.
  for (bool newRow : {true, false}) {
    CAPTURE(newRow);
    const Variant id = newRow ? Variant::missing() : Variant::integer(1);
    RecordingEvents events;
    CHECK(failureIfAny([&] { t.write(L"huge.bin", 65536, id, &events); }) == message);
    CHECK(events.percentages.size() <= 1);  // the opening event at most
  }
  // Neither attempt added a row or touched row 1.
  CHECK(t.rows() == 1);
  CHECK(t.stored(1) == oldContent);
  DeleteFileW(path.c_str());
}

TEST_CASE("tables without row ids and views are refused by name; a column named rowid hides nothing") {
  // No fixture is used here; the three tables are set up by hand in the same database.
  Database db(embedded());
  const std::wstring folder = scratchFolder(L"embedded_tables");
  writeFile(folder + L"in.bin", pattern(5000, 3));
  const std::wstring noRowid = tableName(L"no_rowid"), view = tableName(L"files_view"),
                     shadowed = tableName(L"shadowed_rowid");
  db.execute(L"DROP TABLE IF EXISTS " + noRowid);
  db.execute(L"DROP VIEW IF EXISTS " + view);
  db.execute(L"DROP TABLE IF EXISTS " + shadowed);
  db.execute(L"CREATE TABLE " + noRowid + L" (id INTEGER PRIMARY KEY, img BLOB) WITHOUT ROWID");
  db.execute(L"INSERT INTO " + noRowid + L" (id) VALUES (1)");
  // Because the table declares its own column named rowid, the name rowid in SQL refers to that
  // column and not to SQLite's row id.
  db.execute(L"CREATE TABLE " + shadowed + L" (rowid TEXT, id INTEGER, img BLOB)");
  db.execute(L"CREATE VIEW " + view + L" AS SELECT id, img FROM " + shadowed);
  // The column rowid holds text that would name the wrong row if taken for the row id.
  db.execute(L"INSERT INTO " + shadowed + L" (rowid, id) VALUES ('2', 1), ('1', 2)");

  const Variant one = Variant::integer(1);
  // Each refused table is tried in both directions, with the same message whichever direction is
  // used.
  for (const bool writing : {true, false}) {
    CAPTURE(writing);
    struct Case {
      std::wstring table, message;
    };
    for (const Case& c : {Case{noRowid, L"Table " + noRowid + L" has no row ids (WITHOUT ROWID): the embedded engine "
                                                             L"streams values only into tables with row ids"},
                          Case{view, L"Table " + view + L" is not a table of the database (a view, say): the "
                                                       L"embedded engine reads and writes the fields of tables"}}) {
      CHECK(failureIfAny([&] {
              if (writing) {
                korvane::writeFileToDatabase(embedded().connection, folder + L"in.bin", 4096, c.table, L"img", L"id",
                                             one, nullptr);
              } else {
                korvane::readFileFromDatabase(embedded().connection, folder + L"out.bin", 4096, c.table, L"img",
                                              L"id", one, nullptr);
              }
            }) == c.message);
    }
  }
  // The write keyed by id = 1 must reach the row whose id is 1, even though that row's rowid
  // column holds '2'.
  CHECK(korvane::writeFileToDatabase(embedded().connection, folder + L"in.bin", 4096, shadowed, L"img", L"id", one,
                                     nullptr));
  CHECK(db.bytes(L"SELECT img FROM " + shadowed + L" WHERE id = 1") == pattern(5000, 3));
  // The field of the row with id 2 must have been left without a value.
  CHECK_FALSE(db.bytes(L"SELECT img FROM " + shadowed + L" WHERE id = 2"));
  CHECK(korvane::readFileFromDatabase(embedded().connection, folder + L"out.bin", 4096, shadowed, L"img", L"id", one,
                                      nullptr));
  CHECK(readFile(folder + L"out.bin") == pattern(5000, 3));
}

TEST_CASE("a client's table named like the engine's own temporary table is written and read as any other") {
  // A CHECK on the field sends the write through a staged value, in a
  // temporary table made beside the client's.
  const std::wstring name = L"korvane_staged";
  Database db(embedded());
  db.execute(L"DROP TABLE IF EXISTS " + name);
  // length(img) >= 0 is never false, so the constraint rejects no row; it only needs to be
  // present.
  db.execute(L"CREATE TABLE " + name + L" (id integer, img BLOB CHECK (length(img) >= 0))");
  db.insert(name, 1, oldContent);
  const std::wstring folder = scratchFolder(L"embedded_work_tables");
  writeFile(folder + L"in.bin", pattern(200000, 7));
  // The first pass replaces row 1, and the missing id then adds a second row, which gives the
  // count of 2 below.
  for (const Variant& id : {Variant::integer(1), Variant::missing()}) {
    CHECK(korvane::writeFileToDatabase(embedded().connection, folder + L"in.bin", 65536, name, L"img", L"id", *id.get(),
                                       nullptr));
  }
  CHECK(db.number(L"SELECT COUNT(*) FROM " + name) == 2);
  // Only row 1 is looked up by id, because the added row's id is not fixed by this test.
  CHECK(db.bytes(L"SELECT img FROM " + name + L" WHERE id = 1") == pattern(200000, 7));
  CHECK(korvane::readFileFromDatabase(embedded().connection, folder + L"out.bin", 65536, name, L"img", L"id",
                                      *Variant::integer(1).get(), nullptr));
  CHECK(readFile(folder + L"out.bin") == pattern(200000, 7));
}

TEST_CASE("creating a store: the database file and the table when missing, what is there kept") {
  const std::wstring folder = scratchFolder(L"embedded_store");
  const std::wstring file = folder + L"store.db";
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + file;
  const Bytes content = pattern(70000, 8);
  writeFile(folder + L"in.bin", content);

  korvane::createStore(connection, L"Files", L"Data", L"Id");
  // createStore made the database file, which did not exist before.
  CHECK(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
  Database made({"SQLite (embedded)", connection, L"BLOB", L"length", L"", L"rowid"});
  // 65536 matches the DEFAULT_PAGE_SIZE compile option checked in EngineTest.cpp.
  CHECK(made.number(L"PRAGMA page_size") == 65536);
  // A file found by its name is found through an index, not by reading every row.
  CHECK(made.text(L"SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Files'") ==
        L"CREATE INDEX \"Files_Name\" ON Files (Name)");
  const Variant newRow = Variant::missing(), first = Variant::integer(1);
  // The first row written into the new table is read back below as id 1.
  CHECK(korvane::writeFileToDatabase(connection, folder + L"in.bin", 4096, L"Files", L"Data", L"Id", newRow, nullptr));
  // Again: the table is there, and its rows stay.
  korvane::createStore(connection, L"Files", L"Data", L"Id");
  // The read after the second createStore shows that the earlier row was kept.
  CHECK(korvane::readFileFromDatabase(connection, folder + L"out.bin", 4096, L"Files", L"Data", L"Id", first, nullptr));
  CHECK(readFile(folder + L"out.bin") == content);
  // A second table in the same file, with the key field's default name.
  korvane::createStore(connection, L"Photos", L"Image", L"ID");
  CHECK(korvane::writeFileToDatabase(connection, folder + L"in.bin", 65536, L"Photos", L"Image", L"ID", newRow,
                                     nullptr));

  struct Case {
    std::wstring connection, table, image, id, message;
  };
  const std::wstring noFolder = folder + L"no folder\\store.db";
  // The column lists in these messages show the fields createStore gave the table: Id, Name, Size,
  // Modified, SHA256 and Data.
  const Case refused[] = {
      {connection, L"Files", L"Picture", L"Id",
       L"SQLite: no such column: Picture (" + file + L"); the table's fields are Id, Name, Size, Modified, SHA256, Data"},
      {connection, L"Files", L"Data", L"Key",
       L"SQLite: no such column: Key (" + file + L"); the table's fields are Id, Name, Size, Modified, SHA256, Data"},
      {connection, L"Files; DROP TABLE Files", L"Data", L"Id", L""},
      {L"Provider=Korvane.SQLite;Data Source=" + noFolder, L"Files", L"Data", L"Id",
       L"The folder of the database file does not exist: " + folder + L"no folder\\"},
      {L"Provider=Korvane.SQLite;Data Source=" + file + L";Mode=Read", L"Files", L"Data", L"Id",
       L"Unknown keyword \"Mode\" in the connection string of Korvane.SQLite: it takes Provider, Data Source and Timeout"},
      {backends()[0].connection, L"Files", L"Data", L"Id",
       L"A store is created in the embedded engine only (Provider=Korvane.SQLite;Data Source=<file>), and this "
       L"connection string names an ODBC driver or data source: create the table of another database with that "
       L"database's own tools"},
      {L"Provider=Korvane.SQlite3;Data Source=" + file, L"Files", L"Data", L"Id",
       L"A store is created in the embedded engine only (Provider=Korvane.SQLite;Data Source=<file>), and this "
       L"connection string names the provider \"Korvane.SQlite3\": did you mean Provider=Korvane.SQLite?"},
      {L"Provider=SQLOLEDB;Data Source=x", L"Files", L"Data", L"Id",
       L"A store is created in the embedded engine only (Provider=Korvane.SQLite;Data Source=<file>), and this "
       L"connection string names the provider \"SQLOLEDB\": create the table of another database with that "
       L"database's own tools"},
  };
  // Every case must fail. Where the message is empty, only the failure is checked, not its
  // wording.
  for (const Case& c : refused) {
    CAPTURE(toAnsi(c.connection + L" " + c.table + L" " + c.image + L" " + c.id));
    const auto failure = failureIfAny([&] { korvane::createStore(c.connection, c.table, c.image, c.id); });
    REQUIRE(failure);
    if (!c.message.empty()) CHECK(*failure == c.message);
  }
  // The refused call created neither the missing folder nor the file in it.
  CHECK(GetFileAttributesW(noFolder.c_str()) == INVALID_FILE_ATTRIBUTES);
  // After all the refusals, the Files table still holds the row written first.
  CHECK(korvane::readFileFromDatabase(connection, folder + L"out.bin", 4096, L"Files", L"Data", L"Id", first, nullptr));
  CHECK(readFile(folder + L"out.bin") == content);
}
