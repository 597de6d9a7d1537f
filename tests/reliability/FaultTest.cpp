// Faults outside Korvane: a PostgreSQL server stopped by its process id in
// the middle of a write and of a read, a disk that fills during a read and
// under a database, files and databases that others hold locked, and the
// embedded engine's database files gone wrong (missing, not a database,
// truncated, read-only). Each ends with false and the reason, the row and the
// target as they were, and the next call working.
#include <winsock2.h>
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "InOutFileDBClient.h"
#include "ObjectWithSink.h"
#include "EventSink.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "UnixSide.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Handle.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::UniqueHandle;
using Bytes = std::vector<std::byte>;

namespace {

// Paths under KORVANE_FAULT_FOLDER, joined with a forward slash and passed through windowsPath.
std::wstring faultPath(const std::string& below) { return windowsPath(std::string(KORVANE_FAULT_FOLDER) + "/" + below); }

// The suite's own PostgreSQL server (fault-postgres), which a case stops in
// the middle of a transfer and starts again afterwards.
class FaultServer {
 public:
  // The connection string is read from postgres/connection. The port is the number after "Port=",
  // which stoi reads up to the first non-digit, so ";Port=5433;" gives 5433. Without "Port=", the
  // port stays 0 and available() is false.
  FaultServer() : connection_(fromAnsi(textOf(faultPath("postgres/connection")))) {
    const size_t at = connection_.find(L"Port=");
    if (at != std::wstring::npos) port_ = std::stoi(connection_.substr(at + 5));
  }
  bool available() const { return port_ != 0; }
  // The identity text is put before id and img when the case makes its table, giving a serial key
  // rid. octet_length is this backend's length function for bytea.
  Backend backend() const { return {"PostgreSQL", connection_, L"bytea", L"octet_length", L"rid serial PRIMARY KEY, ", L"rid"}; }

  // Stops the server the way a crash would (SIGQUIT, PostgreSQL's immediate
  // shutdown), by its process id, and waits until it is gone.
  void stop() const {
    // The pid comes from postgres/pid. An empty file fails the case before any kill is sent.
    const std::string pid = textOf(faultPath("postgres/pid"));
    REQUIRE(!pid.empty());
    startUnixProgram(L"/bin/sh -c \"kill -QUIT " + fromAnsi(pid) + L"\"");
    // Waits up to 15000 for the port to stop accepting, so the case goes on only once the server
    // is down.
    REQUIRE(eventually([&] { return !accepting(port_); }, 15000));
  }
  void resume() const {
    // The ready marker is deleted first, so the wait below sees only the marker the resumed server
    // writes, not one left from its last start.
    DeleteFileW(faultPath("postgres/ready").c_str());
    startUnixProgram(L"/bin/bash " + fromAnsi(KORVANE_FAULT_POSTGRES) + L" resume " +
                     fromAnsi(std::string(KORVANE_FAULT_FOLDER) + "/postgres"));
    // Waits up to 60000 for the marker; then the port must accept as well.
    REQUIRE(eventually([&] { return GetFileAttributesW(faultPath("postgres/ready").c_str()) != INVALID_FILE_ATTRIBUTES; },
                       60000));
    REQUIRE(accepting(port_));
  }

 private:
  std::wstring connection_;
  // 0 means no port was found in the connection string.
  int port_ = 0;
};

// What a PostgreSQL write could leave on the server: large objects and
// temporary relations.
const wchar_t* const stagedObjects =
    L"SELECT (SELECT COUNT(*) FROM pg_largeobject_metadata) + (SELECT COUNT(*) FROM pg_class WHERE relpersistence = 't')";

// "false with the database's message" for any false with a message.
std::string kindOf(const std::string& outcome) {
  // rfind at position 0 tests for the prefix. Any "false: " message maps to one fixed text, so the
  // expected value does not depend on the server's wording; "true" and other outcomes pass
  // unchanged.
  return outcome.rfind("false: ", 0) == 0 ? "false with the database's message" : outcome;
}

}  // namespace

