// A PostgreSQL primary with a hot standby streaming from it
// (scripts/postgres-standby): a host list that reaches the server asked for,
// reads from the standby, a write that reaches the standby refused before
// anything is sent, a read the standby cancels for a conflict with
// recovery, and the primary stopped in the middle of a write, then the
// standby promoted and reached through the host list. The last case ends
// the primary: it runs last.
#include <winsock2.h>
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "ErrorObject.h"
#include "Korvane_TLB.h"
#include "ObjectWithSink.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "UnixSide.h"

using namespace korvane::test;
using Bytes = std::vector<std::byte>;

namespace {

// Builds the Windows path of a file below the folder the cluster script writes into, such as
// "port-primary" or "pid-primary".
std::wstring clusterPath(const std::string& below) {
  return windowsPath(std::string(KORVANE_CLUSTER_FOLDER) + "/" + below);
}

std::wstring clusterText(const std::string& name) { return fromAnsi(textOf(clusterPath(name))); }

// The pair the fixture started: the connection strings it wrote and the
// primary's process.
class StandbyPair {
 public:
  // The three connection strings are read once. Only the primary's is checked: if it is empty, the
  // case stops before any server is touched.
  StandbyPair()
      : primary_(clusterText("connection-primary")), standby_(clusterText("connection-standby")),
        hosts_(clusterText("connection-hosts")) {
    REQUIRE_MESSAGE(!primary_.empty(), "the primary and standby did not start (see scripts/postgres-standby)");
  }

  static Backend backend(const std::wstring& connection) {
    return {"PostgreSQL", connection, L"bytea", L"octet_length", L"rid serial PRIMARY KEY, ", L"rid"};
  }
  const std::wstring& primary() const { return primary_; }
  const std::wstring& standby() const { return standby_; }
  // Both servers, the standby first, the one that takes writes asked for.
  const std::wstring& hosts() const { return hosts_; }
  // Both servers, the primary first, a standby asked for.
  std::wstring standbyHosts() const {
    // The primary's port comes first, so libpq has to pass over it: target_session_attrs=standby
    // accepts only a server in recovery. With ports 5432 and 5433 the option reads {port=5432,5433
    // target_session_attrs=standby}.
    return L"DRIVER={PostgreSQL Unicode};Servername=127.0.0.1,127.0.0.1;Database=korvane;Uid=korvane;Pwd=korvane;"
           L"pqopt={port=" + port("primary") + L"," + port("standby") + L" target_session_attrs=standby}";
  }
  // Callers use the text as it is in connection strings, and as a number through stoi.
  static std::wstring port(const char* which) { return clusterText(std::string("port-") + which); }

  // Waits until the standby has replayed everything the primary wrote so far.
  void caughtUp() const {
    // The primary's WAL position is taken once, so only writes made before the call are waited
    // for. The standby's replay position is polled for up to 30000 until it reaches that position.
    // The comparison is cast to int so that number() can yield 1.
    const std::wstring written = *Database(backend(primary_)).text(L"SELECT pg_current_wal_lsn()::text");
    Database standby(backend(standby_));
    REQUIRE(eventually(
        [&] {
          return standby.number(L"SELECT (pg_last_wal_replay_lsn() >= '" + written + L"'::pg_lsn)::int") == 1;
        },
        30000));
  }

  // Stops the primary the way a crash would (SIGQUIT, PostgreSQL's immediate
  // shutdown), by its process id, and waits until it is gone.
  void stopPrimary() const {
    // The pid goes to kill as the file's text, unparsed. An empty file stops the case before any
    // command runs.
    const std::string pid = textOf(clusterPath("pid-primary"));
    REQUIRE(!pid.empty());
    startUnixProgram(L"/bin/sh -c \"kill -QUIT " + fromAnsi(pid) + L"\"");
    // The primary counts as gone once its port no longer accepts connections, polled for up to
    // 15000.
    REQUIRE(eventually([&] { return !accepting(std::stoi(port("primary"))); }, 15000));
  }
  void promoteStandby() const {
    // The marker is removed first so that one left by an earlier promotion cannot end the wait at
    // once. The wait ends only when the marker appears anew, within 60000.
    DeleteFileW(clusterPath("promoted").c_str());
    startUnixProgram(L"/bin/bash " + fromAnsi(KORVANE_CLUSTER_SCRIPT) + L" promote " +
                     fromAnsi(KORVANE_CLUSTER_FOLDER));
    REQUIRE(eventually([&] { return GetFileAttributesW(clusterPath("promoted").c_str()) != INVALID_FILE_ATTRIBUTES; },
                       60000));
  }

