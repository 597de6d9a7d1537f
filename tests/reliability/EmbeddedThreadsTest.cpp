// Apartments writing and reading one database of the embedded engine at
// once, each thread with objects of its own: writing by key each its own row,
// all one row, or new rows, and writers racing readers. With the default busy
// timeout every call succeeds (writers queue for the write lock), every read
// gives one whole version of the field, and the database's integrity check
// says ok. KORVANE_CONCURRENCY_ROUNDS sets the rounds of each thread
// (default 4).
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaseTable.h"
#include "ErrorObject.h"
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

// Read anew at every loop test, so each thread and the row count check use the same number. A
// missing, non-numeric, zero or negative setting gives 4, since atoi yields 0 for text it cannot
// read.
int rounds() {
  const char* setting = std::getenv("KORVANE_CONCURRENCY_ROUNDS");
  const int count = setting ? std::atoi(setting) : 0;
  return count > 0 ? count : 4;
}

enum class Scenario { OwnRows, OneRow, NewRows, WritersAndReaders };

// The default branch names WritersAndReaders, the one enumerator without a case of its own.
const char* nameOf(Scenario scenario) {
  switch (scenario) {
    case Scenario::OwnRows: return "each its own row";
    case Scenario::OneRow: return "all one row";
    case Scenario::NewRows: return "new rows";
    default: return "writers racing readers";
  }
}

// A version of the field: its content tells thread and round apart, and
// sizes run from a byte to half a mebibyte.
Bytes contentOf(int thread, int round) {
  // The size is 1 plus a remainder below 512 * 1024, so it runs from 1 to 524288 bytes. For
  // example, thread 0, round 0 gives 1 byte with second argument 1; thread 1, round 0 gives 1 +
  // 7919 = 7920 bytes with 1001.
  return pattern(1 + (thread * 7919 + round * 104729) % (512 * 1024), 1000 * thread + round + 1);
}
// Starting contents of row n: 10 bytes with second argument 500 + n. Their hashes join the
// versions too, since a read may come before any write to its row.
Bytes initialOf(int row) { return pattern(10, 500 + row); }

// 64-bit FNV-1a over the bytes. Versions are told apart by this hash, not byte by byte.
std::uint64_t hashOf(const Bytes& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::byte b : bytes) hash = (hash ^ std::to_integer<std::uint64_t>(b)) * 1099511628211ull;
  return hash;
}

// What one thread's calls came to.
struct Tally {
  int calls = 0;
  int failed = 0;
  // Reads whose file matched no expected content, or gave no file. A read call that itself failed
  // counts in failed instead.
  int readsNotAVersion = 0;
  // In milliseconds from GetTickCount64: the slowest single call of the thread.
  ULONGLONG longestCall = 0;
  std::vector<std::string> messages;
};

// Shared by all threads of one case through a const reference. versions is filled before any
// thread starts and is only read afterwards.
struct Run {
  const ServerModule& server;
  std::wstring connection, table, folder;
  Scenario scenario;
  int threads;
  std::set<std::uint64_t> versions;  // every content the field may hold
};

void transferRounds(const Run& run, int thread, Tally& tally) {
  // Each thread enters its own apartment and makes its own object. If creation fails, the thread
  // records one failure and does no rounds.
  ComApartment apartment;
  ComPtr<ICInOutFileDB> object;
  if (run.server.create(CLSID_CInOutFileDB, object) != S_OK) {
    tally.messages.push_back("no object");
    ++tally.failed;
    return;
  }
  const Bstr connection(run.connection), table(run.table), img(L"img"), id(L"id");
  // Each thread has its own in and out files, so threads never share a file on disk.
  const std::wstring in = run.folder + L"in" + std::to_wstring(thread) + L".bin";
  const std::wstring out = run.folder + L"out" + std::to_wstring(thread) + L".bin";
  const Bstr inName(in), outName(out);
  // In WritersAndReaders odd threads only read and even threads only write; with 4 threads, 1 and
  // 3 read.
  const bool reader = run.scenario == Scenario::WritersAndReaders && thread % 2 == 1;
  // OwnRows gives thread t the row t + 1, one of the rows 1 to threads the case inserts. Every
  // other scenario uses row 1, and NewRows passes missing instead.
  const Variant key = Variant::integer(run.scenario == Scenario::OwnRows ? thread + 1 : 1);
  const Variant missing = Variant::missing();

  // Calls either transfer method through a member pointer with a 4096 block size. It times the
  // call, counts it, and on anything but VARIANT_TRUE keeps the error object's text.
  const auto call = [&](auto method, const Bstr& file, const Variant& row) {
    const ULONGLONG started = GetTickCount64();
    const VARIANT_BOOL result = (object.get()->*method)(connection.get(), file.get(), 4096, table.get(), img.get(),
                                                    id.get(), row);
    tally.longestCall = std::max(tally.longestCall, GetTickCount64() - started);
    ++tally.calls;
    if (result == VARIANT_TRUE) return true;
    ++tally.failed;
    const std::string message = errorText();
    tally.messages.push_back(message.empty() ? "no error object" : message);
    return false;
  };
  // With exactly set, the file must equal those bytes. Without it, any known version counts, since
  // other threads may write the row between this thread's write and read.
  const auto readBack = [&](const Bytes* exactly) {
    if (!call(&ICInOutFileDB::ReadFileFromDatabase, outName, key)) return;
    const auto read = readFile(out);
    // A file that cannot be read counts as not a version.
    const bool whole = read && (exactly ? *read == *exactly : run.versions.count(hashOf(*read)) == 1);
    if (!whole) ++tally.readsNotAVersion;
  };

  for (int round = 0; round < rounds(); ++round) {
    // A reader does two reads per round and never writes.
    if (reader) {
      readBack(nullptr);
      readBack(nullptr);
      continue;
    }
    const Bytes content = contentOf(thread, round);
    writeFile(in, content);
    if (run.scenario == Scenario::NewRows) {
      call(&ICInOutFileDB::WriteFileToDatabase, inName, missing);
    } else if (call(&ICInOutFileDB::WriteFileToDatabase, inName, key) && run.scenario != Scenario::WritersAndReaders) {
      readBack(run.scenario == Scenario::OwnRows ? &content : nullptr);
    }
  }
}

}  // namespace