TEST_CASE("a PostgreSQL server stopped in the middle of a transfer") {
  WSADATA winsock;
  // Winsock 2.2 is started before anything else in the case and released at its end.
  REQUIRE(WSAStartup(MAKEWORD(2, 2), &winsock) == 0);
  const FaultServer server;
  // A connection file without a port ends the case here, with a pointer to the server's setup.
  REQUIRE_MESSAGE(server.available(), "the fault test's PostgreSQL server did not start (see tests/reliability/fault-postgres)");
  const Backend backend = server.backend();
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring table = tableName(L"stopped"), folder = scratchFolder(L"stopped");
  // The row starts with before and the write sends after. Both are 3,000,000 bytes with different
  // second arguments, so the row shows whether the write took.
  const Bytes before = pattern(3000000, 61), after = pattern(3000000, 62), target = pattern(500, 63);
  {
    Database db(backend);
    db.execute(L"DROP TABLE IF EXISTS " + table);
    // With the identity text this makes "(rid serial PRIMARY KEY, id integer, img bytea)".
    db.execute(L"CREATE TABLE " + table + L" (" + backend.identity + L"id integer, img bytea)");
    db.insert(table, 1, before);
  }
  writeFile(folder + L"in.bin", after);
  // Opens a new connection on each call, so it still works after the server has been stopped and
  // started again.
  const auto stored = [&] { return Database(backend).bytes(L"SELECT img FROM " + table + L" WHERE id = 1"); };
  // The write stages its pieces on the server, which must keep nothing of them.
  const auto stagingLeft = [&] {
    const std::int64_t left = Database(backend).number(stagedObjects);
    // An empty string when nothing is left, so the outcome gains no text.
    return left == 0 ? std::string() : ", " + std::to_string(left) + " staging objects left";
  };

  CaseGroup group("faults: PostgreSQL stopped by its process id");
  group.row("stopped in the middle of a write",
            "false with the database's message, the row as it was, the next write works", [&] {
              // The stop is handed to outcome as a callback. resume follows at once, so the checks
              // after it can reach the server.
              std::string outcome = kindOf(object.outcome(true, backend.connection, folder + L"in.bin", table,
                                                           [&] { server.stop(); }));
              server.resume();
              // A row still equal to before shows that the failed write changed nothing.
              outcome += stored() == before ? ", the row as it was" : ", the row changed";
              outcome += stagingLeft();
              // Because of the &&, the row is read only if the second write reported true; it must
              // then hold after.
              outcome += object.outcome(true, backend.connection, folder + L"in.bin", table) == "true" &&
                                 stored() == after
                             ? ", the next write works" : ", the next write fails";
              return outcome;
            });
  // Either outcome passes: the read fails with the target untouched, or it completes with the
  // whole field.
  group.row("stopped in the middle of a read",
            "false with the database's message, the target as it was, the next read works | "
            "true, the target whole, the next read works",
            [&] {
              // The target is set to 500 bytes first. After the write row, row 1 holds after, so a
              // whole read gives after.
              writeFile(folder + L"out.bin", target);
              std::string outcome = kindOf(object.outcome(false, backend.connection, folder + L"out.bin", table,
                                                           [&] { server.stop(); }));
              server.resume();
              const auto file = readFile(folder + L"out.bin");
              // A file equal to neither the old target nor the field counts as torn.
              outcome += file == target ? ", the target as it was" : file == after ? ", the target whole" : ", the target torn";
              // The folder should hold only in.bin and out.bin; a third entry is a temporary file
              // the read left.
              if (filesIn(folder).size() != 2) outcome += ", a temporary file left";
              outcome += object.outcome(false, backend.connection, folder + L"out.bin", table) == "true" &&
                                 readFile(folder + L"out.bin") == after
                             ? ", the next read works" : ", the next read fails";
              return outcome + stagingLeft();
            });
  WSACleanup();
}

