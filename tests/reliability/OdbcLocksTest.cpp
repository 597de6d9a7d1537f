// SQLite through its ODBC driver when connections contend for the database
// file: apartments writing and reading one database at once, and calls that
// meet a lock another connection holds. Writers queue for the write lock, so
// that no two of them wait for each other; a call whose lock is held longer
// than the busy timeout fails after that one timeout, whatever statement met
// the lock; readers racing writers get one whole version of the field.
//
// The apartments' runs print their figures (calls, successes, time, the
// longest wait of a failed call); KORVANE_CONCURRENCY_ROUNDS sets the rounds
// each apartment runs.
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaseTable.h"
#include "EventSink.h"
#include "InOutFileDBClient.h"
#include "ObjectWithSink.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using Bytes = std::vector<std::byte>;

namespace {

// Row id that every apartment writes and reads, far above the per-apartment ids 1 to threads.
constexpr int sharedKey = 100;

// An unset, zero, negative or non-numeric setting gives 4 rounds; for example, "abc" makes atoi
// return 0, which falls back to 4.
int rounds() {
  const char* setting = std::getenv("KORVANE_CONCURRENCY_ROUNDS");
  const int count = setting ? std::atoi(setting) : 0;
  return count > 0 ? count : 4;
}

// What an apartment writes in a round: its own row, and the row all share.
Bytes ownContent(int thread, int round) { return pattern(2000 + (thread * 7919 + round * 104729) % 60000, 100 * thread + round); }
// Every value this can return for the threads and rounds of a run goes into sharedVersions, so a
// read of the shared row can be checked against the set.
Bytes sharedContent(int thread, int round) { return pattern(3000 + (thread * 6007 + round * 3001) % 90000, 5000 + 100 * thread + round); }

// One apartment's counts; each thread fills its own, and the counts are merged only after all
// threads join.
struct Tally {
  int calls = 0;
  int succeeded = 0;
  int writes = 0;
  int writesSucceeded = 0;
  ULONGLONG longestFailure = 0;  // ms
  std::vector<std::string> messages;  // of clean failures, each once
  std::vector<std::string> faults;    // anything but success or a clean failure