 private:
  std::wstring primary_, standby_, hosts_;
};

// A table on the primary with row 1 holding `old`: bytea or a large object.
struct StandbyTable {
  // The table is dropped and made again, so each case or row starts from a single row 1. For oid,
  // lo_from_bytea with 0 lets the server pick the new large object's id, and img stores that id.
  StandbyTable(const StandbyPair& pair, const wchar_t* base, const wchar_t* type, const Bytes& old)
      : pair(pair), name(tableName(base)) {
    Database db(StandbyPair::backend(pair.primary()));
    db.execute(L"DROP TABLE IF EXISTS " + name);
    db.execute(L"CREATE TABLE " + name + L" (id integer PRIMARY KEY, img " + type + L")");
    if (std::wstring(type) == L"bytea") {
      db.insert(name, 1, old);
    } else {
      db.execute(L"INSERT INTO " + name + L" VALUES (1, lo_from_bytea(0, decode('" + hex(old) + L"', 'hex')))");
    }
  }
  // Row 1's field as the server at `connection` holds it.
  std::optional<Bytes> stored(const std::wstring& connection, bool largeObject) const {
    // For a large object the field holds only an id, so lo_get fetches the contents. Callers
    // compare the result with a Bytes, and that comparison is false when the optional is empty.
    Database db(StandbyPair::backend(connection));
    return db.bytes(largeObject ? L"SELECT lo_get(img) FROM " + name + L" WHERE id = 1"
                                : L"SELECT img FROM " + name + L" WHERE id = 1");
  }
  // Lowercase hex, high nibble first, for decode(..., 'hex'). For example, byte 0xA7 is 167: 167
  // >> 4 = 10 gives 'a', and 167 & 15 = 7 gives '7'.
  static std::wstring hex(const Bytes& bytes) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (std::byte b : bytes) {
      text += digits[std::to_integer<int>(b) >> 4];
      text += digits[std::to_integer<int>(b) & 15];
    }
    return text;
  }

  const StandbyPair& pair;
  std::wstring name;
};

// Counts every large object in the database. Comparing the count before and after shows whether a
// failed write left an object behind.
const wchar_t* const LargeObjects = L"SELECT COUNT(*) FROM pg_largeobject_metadata";

// Runs Winsock 2.2 for as long as it lives. The last case holds one across all its steps,
// including stopPrimary's wait on the primary's port.
struct Winsock {
  Winsock() { REQUIRE(WSAStartup(MAKEWORD(2, 2), &data) == 0); }
  ~Winsock() { WSACleanup(); }
  WSADATA data;
};

}  // namespace

TEST_CASE("a host list reaches the server asked for") {
  const StandbyPair pair;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"hosts");
  // 3 << 20 is 3145728 bytes, written over a 2000-byte row, so a partial or missing write shows in
  // the comparison.
  const Bytes old = pattern(2000, 1), written = pattern(3 << 20, 2);
  StandbyTable table(pair, L"hosts", L"bytea", old);
  writeFile(folder + L"in.bin", written);

  CaseGroup group("clusters: a PostgreSQL host list");
  group.row("a write through both hosts, the standby first, the primary asked for",
            "true, the row written on the primary", [&] {
              // The first argument of outcome chooses a write (true) or a read (false), as the
              // rows below bear out. The result is then read from the primary directly, not
              // through the list.
              std::string outcome = object.outcome(true, pair.hosts(), folder + L"in.bin", table.name);
              return outcome + (table.stored(pair.primary(), false) == written ? ", the row written on the primary"
                                                                                : ", the primary's row as it was");
            });
  group.row("a read through both hosts, the primary first, a standby asked for",
            "true, the file whole, from the standby", [&] {
              // This row reads what the previous row wrote, so the standby must replay it first,
              // and the rows must run in order.
              pair.caughtUp();
              std::string outcome = object.outcome(false, pair.standbyHosts(), folder + L"out.bin", table.name);
              outcome += readFile(folder + L"out.bin") == written ? ", the file whole" : ", the file differs";
              // A separate connection with the same host list asks the server it lands on whether
              // it is in recovery. Only the standby answers "true".
              const std::wstring reached = *Database(StandbyPair::backend(pair.standbyHosts()))
                                                .text(L"SELECT pg_is_in_recovery()::text");
              return outcome + (reached == L"true" ? ", from the standby" : ", from the primary");
            });
  // psqlODBC keeps 9 characters of Port: a list of two five-digit ports
  // in it loses the second's last digits, so the primary is not found.
  group.row("both ports in Port, as psqlODBC cuts them", "false, kvConnectionFailed", [&] {
    // The standby's port comes first and read-write is asked for, so only the cut second port
    // could lead to the primary.
    const std::wstring cut = L"DRIVER={PostgreSQL Unicode};Servername=127.0.0.1,127.0.0.1;Port=" +
                             StandbyPair::port("standby") + L"," + StandbyPair::port("primary") +
                             L";Database=korvane;Uid=korvane;Pwd=korvane;pqopt={target_session_attrs=read-write}";
    const std::string outcome = object.outcome(true, cut, folder + L"in.bin", table.name);
    // substr(0, 5) keeps "false" out of "false: ..." and all of "true", so the message text stays
    // out of the comparison.
    return outcome.substr(0, 5) + (object.lastErrorKind() == kvConnectionFailed ? ", kvConnectionFailed"
                                                                                 : ", another kind");
  });
}