TEST_CASE("a disk that fills") {
  ServerModule module;
  ObjectWithSink object(module);
  CaseGroup group("faults: a disk that fills");
  const std::string unavailable = textOf(faultPath("disk/unavailable"));
  // A non-empty disk/unavailable file means the full disk could not be set up. Its text becomes
  // the skip reason of all three cases.
  if (!unavailable.empty()) {
    group.skip("a read onto a full disk", unavailable);
    group.skip("a write into a database on a full disk", unavailable);
    group.skip("a write into an embedded database on a full disk", unavailable);
    return;
  }
  // The trailing backslash lets file names be appended directly.
  const std::wstring full = faultPath("disk/full") + L"\\";
  const Backend& sqlite = backends().front();
  const std::wstring folder = scratchFolder(L"disk");
  // big is 2 MiB and is meant to outgrow the full disk; small is 3000 bytes and old 1000 bytes.
  const Bytes big = pattern(2 * 1024 * 1024, 71), small = pattern(3000, 72), old = pattern(1000, 73);

  group.row("a read onto a disk too small for the field",
            "false: I/O error 112: " + toAnsi(full) +
                "target.bin, the target as it was, no temporary file, the next read works",
            [&] {
              TransferFixture table(sqlite, L"disk_read");
              table.db.insert(table.table, 1, big);
              writeFile(full + L"target.bin", old);
              // The read of row 1 goes into target.bin on the full disk, where old lies.
              std::string outcome = object.outcome(false, sqlite.connection, full + L"target.bin", table.table);
              outcome += readFile(full + L"target.bin") == old ? ", the target as it was" : ", the target changed";
              // target.bin must be the only file on the full disk.
              outcome += filesIn(full).size() == 1 ? ", no temporary file" : ", a temporary file left";
              // Row 1 is replaced by small, so the next read fits on the full disk.
              table.db.execute(L"UPDATE " + table.table + L" SET img = NULL");
              table.db.execute(L"DELETE FROM " + table.table);
              table.db.insert(table.table, 1, small);
              outcome += object.outcome(false, sqlite.connection, full + L"target.bin", table.table) == "true" &&
                                 readFile(full + L"target.bin") == small
                             ? ", the next read works" : ", the next read fails";
              // The target is removed, so later cases find the full disk as before.
              DeleteFileW((full + L"target.bin").c_str());
              return outcome;
            });

  group.row("a write into a database on a disk too small for the file",
            "false with the database's message, the row as it was, the next write works", [&] {
              // This database file lies on the full disk itself, so the 2 MiB write has to grow a
              // file there.
              const Backend onFullDisk{"SQLite", L"DRIVER={SQLite3};Database=" + fromAnsi(KORVANE_FAULT_FOLDER) +
                                                     L"/disk/full/full.db", L"BLOB", L"length", L"", L"rowid"};
              TransferFixture table(onFullDisk, L"disk_write");
              table.db.insert(table.table, 1, old);
              writeFile(folder + L"big.bin", big);
              writeFile(folder + L"small.bin", small);
              // kindOf keeps the case independent of the driver's wording. Afterwards row 1 must
              // still hold old, and a 3000-byte write must then succeed.
              std::string outcome = kindOf(object.outcome(true, onFullDisk.connection, folder + L"big.bin", table.table));
              outcome += table.stored(1) == old ? ", the row as it was" : ", the row changed";
              outcome += object.outcome(true, onFullDisk.connection, folder + L"small.bin", table.table) == "true" &&
                                 table.stored(1) == small
                             ? ", the next write works" : ", the next write fails";
              return outcome;
            });

  const std::wstring embeddedFile = full + L"embedded.db";
  group.row("a write into an embedded database on a disk too small for the file",
            "false: SQLite: database or disk is full (" + toAnsi(embeddedFile) +
                "), the row as it was, the next write works",
            [&] {
              const Backend onFullDisk{"SQLite (embedded)", L"Provider=Korvane.SQLite;Data Source=" + embeddedFile,
                                       L"BLOB", L"length", L"", L"rowid"};
              // The fixture lives in its own block, so it is destroyed before the database file is
              // deleted.
              std::string outcome;
              {
                TransferFixture table(onFullDisk, L"disk_write_embedded");
                table.db.insert(table.table, 1, old);
                writeFile(folder + L"big.bin", big);
                writeFile(folder + L"small.bin", small);
                outcome = object.outcome(true, onFullDisk.connection, folder + L"big.bin", table.table);
                outcome += table.stored(1) == old ? ", the row as it was" : ", the row changed";
                outcome += object.outcome(true, onFullDisk.connection, folder + L"small.bin", table.table) == "true" &&
                                   table.stored(1) == small
                               ? ", the next write works" : ", the next write fails";
              }
              // Deleting the database frees the full disk for later cases.
              DeleteFileW(embeddedFile.c_str());
              return outcome;
            });
}