  // Keeps the longest elapsed time over all clean failures, and each distinct message only once.
  void failedCleanly(const std::string& message, ULONGLONG elapsed) {
    longestFailure = std::max(longestFailure, elapsed);
    if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(message);
  }
  void add(const Tally& other) {
    calls += other.calls;
    succeeded += other.succeeded;
    writes += other.writes;
    writesSucceeded += other.writesSucceeded;
    longestFailure = std::max(longestFailure, other.longestFailure);
    // Passing 0 deduplicates the merged messages without changing longestFailure, which the line
    // above has already merged.
    for (const auto& m : other.messages) failedCleanly(m, 0);
    faults.insert(faults.end(), other.faults.begin(), other.faults.end());
  }
};

// One apartment's rounds: it writes its own row and the shared row by key,
// adds a row, and reads both rows back. Its own row must read as what it
// last stored; the shared row as one whole version that some apartment wrote.
void apartmentRounds(const ServerModule& server, const std::wstring& connection, const std::wstring& table,
                     const std::wstring& folder, int thread, const std::set<Bytes>& sharedVersions, Tally& tally) {
  // Each thread needs its own COM apartment before it creates its own object.
  const korvane::test::ComApartment apartment;
  ComPtr<ICInOutFileDB> object;
  if (server.create(CLSID_CInOutFileDB, object) != S_OK) {
    tally.faults.push_back("no object");
    return;
  }
  const Bstr connectionText(connection), tableText(table), img(L"img"), id(L"id");
  const std::wstring in = folder + L"in" + std::to_wstring(thread) + L".bin";
  const std::wstring out = folder + L"out" + std::to_wstring(thread) + L".bin";
  const Bstr inName(in), outName(out);
  // The key of a missing Variant makes the write add a row instead of updating one by id.
  const Variant own = Variant::integer(thread + 1), shared = Variant::integer(sharedKey), missing = Variant::missing();
  // Starts as the content the test inserts for this apartment's row, so a read is checked against
  // it even when the first write fails.
  Bytes stored = pattern(10, thread);

  // Calls one transfer and files its outcome; true when it succeeded.
  const auto call = [&](bool writing, const Variant& key) {
    ++tally.calls;
    // Adding a bool counts 1 for a write and 0 for a read.
    tally.writes += writing;
    const ULONGLONG started = GetTickCount64();
    const auto method = writing ? &ICInOutFileDB::WriteFileToDatabase : &ICInOutFileDB::ReadFileFromDatabase;
    const VARIANT_BOOL done =
        (object.get()->*method)(connectionText.get(), (writing ? inName : outName).get(), 4096, tableText.get(),
                                img.get(), id.get(), key);
    const ULONGLONG elapsed = GetTickCount64() - started;
    if (done == VARIANT_TRUE) {
      ++tally.succeeded;
      tally.writesSucceeded += writing;
      return true;
    }
    const std::string message = errorText();
    if (message.empty()) {
      tally.faults.push_back(std::string(writing ? "a write" : "a read") + " false without a message");
    } else {
      tally.failedCleanly(message, elapsed);
    }
    return false;
  };

  for (int round = 0; round < rounds(); ++round) {
    const Bytes content = ownContent(thread, round);
    writeFile(in, content);
    // stored advances only on success, so after a failed write the read must still return the
    // previous content.
    if (call(true, own)) stored = content;
    if (call(false, own) && readFile(out) != stored) tally.faults.push_back("its own row read as another content");
    // Adds a row from in.bin, which still holds this round's own content, so rows added this way
    // are at least as long as that content.
    call(true, missing);
    writeFile(in, sharedContent(thread, round));
    call(true, shared);
    // The set holds only whole versions, so a mix of two writers' bytes or a partly written field
    // is not found in it.
    if (call(false, shared) && !sharedVersions.contains(*readFile(out))) {
      tally.faults.push_back("the shared row read as no version written");
    }
  }
}

// What a call came to, with how many busy timeouts it waited when it failed.
std::string outcomeOf(bool done, ULONGLONG elapsed, ULONGLONG timeout) {
  // A failed call is classed by how long it waited relative to the timeout; for example, with a
  // timeout of 2000, under 1800 ms is less than one, under 3000 ms is one, and 5000 ms prints "2.5
  // busy timeouts".
  if (done) return "true";
  const std::string message = errorText();
  std::string waited;
  if (elapsed < timeout * 9 / 10) {
    waited = "less than a busy timeout";
  } else if (elapsed < timeout * 3 / 2) {
    waited = "one busy timeout";
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f busy timeouts", static_cast<double>(elapsed) / timeout);
    waited = text;
  }
  std::printf("  waited %llu ms: %s\n", elapsed, message.c_str());
  // A message that contains "database is locked" is shortened to "locked", so the expected strings
  // do not depend on the driver's full wording.
  return "false after " + waited + (message.find("database is locked") != std::string::npos ? ", locked" : ", " + message);
}

}  // namespace