TEST_CASE("apartments writing and reading one embedded database at once") {
  ServerModule server;
  // The second backend is the embedded engine of these cases.
  const Backend& embedded = backends()[1];
  for (const int threads : {4, 8}) {
    for (const Scenario scenario :
         {Scenario::OwnRows, Scenario::OneRow, Scenario::NewRows, Scenario::WritersAndReaders}) {
      const std::string name = std::to_string(threads) + " apartments, " + nameOf(scenario);
      CAPTURE(name);
      // A fresh fixture per case, so rows and files of one case do not carry over into the next.
      TransferFixture fixture(embedded, L"embedded_threads");
      Run run{server, embedded.connection, fixture.table, fixture.folder, scenario, threads, {}};
      // Rows 1 to threads are inserted even where only row 1 is used, so that OwnRows finds each
      // thread's row.
      for (int row = 1; row <= threads; ++row) {
        fixture.db.insert(fixture.table, row, initialOf(row));
        run.versions.insert(hashOf(initialOf(row)));
      }
      for (int thread = 0; thread < threads; ++thread) {
        for (int round = 0; round < rounds(); ++round) run.versions.insert(hashOf(contentOf(thread, round)));
      }

      // Sized before any thread starts, so the references handed to the threads stay valid. Each
      // thread writes only its own tally.
      std::vector<Tally> tallies(static_cast<size_t>(threads));
      std::vector<std::thread> running;
      for (int thread = 0; thread < threads; ++thread) {
        running.emplace_back(transferRounds, std::cref(run), thread, std::ref(tallies[static_cast<size_t>(thread)]));
      }
      // All threads are joined before any tally is read.
      for (auto& t : running) t.join();

      Tally all;
      for (const Tally& tally : tallies) {
        all.calls += tally.calls;
        all.failed += tally.failed;
        all.readsNotAVersion += tally.readsNotAVersion;
        all.longestCall = std::max(all.longestCall, tally.longestCall);
        // Messages are merged without duplicates, so a failure seen by many threads shows once.
        for (const auto& message : tally.messages) {
          if (std::find(all.messages.begin(), all.messages.end(), message) == all.messages.end()) {
            all.messages.push_back(message);
          }
        }
      }
      std::printf("reliability embedded engine, %s: %d calls, %d failed, longest call %llu ms\n", name.c_str(),
                  all.calls, all.failed, all.longestCall);

      CaseGroup group("embedded engine, " + name);
      group.row("every call succeeds", "all succeed", [&] {
        std::string outcome = all.failed == 0 ? "all succeed" : std::to_string(all.failed) + " failed";
        for (const auto& message : all.messages) outcome += "; " + message;
        return outcome;
      });
      group.row("every read gives one whole version", "all whole", [&] {
        return all.readsNotAVersion == 0 ? "all whole" : std::to_string(all.readsNotAVersion) + " not a version";
      });
      if (scenario == Scenario::NewRows) {
        group.row("the rows added are the files sent, whole", "all whole", [&] {
          // New rows carry no id, so they are counted by id IS NULL. Each successful round of each
          // thread adds one, e.g. 8 threads × 4 rounds = 32.
          const std::int64_t rows = fixture.db.number(L"SELECT COUNT(*) FROM " + fixture.table + L" WHERE id IS NULL");
          if (rows != threads * rounds()) return std::to_string(rows) + " rows added";
          for (std::int64_t row = 0; row < rows; ++row) {
            // Rows are fetched one at a time in rowid order, and each must hash to a known
            // version.
            const auto bytes = fixture.db.bytes(L"SELECT img FROM " + fixture.table + L" WHERE id IS NULL ORDER BY " +
                                                L"rowid LIMIT 1 OFFSET " + std::to_wstring(row));
            if (!bytes || run.versions.count(hashOf(*bytes)) == 0) return std::string("a torn row");
          }
          return std::string("all whole");
        });
      }
      group.row("integrity_check", "ok",
                [&] { return toAnsi(fixture.db.text(L"PRAGMA integrity_check").value_or(L"")); });
    }
  }
  // By now every object made by the threads must be released, for the module to allow unloading.
  CHECK(server.canUnloadNow() == S_OK);
}