TEST_CASE("a standby serves reads of bytea fields and large objects") {
  const StandbyPair pair;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"standby_reads");
  struct Case {
    const char* what;
    const wchar_t* type;
    std::size_t bytes;
  };
  // (5 << 20) + 17 is 5242897 bytes. The odd 17 makes the length a multiple of no power of two
  // above 1, so a read in power-of-two slices ends on a partial slice.
  const Case cases[] = {
      {"a bytea field of one slice", L"bytea", 300000},
      {"a bytea field of several slices", L"bytea", (5 << 20) + 17},
      {"a large object", L"oid", (5 << 20) + 17},
  };
  CaseGroup group("clusters: reads from a PostgreSQL standby");
  for (const Case& c : cases) {
    group.row(c.what, "true, the file whole", [&] {
      // Each row makes the table again with a 10-byte value and then writes the real value through
      // the primary, so no row depends on another.
      StandbyTable table(pair, L"standby_reads", c.type, pattern(10, 3));
      const Bytes written = pattern(c.bytes, 4);
      writeFile(folder + L"in.bin", written);
      REQUIRE(object.outcome(true, pair.primary(), folder + L"in.bin", table.name) == "true");
      // Without this, the standby could still hold the 10-byte value when the read starts.
      pair.caughtUp();
      const std::string outcome = object.outcome(false, pair.standby(), folder + L"out.bin", table.name);
      return outcome + (readFile(folder + L"out.bin") == written ? ", the file whole" : ", the file differs");
    });
  }
}

TEST_CASE("a write that reaches a standby is refused before anything is sent") {
  const StandbyPair pair;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"standby_writes");
  writeFile(folder + L"in.bin", pattern(3 << 20, 5));
  const Bytes old = pattern(1000, 6);
  struct Case {
    const char* what;
    const wchar_t* type;
  };
  const Case cases[] = {{"into a bytea field", L"bytea"}, {"into a large object", L"oid"}};
  CaseGroup group("clusters: a write to a PostgreSQL standby");
  for (const Case& c : cases) {
    group.row(c.what,
              "false: a read-only standby, kvDatabaseReadOnly, before the first chunk, the row as it was",
              [&] {
                StandbyTable table(pair, L"standby_writes", c.type, old);
                // The standby must already have the table, so a refusal can come only from its
                // being read-only, not from a missing table.
                pair.caughtUp();
                bool chunkRead = false;
                // The callback only sets chunkRead, so the outcome records whether it ran before
                // the write was refused.
                std::string outcome = object.outcome(true, pair.standby(), folder + L"in.bin", table.name,
                                                     [&] { chunkRead = true; });
                // rfind at position 0 tests for a prefix. Only the start of the server's message
                // is kept, and whatever follows is dropped.
                if (outcome.rfind("false: The server is a read-only standby", 0) == 0) {
                  outcome = "false: a read-only standby";
                }
                outcome += object.lastErrorKind() == kvDatabaseReadOnly ? ", kvDatabaseReadOnly" : ", another kind";
                outcome += chunkRead ? ", after a chunk was read" : ", before the first chunk";
                const bool largeObject = std::wstring(c.type) == L"oid";
                // Read from the primary directly: row 1 must still hold its 1000 bytes.
                return outcome + (table.stored(pair.primary(), largeObject) == old ? ", the row as it was"
                                                                                    : ", the row changed");
              });
  }
}