TEST_CASE("SQLite through ODBC: apartments writing and reading one database at once") {
  ServerModule server;
  const Backend& sqlite = backends().front();
  // Long enough for every writer of a run to have its turn.
  const std::wstring connection = sqlite.connection + L";Timeout=10000";
  // Each apartment count gets a fresh fixture, so rows and versions from one run do not carry into
  // the next.
  for (const int threads : {2, 4, 8}) {
    TransferFixture fixture(sqlite, L"odbc_apartments");
    // Starts with the shared row's first content, which a read can meet before any write to that
    // row succeeds.
    std::set<Bytes> sharedVersions{pattern(10, sharedKey)};
    for (int thread = 0; thread < threads; ++thread) {
      fixture.db.insert(fixture.table, thread + 1, pattern(10, thread));
      for (int round = 0; round < rounds(); ++round) sharedVersions.insert(sharedContent(thread, round));
    }
    fixture.db.insert(fixture.table, sharedKey, pattern(10, sharedKey));

    // Indexing by thread gives each thread a tally of its own, which needs no lock.
    std::vector<Tally> tallies(threads);
    const ULONGLONG started = GetTickCount64();
    std::vector<std::thread> running;
    for (int thread = 0; thread < threads; ++thread) {
      // std::thread copies its arguments, so references are passed explicitly; the tallies must be
      // written in place, and the rest are shared read-only.
      running.emplace_back(apartmentRounds, std::cref(server), std::cref(connection), std::cref(fixture.table),
                           std::cref(fixture.folder), thread, std::cref(sharedVersions), std::ref(tallies[thread]));
    }
    for (auto& t : running) t.join();
    const double seconds = (GetTickCount64() - started) / 1000.0;

    Tally all;
    for (const Tally& tally : tallies) all.add(tally);
    std::string said;
    // Builds "; failures said: a / b" from the distinct messages, or nothing when no call failed
    // cleanly.
    for (const auto& message : all.messages) said += (said.empty() ? "; failures said: " : " / ") + message;
    std::printf("reliability SQLite through ODBC, %d apartments x %d rounds: %d of %d calls succeeded (writes %d of "
                "%d) in %.1f s; the longest failed call took %llu ms%s\n",
                threads, rounds(), all.succeeded, all.calls, all.writesSucceeded, all.writes, seconds,
                all.longestFailure, said.c_str());

    CaseGroup group("SQLite through ODBC, " + std::to_string(threads) + " apartments at once");
    group.row("every call succeeds, every read is one whole version", "all succeeded", [&] {
      std::string outcome = all.succeeded == all.calls ? "all succeeded"
                                                       : std::to_string(all.calls - all.succeeded) + " failed";
      for (const auto& fault : all.faults) outcome += ", " + fault;
      return outcome;
    });
    group.row("no field left Null, the rows added whole, the database sound", "whole, ok", [&] {
      // Rows added without a key have a Null id and hold an apartment's own content, so such a row
      // shorter than 2000 bytes counts as torn, as does any Null img.
      const std::int64_t torn = fixture.db.number(L"SELECT COUNT(*) FROM " + fixture.table +
                                                  L" WHERE img IS NULL OR (id IS NULL AND length(img) < 2000)");
      return std::string(torn == 0 ? "whole" : std::to_string(torn) + " torn") + ", " +
             toAnsi(fixture.db.text(L"PRAGMA integrity_check").value_or(L""));
    });
  }
  // Each apartment's object has been released by this point, so the server must report that it can
  // unload.
  CHECK(server.canUnloadNow() == S_OK);
}