TEST_CASE("files and databases that others hold locked") {
  ServerModule module;
  ObjectWithSink object(module);
  forEachBackend([&](const Backend& backend) {
    // True only for the backend named exactly "SQLite"; the embedded engine takes the isSqlite
    // branch below.
    const bool sqlite = backend.name == std::string("SQLite");
    CaseGroup group("faults: locks (" + std::string(backend.name) + ")");
    TransferFixture table(backend, L"locks");
    const Bytes old = pattern(5000, 81), fresh = pattern(6000, 82), target = pattern(300, 83);
    table.db.insert(table.table, 1, old);
    writeFile(table.folder + L"in.bin", fresh);
    writeFile(table.folder + L"target.bin", target);
    // The row, the target and the folder as every case must leave them.
    group.afterEach = [&] {
      std::string changed;
      if (table.stored(1) != old) changed += "the row ";
      if (readFile(table.folder + L"target.bin") != target) changed += "the target ";
      // in.bin and target.bin are the only files the folder may hold.
      if (filesIn(table.folder).size() != 2) changed += "the folder";
      return changed;
    };
    const auto write = [&](const std::wstring& connection) {
      return object.outcome(true, connection, table.folder + L"in.bin", table.table);
    };
    const auto read = [&](const std::wstring& connection) {
      return object.outcome(false, connection, table.folder + L"target.bin", table.table);
    };
    // CreateFileW with share mode 0 makes any other open fail while the holder lives. The handle
    // is closed when the lambda returns, after call has run.
    const auto heldWithoutSharing = [&](const std::wstring& file, const std::function<std::string()>& call) {
      const UniqueHandle holder(CreateFileW((table.folder + file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
      REQUIRE(holder);
      return call();
    };

    const auto inUse = [&](const wchar_t* file) {
      // The expected text for a file held by another program, with the file's full path.
      return "false: The file " + toAnsi(table.folder + file) +
             " is in use by another program (I/O error 32): close it there, then try again";
    };
    group.row("the file to send, held by another without sharing", inUse(L"in.bin"),
              [&] { return heldWithoutSharing(L"in.bin", [&] { return write(backend.connection); }); });
    group.row("the target, held by another without sharing", inUse(L"target.bin"),
              [&] { return heldWithoutSharing(L"target.bin", [&] { return read(backend.connection); }); });
    group.row("a read-only target", "false: File access denied: " + toAnsi(table.folder) + "target.bin", [&] {
      const std::wstring path = table.folder + L"target.bin";
      // The read-only flag is cleared right after the read, so the afterEach check and later cases
      // can write the target.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
      const std::string outcome = read(backend.connection);
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      return outcome;
    });

    if (sqlite) {
      // Another connection of this process holds the database; the calls
      // wait one busy timeout of a second.
      const std::wstring waiting = backend.connection + L";Timeout=1000";
      const char* lockedThroughout =
          "false: [SQLite]database is locked: another connection held it for the whole busy timeout (1000 ms)";
      // Gives two rows, a write and a read, each against BEGIN EXCLUSIVE, which keeps out readers
      // as well as writers.
      for (const bool writing : {true, false}) {
        group.row(std::string(writing ? "a write" : "a read") + " into a database locked exclusively by another",
                  lockedThroughout, [&] {
                    Database other(backend);
                    // ROLLBACK after the call releases the lock, and the other connection leaves
                    // nothing behind.
                    other.execute(L"BEGIN EXCLUSIVE");
                    const std::string outcome = writing ? write(waiting) : read(waiting);
                    other.execute(L"ROLLBACK");
                    return outcome;
                  });
      }
      group.row("a write into a database another is writing", lockedThroughout, [&] {
        Database other(backend);
        // BEGIN IMMEDIATE with an insert of id 99 holds the write lock. The rollback removes that
        // row, so the row check after the case still passes.
        other.execute(L"BEGIN IMMEDIATE");
        other.execute(L"INSERT INTO " + table.table + L" (id) VALUES (99)");
        const std::string outcome = write(waiting);
        other.execute(L"ROLLBACK");
        return outcome;
      });
    } else if (isSqlite(backend)) {
      // The embedded engine: another connection of this process holds the
      // database; a call waits one busy timeout of a second in all, whatever
      // it meets first.
      const std::wstring waiting = backend.connection + L";Timeout=1000";
      // The message ends with the embedded database's file, from embeddedDatabaseFile, which is
      // dereferenced here.
      const std::string lockedThroughout = "false: SQLite: database is locked by another connection; waited the "
                                           "busy timeout of 1000 ms (" +
                                           toAnsi(*embeddedDatabaseFile(backend.connection)) + ")";
      for (const bool writing : {true, false}) {
        // Three rows come out: writes against EXCLUSIVE and against IMMEDIATE, and a read against
        // EXCLUSIVE.
        for (const wchar_t* lock : {L"BEGIN EXCLUSIVE", L"BEGIN IMMEDIATE"}) {
          if (!writing && lock == std::wstring_view(L"BEGIN IMMEDIATE")) continue;  // readers go on beside a writer
          group.row(std::string(writing ? "a write" : "a read") + " into a database another holds with " +
                        toAnsi(lock),
                    lockedThroughout, [&] {
                      Database other(backend);
                      other.execute(lock);
                      other.execute(L"INSERT INTO " + table.table + L" (id) VALUES (99)");
                      const std::string outcome = writing ? write(waiting) : read(waiting);
                      other.execute(L"ROLLBACK");
                      return outcome;
                    });
        }
      }
    } else {
      // A server waits for a row lock as long as the client lets it: here
      // the client sets a lock timeout of a second (PostgreSQL's
      // lock_timeout, MariaDB's innodb_lock_wait_timeout).
      const bool maria = &backend == &mariadb();
      const std::wstring waiting =
          backend.connection + (maria ? L";InitStmt={SET SESSION innodb_lock_wait_timeout = 1}"
                                      : L";ConnSettings=SET lock_timeout TO 1000");
      // The text each server puts in its timeout message; it is searched for below.
      const char* const timedOut = maria ? "Lock wait timeout exceeded" : "lock timeout";
      group.row("a write into a row another transaction holds, with a lock timeout",
                "false: the lock timeout", [&] {
                  Database other(backend);
                  other.execute(L"BEGIN");
                  // SELECT ... FOR UPDATE inside the open transaction holds row 1's lock until the
                  // rollback.
                  other.execute(L"SELECT id FROM " + table.table + L" WHERE id = 1 FOR UPDATE");
                  const std::string outcome = write(waiting);
                  other.execute(L"ROLLBACK");
                  // Staging left after the timed-out write is counted only on PostgreSQL; on
                  // MariaDB the count is taken as 0.
                  const std::int64_t staged = maria ? 0 : table.db.number(stagedObjects);
                  if (staged) return outcome + ", " + std::to_string(staged) + " staging objects left";
                  // Any message containing the server's timeout text maps to one fixed outcome;
                  // other outcomes show as they are.
                  return outcome.find(timedOut) != std::string::npos ? "false: the lock timeout" : outcome;
                });
    }
    // The next row changes the row and the target on purpose, so the check is dropped first.
    group.afterEach = nullptr;
    group.row("the next write and read, once the locks are gone", "true, true", [&] {
      const std::string written = write(backend.connection);
      return written + ", " + read(backend.connection);
    });
    // After the last row, both the row and the target must hold fresh.
    CHECK(table.stored(1) == fresh);
    CHECK(readFile(table.folder + L"target.bin") == fresh);
  });
}

TEST_CASE("the embedded engine's faults: each call false with the reason, nothing changed") {
  ServerModule module;
  ObjectWithSink object(module);
  // The second backend, the embedded engine.
  const Backend& embedded = backends()[1];
  CaseGroup group("faults: the embedded engine");
  TransferFixture table(embedded, L"embedded_faults");
  // old is 200000 bytes in row 1, fresh is the 6000 bytes to send, and target is the 300 bytes at
  // the target.
  const Bytes old = pattern(200000, 91), fresh = pattern(6000, 92), target = pattern(300, 93);
  table.db.insert(table.table, 1, old);
  writeFile(table.folder + L"in.bin", fresh);
  writeFile(table.folder + L"target.bin", target);
  group.afterEach = [&] {
    std::string changed;
    // Here the row count must also stay 1, so a failed write may not add a row.
    if (table.rows() != 1 || table.stored(1) != old) changed += "the rows ";
    if (readFile(table.folder + L"target.bin") != target) changed += "the target ";
    if (filesIn(table.folder).size() != 2) changed += "the folder";
    return changed;
  };
  // Runs a write, then a read of the same table, joined by "; ", so each case checks both
  // directions.
  const auto both = [&](const std::wstring& connection, const std::wstring& tableName) {
    return object.outcome(true, connection, table.folder + L"in.bin", tableName) + "; " +
           object.outcome(false, connection, table.folder + L"target.bin", tableName);
  };
  const auto on = [](const std::wstring& file) { return L"Provider=Korvane.SQLite;Data Source=" + file; };
  // Both calls must fail with the same message.
  const auto twice = [](const std::string& outcome) { return outcome + "; " + outcome; };

  // Database files beside the table's folder, each made for its case.
  const std::wstring files = scratchFolder(L"embedded_fault_files");
  // Makes a database file holding the fixture's table, with row 1 holding old, for the cases that
  // then spoil the file.
  const auto databaseWithOneRow = [&](const std::wstring& file) {
    Database db({"SQLite (embedded)", on(file), L"BLOB", L"length", L"", L"rowid"});
    db.execute(L"CREATE TABLE " + table.table + L" (id integer, img BLOB)");
    db.insert(table.table, 1, old);
  };

  const std::wstring missing = files + L"missing.db";
  group.row("a missing database file", twice("false: database file not found: " + toAnsi(missing)) + ", not made",
            [&] {
              // The file must still be absent afterwards: neither call may create the database.
              return both(on(missing), table.table) +
                     (GetFileAttributesW(missing.c_str()) == INVALID_FILE_ATTRIBUTES ? ", not made" : ", made");
            });

  const std::wstring text = files + L"text.db";
  // 5000 bytes that are not a database.
  writeFile(text, pattern(5000, 94));
  group.row("a file that is not a database", twice("false: SQLite: file is not a database (" + toAnsi(text) + ")"),
            [&] { return both(on(text), table.table); });

  const std::wstring truncated = files + L"truncated.db";
  databaseWithOneRow(truncated);
  {
    const UniqueHandle file(CreateFileW(truncated.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    REQUIRE(file);
    // A valid one-row database is cut to its first 8192 bytes. The handle closes at the block's
    // end, before the case opens the file.
    REQUIRE(SetFilePointer(file.get(), 8192, nullptr, FILE_BEGIN) == 8192);
    REQUIRE(SetEndOfFile(file.get()));
  }
  group.row("a truncated database file",
            twice("false: SQLite: database disk image is malformed (" + toAnsi(truncated) + ")"),
            [&] { return both(on(truncated), table.table); });

  const std::wstring readOnly = files + L"readonly.db";
  databaseWithOneRow(readOnly);
  // Only a write is tried here. The attribute is cleared afterwards, so the file can be opened to
  // check that row 1 still holds old.
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  group.row("a write into a read-only database file",
            "false: The database file is read-only: " + toAnsi(readOnly) + ". Clear its read-only attribute (attrib -r), or give a copy that may be written, kind 16, the file as it was",
            [&] {
              std::string outcome = object.outcome(true, on(readOnly), table.folder + L"in.bin", table.table);
              // The kind of the last error is part of the expected outcome.
              outcome += ", kind " + std::to_string(object.lastErrorKind());
              SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
              Database db({"SQLite (embedded)", on(readOnly), L"BLOB", L"length", L"", L"rowid"});
              return outcome + (db.bytes(L"SELECT img FROM " + table.table) == old ? ", the file as it was"
                                                                                    : ", the file changed");
            });

  const std::string path = toAnsi(*embeddedDatabaseFile(embedded.connection));
  // The tables the message lists are those of the tests run before.
  group.row("a missing table",
            twice("false: SQLite: no such table: no_such_table (" + path + "); the database's tables are ..."), [&] {
              // The regex replaces the list up to the next ';'. For example, "tables are a, b;
              // false: ..." becomes "tables are ...; false: ...", so both messages stay apart.
              return std::regex_replace(both(embedded.connection, L"no_such_table"),
                                        std::regex("(the database's tables are )[^;]*"), "$1...");
            });
  const std::wstring otherTable = tableName(L"embedded_faults_columns");
  table.db.execute(L"DROP TABLE IF EXISTS " + otherTable);
  // This table has picture but no img, so the field the calls name is missing.
  table.db.execute(L"CREATE TABLE " + otherTable + L" (id integer, picture BLOB)");
  group.row("a missing column",
            twice("false: SQLite: no such column: img (" + path + "); the table's fields are id, picture"),
            [&] { return both(embedded.connection, otherTable); });
  // Mode is not one of the three keywords the provider takes.
  group.row("an unknown keyword in the connection string",
            twice("false: Unknown keyword \"Mode\" in the connection string of Korvane.SQLite: it takes Provider, Data Source and Timeout"),
            [&] { return both(embedded.connection + L";Mode=ReadWrite", table.table); });

  const std::wstring huge = files + L"huge.bin";
  {
    // 2147483648 bytes, one byte above the largest value the expected message gives. Only a write
    // is tried.
    const UniqueHandle file(CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    REQUIRE(file);
    LARGE_INTEGER size{};
    size.QuadPart = 2147483648LL;  // sparse: no disk space is used
    REQUIRE(SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
    REQUIRE(SetEndOfFile(file.get()));
  }
  group.row("a file larger than the largest value",
            "false: The file is too large for the embedded engine: 2147483648 bytes, and the largest value it holds "
            "is 2147483647 bytes (2 GiB less one byte). A PostgreSQL large object (a field of type oid or lo) holds "
            "files of up to 4 TB, kind 6",
            [&] {
              const std::string outcome = object.outcome(true, embedded.connection, huge, table.table);
              return outcome + ", kind " + std::to_string(object.lastErrorKind());
            });
  // The 2 GiB file is removed once the case is done.
  DeleteFileW(huge.c_str());
}

TEST_CASE("a disk that fills under a read from PostgreSQL") {
  ServerModule module;
  ObjectWithSink object(module);
  CaseGroup group("faults: a disk that fills (PostgreSQL)");
  // Same skip as the other disk case, on the same marker file.
  const std::string unavailable = textOf(faultPath("disk/unavailable"));
  if (!unavailable.empty()) {
    group.skip("a read in slices onto a full disk", unavailable);
    return;
  }
  const std::wstring full = faultPath("disk/full") + L"\\";
  forEachBackend([&](const Backend& backend) {
    // Only the PostgreSQL backend runs this case.
    if (backend.name != std::string("PostgreSQL")) return;
    const Bytes big = pattern(3 * 1024 * 1024, 91), small = pattern(3000, 92), old = pattern(1000, 93);
    group.row("a read in slices onto a disk too small for the field",
              "false: I/O error 112: " + toAnsi(full) +
                  "target.bin, the target as it was, no temporary file, the next read works",
              [&] {
                TransferFixture table(backend, L"disk_read_slices");
                table.db.insert(table.table, 1, big);
                writeFile(full + L"target.bin", old);
                std::string outcome = object.outcome(false, backend.connection, full + L"target.bin", table.table);
                outcome += readFile(full + L"target.bin") == old ? ", the target as it was" : ", the target changed";
                // Here only *.tmp entries count as leftovers.
                outcome += entriesOf(full, L"*.tmp").empty() ? ", no temporary file" : ", a temporary file left";
                // Row 1's field is cleared, row 2 is inserted with small, row 1 is deleted, and
                // the one row left is renumbered to 1, so the next read of id 1 gets small.
                table.db.execute(L"UPDATE " + table.table + L" SET img = NULL");
                table.db.insert(table.table, 2, small);
                table.db.execute(L"DELETE FROM " + table.table + L" WHERE id = 1");
                table.db.execute(L"UPDATE " + table.table + L" SET id = 1");
                outcome += object.outcome(false, backend.connection, full + L"target.bin", table.table) == "true" &&
                                   readFile(full + L"target.bin") == small
                               ? ", the next read works" : ", the next read fails";
                DeleteFileW((full + L"target.bin").c_str());
                return outcome;
              });
  });
}