TEST_CASE("a read the standby cancels for a conflict with recovery") {
  const StandbyPair pair;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"standby_conflict");
  // 8 << 20 is 8388608 bytes, read in several slices. The 500-byte target exists beforehand so
  // that a failed read can be seen to leave it untouched.
  const Bytes written = pattern(8 << 20, 7), target = pattern(500, 8);
  StandbyTable table(pair, L"standby_conflict", L"bytea", written);
  pair.caughtUp();
  writeFile(folder + L"out.bin", target);

  CaseGroup group("clusters: a PostgreSQL standby cancels a read");
  // Between two slices the read runs no statement, so the standby ends its
  // session rather than cancel a statement: the connection is lost.
  const std::string after = ", the target as it was, no temporary file, the next read works";
  // The expected text lists both error kinds the cancellation may produce, joined by " | ".
  group.row("the row removed and vacuumed on the primary while the standby reads it",
            "false: conflict with recovery, kvConnectionLost" + after + " | " +
                "false: conflict with recovery, kvDatabaseBusy" + after,
            [&] {
              // The standby waits max_standby_streaming_delay (2 s, set by
              // the script) for the read before it cancels it.
              std::string outcome = object.outcome(false, pair.standby(), folder + L"out.bin", table.name, [&] {
                // The callback's own connection to the primary empties and vacuums the table, so
                // the standby must replay the removal of rows its read still uses. The 5000 sleep
                // outlasts the 2 s delay, so the standby acts while the read is held here.
                Database primary(StandbyPair::backend(pair.primary()));
                primary.execute(L"DELETE FROM " + table.name);
                primary.execute(L"VACUUM " + table.name);
                Sleep(5000);
              });
              // The phrase alone is kept when the message contains it. Any other message passes
              // through whole, so an unexpected error shows in the result.
              outcome = outcome.find("conflict with recovery") != std::string::npos
                            ? "false: conflict with recovery"
                            : outcome;
              const long kind = object.lastErrorKind();
              outcome += kind == kvDatabaseBusy ? ", kvDatabaseBusy"
                         : kind == kvConnectionLost ? ", kvConnectionLost"
                                                    : ", kind " + std::to_string(kind);
              outcome += readFile(folder + L"out.bin") == target ? ", the target as it was" : ", the target changed";
              // Anything beside out.bin, such as a leftover temporary file, raises the count above
              // 1.
              outcome += filesIn(folder).size() == 1 ? ", no temporary file" : ", a temporary file left";
              // The callback deleted every row, so row 1 is put back on the primary and replayed
              // before the next read, which must return all 8388608 bytes.
              Database(StandbyPair::backend(pair.primary())).insert(table.name, 1, written);
              pair.caughtUp();
              outcome += object.outcome(false, pair.standby(), folder + L"out.bin", table.name) == "true" &&
                                 readFile(folder + L"out.bin") == written
                             ? ", the next read works" : ", the next read fails";
              return outcome;
            });
}

// Ends the primary: the last case of the program.
TEST_CASE("the primary stopped in the middle of a write, the standby promoted") {
  const Winsock winsock;
  const StandbyPair pair;
  ServerModule module;
  ObjectWithSink object(module);
  const std::wstring folder = scratchFolder(L"failover");
  const Bytes old = pattern(4000, 9), written = pattern(16 << 20, 10);
  StandbyTable table(pair, L"failover", L"oid", old);
  writeFile(folder + L"in.bin", written);
  pair.caughtUp();
  // Counted on the primary before anything is written. The promoted standby must hold the same
  // number afterwards.
  const std::int64_t objectsBefore = Database(StandbyPair::backend(pair.primary())).number(LargeObjects);

  CaseGroup group("clusters: the PostgreSQL primary stopped");
  group.row("stopped in the middle of a write into a large object through the host list",
            "false, kvConnectionLost, within 20 s; on the promoted standby: the row as it was, no new large "
            "object; the next write through the host list works",
            [&] {
              ULONGLONG stopped = 0;
              // The callback stops the primary during the write and notes when it was gone.
              // stopPrimary returns only once the port refuses connections.
              std::string outcome = object.outcome(true, pair.hosts(), folder + L"in.bin", table.name, [&] {
                pair.stopPrimary();
                stopped = GetTickCount64();
              });
              // Milliseconds from the primary being gone to outcome returning. If the callback
              // never ran, stopped stays 0, this becomes the whole uptime, and the result reads
              // "after ... ms".
              const ULONGLONG failedAfter = GetTickCount64() - stopped;
              std::printf("clusters: the write failed %llu ms after the primary was gone\n", failedAfter);
              outcome = outcome.substr(0, 5);
              outcome += object.lastErrorKind() == kvConnectionLost ? ", kvConnectionLost" : ", another kind";
              outcome += failedAfter < 20000 ? ", within 20 s" : ", after " + std::to_string(failedAfter) + " ms";
              // Promotion follows the failed write, so the promoted server holds what the standby
              // had replayed when the primary stopped.
              pair.promoteStandby();
              outcome += "; on the promoted standby: ";
              // standby() still names the same server, now promoted. Row 1 must still refer to the
              // 4000-byte object.
              outcome += table.stored(pair.standby(), true) == old ? "the row as it was" : "the row changed";
              outcome += Database(StandbyPair::backend(pair.standby())).number(LargeObjects) == objectsBefore
                             ? ", no new large object" : ", a large object left";
              // The host list asks for a server that takes writes. With the primary stopped, only
              // the promoted standby can answer.
              const bool next = object.outcome(true, pair.hosts(), folder + L"in.bin", table.name) == "true";
              return outcome + (next && table.stored(pair.standby(), true) == written
                                    ? "; the next write through the host list works"
                                    : "; the next write through the host list fails");
            });
}