TEST_CASE("SQLite through ODBC: a call that meets a lock waits one busy timeout at most") {
  ServerModule server;
  ObjectWithSink object(server);
  const Backend& sqlite = backends().front();
  TransferFixture fixture(sqlite, L"odbc_lock_waits");
  // Two contents of different lengths, so a partial write into row 1 matches neither.
  const Bytes old = pattern(5000, 1), fresh = pattern(9000, 2);
  fixture.db.insert(fixture.table, 1, old);
  // Row 2 is the target of both the holding UPDATE and the nested write in the last case.
  fixture.db.insert(fixture.table, 2, old);
  writeFile(fixture.folder + L"in.bin", fresh);
  // Passed to the driver as the busy timeout, and used by outcomeOf to count how many timeouts a
  // call waited.
  constexpr ULONGLONG timeout = 2000;
  const std::wstring connection = sqlite.connection + L";Timeout=" + std::to_wstring(timeout);

  // Times the whole call, including any waiting it does on a lock.
  const auto timed = [&](const std::function<bool()>& call) {
    const ULONGLONG started = GetTickCount64();
    const bool done = call();
    return outcomeOf(done, GetTickCount64() - started, timeout);
  };
  const auto write = [&](int key) { return object.transfer(true, connection, fixture.folder + L"in.bin", fixture.table, key); };
  const auto read = [&] { return object.transfer(false, connection, fixture.folder + L"out.bin", fixture.table, 1); };
  // Runs `call` while another connection holds the database as `hold` leaves it.
  const auto whileHeld = [&](const std::vector<std::wstring>& hold, const std::function<bool()>& call) {
    // A second connection that is separate from the object's, so the locks it takes conflict with
    // the object's connection.
    Database other(sqlite);
    for (const auto& statement : hold) other.execute(statement);
    const std::string outcome = timed(call);
    // Releases the lock before the connection closes, and undoes the UPDATE so that row 2 keeps
    // its id for later cases.
    other.execute(L"ROLLBACK");
    return outcome;
  };
  // In SQLite, BEGIN IMMEDIATE takes the reserved write lock at once, and the pending UPDATE keeps
  // it held.
  const std::vector<std::wstring> writing{L"BEGIN IMMEDIATE", L"UPDATE " + fixture.table + L" SET id = 9 WHERE id = 2"};
  const std::vector<std::wstring> exclusive{L"BEGIN EXCLUSIVE"};
  // A plain BEGIN takes no lock until the SELECT, which then holds a shared lock until the
  // ROLLBACK.
  const std::vector<std::wstring> reading{L"BEGIN", L"SELECT COUNT(*) FROM " + fixture.table};

  CaseGroup group("SQLite through ODBC: waits for a lock");
  const Bytes big = pattern(100000, 3);
  // Runs after every case; an empty string means row 1 still holds one whole version: the old one,
  // the fresh one or the big one.
  group.afterEach = [&] {
    const auto row = fixture.stored(1);
    return row == old || row == fresh || row == big ? "" : "the row torn";
  };
  group.row("a write while another connection writes", "false after one busy timeout, locked",
            [&] { return whileHeld(writing, [&] { return write(1); }); });
  group.row("a write while another connection holds the database exclusively", "false after one busy timeout, locked",
            [&] { return whileHeld(exclusive, [&] { return write(1); }); });
  group.row("a write while another connection reads", "false after one busy timeout, locked",
            [&] { return whileHeld(reading, [&] { return write(1); }); });
  group.row("a read while another connection holds the database exclusively", "false after one busy timeout, locked",
            [&] { return whileHeld(exclusive, read); });
  // The case expects a write started inside the read's second event to succeed, the read to still
  // return the big content whole, and row 1 to end as the fresh content.
  group.row("a write started in a read's event, into the row being read", "true, the read whole, the row written", [&] {
    writeFile(fixture.folder + L"big.bin", big);
    // Stores the 100000-byte content first, so the read spans about 25 chunks of 4096 and the
    // nested write lands in the middle of it.
    REQUIRE(object.transfer(true, connection, fixture.folder + L"big.bin", fixture.table, 1));
    std::string inner;
    const std::string outer = timed([&] {
      return object.transfer(false, connection, fixture.folder + L"out.bin", fixture.table, 1,
                             [&] { inner = timed([&] { return write(1); }); });
    });
    return inner + (outer == "true" && readFile(fixture.folder + L"out.bin") == big ? ", the read whole" : ", the read " + outer) +
           (fixture.stored(1) == fresh ? ", the row written" : ", the row not written");
  });
  // The case expects a write to row 2, nested in a write to row 1 on the same object, to wait one
  // busy timeout and fail as locked, while the outer write still succeeds.
  group.row("a write started in another write's event", "false after one busy timeout, locked; the outer write true", [&] {
    std::string inner;
    const std::string outer = timed([&] {
      return object.transfer(true, connection, fixture.folder + L"in.bin", fixture.table, 1,
                             [&] { inner = timed([&] { return write(2); }); });
    });
    return inner + "; the outer write " + outer;
  });
}
