// Four threads, each in an apartment of its own with objects of its own,
// transferring at once into one SQLite database and into PostgreSQL. Every
// transfer either succeeds byte-exact or fails cleanly with the database's
// message; nothing is corrupted.
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaseTable.h"
#include "InOutFileDBClient.h"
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

constexpr int threadCount = 4;
constexpr int transfersPerThread = 6;

// What one thread's transfers came to.
struct ThreadReport {
  int exact = 0;         // true, and the bytes are the file's
  int failedCleanly = 0;  // false, with the database's message, and the row as it was
  std::vector<std::string> messages;  // those messages, each once
  std::vector<std::string> faults;  // anything else
};

// The content a thread writes in one round: sizes from 1 byte to 100 kB.
Bytes contentOf(int thread, int round) {
  return pattern(1 + (thread * 7919 + round * 104729) % 100000, 1000 * thread + round);
}

// One thread: in its own apartment, its own CInOutFileDB writes its own row
// by key, reads it back, and adds a row, round after round.
void transferRounds(const ServerModule& server, const std::wstring& connection,
                    const std::wstring& table, const std::wstring& folder, int thread, ThreadReport& report,
                    std::vector<Bytes>& added, std::mutex& addedLock) {
  ComApartment apartment;
  ComPtr<ICInOutFileDB> object;
  if (server.create(CLSID_CInOutFileDB, object) != S_OK) {
    report.faults.push_back("no object");
    return;
  }
  const Bstr connectionText(connection), tableText(table), img(L"img"), id(L"id");
  const std::wstring in = folder + L"in" + std::to_wstring(thread) + L".bin";
  const std::wstring out = folder + L"out" + std::to_wstring(thread) + L".bin";
  const Bstr inName(in), outName(out);
  Variant key = Variant::integer(thread + 1), missing = Variant::missing();
  Bytes current = pattern(10, thread);  // what the thread's row holds
  const auto failedCleanly = [&](const char* what) {
    const std::string message = errorText();
    if (message.empty()) {
      report.faults.push_back(std::string(what) + " false without a message");
      return;
    }
    ++report.failedCleanly;
    if (std::find(report.messages.begin(), report.messages.end(), message) == report.messages.end()) {
      report.messages.push_back(message);
    }
  };

  for (int round = 0; round < transfersPerThread; ++round) {
    const Bytes content = contentOf(thread, round);
    writeFile(in, content);
    if (object->WriteFileToDatabase(connectionText.get(), inName.get(), 4096, tableText.get(), img.get(), id.get(),
                                    key) == VARIANT_TRUE) {
      current = content;
      ++report.exact;
    } else {
      failedCleanly("write by key");
    }
    if (object->ReadFileFromDatabase(connectionText.get(), outName.get(), 4096, tableText.get(), img.get(), id.get(),
                                     key) == VARIANT_TRUE) {
      if (readFile(out) == current) {
        ++report.exact;
      } else {
        report.faults.push_back("a read that is not the row's content");
      }
    } else {
      failedCleanly("read");
    }
    if (object->WriteFileToDatabase(connectionText.get(), inName.get(), 4096, tableText.get(), img.get(), id.get(),
                                    missing) == VARIANT_TRUE) {
      ++report.exact;
      const std::lock_guard lock(addedLock);
      added.push_back(content);
    } else {
      failedCleanly("new row");
    }
  }
}

}  // namespace

TEST_CASE("four apartments transferring at once into one database") {
  ServerModule server;
  forEachBackend([&](const Backend& backend) {
    const bool sqliteOdbc = backend.name == std::string("SQLite");
    TransferFixture fixture(backend, L"threads");
    for (int thread = 0; thread < threadCount; ++thread) fixture.db.insert(fixture.table, thread + 1, pattern(10, thread));
    // SQLite through ODBC has one writer at a time: a writer waits up to its
    // busy timeout, and two that each hold what the other waits for both give
    // up then. The embedded engine's writers queue, with its default timeout.
    const std::wstring connection = backend.connection + (sqliteOdbc ? L";Timeout=1000" : L"");

    ThreadReport reports[threadCount];
    std::vector<Bytes> added;
    std::mutex addedLock;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
      threads.emplace_back(transferRounds, std::cref(server), std::cref(connection),
                           std::cref(fixture.table), std::cref(fixture.folder), thread, std::ref(reports[thread]),
                           std::ref(added), std::ref(addedLock));
    }
    for (auto& t : threads) t.join();

    CaseGroup group("four apartments at once (" + std::string(backend.name) + ")");
    int exact = 0, failed = 0;
    std::vector<std::string> messages;
    for (int thread = 0; thread < threadCount; ++thread) {
      const ThreadReport& report = reports[thread];
      exact += report.exact;
      failed += report.failedCleanly;
      for (const auto& message : report.messages) {
        if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(message);
      }
      group.row("thread " + std::to_string(thread + 1) + ": every transfer exact or failed cleanly",
                std::to_string(3 * transfersPerThread) + " transfers", [&] {
                  std::string outcome = std::to_string(report.exact + report.failedCleanly) + " transfers";
                  for (const auto& fault : report.faults) outcome += ", " + fault;
                  return outcome;
                });
    }
    std::string said;
    for (const auto& message : messages) said += (said.empty() ? " (" : "; ") + message;
    std::printf("reliability four apartments at once (%s): %d transfers exact, %d failed cleanly%s\n", backend.name,
                exact, failed, said.empty() ? "" : (said + ")").c_str());
    group.row("the rows added are the files sent, whole", "all whole", [&] {
      const std::int64_t rows = fixture.db.number(L"SELECT COUNT(*) FROM " + fixture.table + L" WHERE id IS NULL");
      if (rows != static_cast<std::int64_t>(added.size())) {
        return std::to_string(rows) + " rows for " + std::to_string(added.size()) + " writes";
      }
      for (std::int64_t row = 0; row < rows; ++row) {
        const auto bytes = fixture.db.bytes(L"SELECT img FROM " + fixture.table + L" WHERE id IS NULL ORDER BY " +
                                            backend.order + L" LIMIT 1 OFFSET " + std::to_wstring(row));
        if (!bytes || std::find(added.begin(), added.end(), *bytes) == added.end()) return std::string("a torn row");
      }
      return std::string("all whole");
    });
    if (isSqlite(backend)) {
      group.row("SQLite integrity_check", "ok", [&] { return toAnsi(fixture.db.text(L"PRAGMA integrity_check").value_or(L"")); });
    }
  });
  CHECK(server.canUnloadNow() == S_OK);
}
