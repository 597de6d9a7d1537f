// A read's target against other processes: one that races to move a file of
// its own over the read's temporary file while the read runs, and a client
// ended in the middle of a read. The target ends with the read's data or as
// it was, never with the other process's file, and no temporary file stays.
#include <windows.h>
#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "ChildProcess.h"
#include "InOutFileDBClient.h"
#include "support/Handle.h"

using namespace korvane::test;
using korvane::UniqueHandle;
using Bytes = std::vector<std::byte>;

namespace {

std::wstring childProgram() { return programBesideThisOne(L"staged_target_child.exe"); }

// A named event of this process for the child to open.
struct NamedEvent {
  explicit NamedEvent(const std::wstring& role)
      : name(L"korvane-staged-" + role + L"-" + std::to_wstring(GetCurrentProcessId())),
        handle(CreateEventW(nullptr, FALSE, FALSE, name.c_str())) {
    REQUIRE(handle);
  }
  std::wstring name;
  UniqueHandle handle;
};

bool temporaryFileIn(const std::wstring& folder) { return !entriesOf(folder, L"~korvane-*.tmp").empty(); }

bool eventually(const std::function<bool()>& condition, DWORD milliseconds) {
  for (const ULONGLONG end = GetTickCount64() + milliseconds; GetTickCount64() < end; Sleep(10)) {
    if (condition()) return true;
  }
  return condition();
}

// How the target came out: with the read's data, as it was, or otherwise.
std::string targetAfter(const std::wstring& path, const Bytes& read, const Bytes& old) {
  const auto content = readFile(path);
  return content == read ? "the read's data" : content == old ? "the target as it was" : "another file";
}

}  // namespace

TEST_CASE("a process racing to move its own file over the read's temporary file never becomes the target") {
  TestServer server;
  InOutFileDBClient client(backends().front(), L"staged_race", server.create());
  const Bytes data = pattern(1024 * 1024, 91), old = pattern(700, 92);
  client.db.insert(client.table, 1, data);
  const std::wstring target = client.folder + L"target.bin";
  const std::wstring attackerFolder = client.folder.substr(0, client.folder.size() - 1);

  NamedEvent armed(L"armed"), stop(L"stop");
  const UniqueHandle attacker =
      startWithHandles(childProgram(), {L"attack", attackerFolder, armed.name, stop.name}, {});
  // Each read waits in its first event until the attacker has found its
  // temporary file, so that every read is raced for.
  client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
    if (index == 1) CHECK(WaitForSingleObject(armed.handle.get(), 30000) == WAIT_OBJECT_0);
  };

  CaseGroup group("staged target: a process racing for the temporary file");
  for (int attempt = 1; attempt <= 20; ++attempt) {
    group.row("read " + std::to_string(attempt), "true, the read's data | false, the target as it was", [&] {
      writeFile(target, old);
      const bool kept = client.read(L"target.bin", 4096, korvane::Variant::integer(1)) == VARIANT_TRUE;
      return std::string(kept ? "true, " : "false, ") + targetAfter(target, data, old);
    });
  }
  SetEvent(stop.handle.get());
  MESSAGE("moves of the attacker that succeeded: " << exitCodeOf(attacker) << " (none reached a target)");
}

TEST_CASE("a client ended in the middle of a read leaves the target as it was and no temporary file") {
  TransferFixture table(backends().front(), L"staged_ended");
  const Bytes data = pattern(1024 * 1024, 93), old = pattern(500, 94);
  table.db.insert(table.table, 1, data);
  const std::wstring target = table.folder + L"target.bin";

  CaseGroup group("staged target: a client ended mid-read");
  const struct {
    const char* what;
    const wchar_t* role;
  } endings[] = {
      {"terminated by another process", L"hang"},
      {"ended by itself inside an event, as a second Ctrl+C ends korvane.exe", L"exit"},
  };
  for (const auto& ending : endings) {
    group.row(ending.what, "ended mid-read, the target as it was, no temporary file", [&] {
      writeFile(target, old);
      const UniqueHandle child =
          startWithHandles(childProgram(), {ending.role, table.backend.connection, table.table, target}, {});
      // The hanging child waits in its first event, with its temporary file
      // made: it is ended once that file shows.
      if (std::wstring(ending.role) == L"hang" && eventually([&] { return temporaryFileIn(table.folder); }, 30000)) {
        TerminateProcess(child.get(), STATUS_CONTROL_C_EXIT);
      }
      std::string outcome = exitCodeOf(child) == STATUS_CONTROL_C_EXIT ? "ended mid-read" : "ended otherwise";
      outcome += ", " + targetAfter(target, data, old);
      // The system closes a process's handles once it has ended.
      outcome += eventually([&] { return !temporaryFileIn(table.folder); }, 5000) ? ", no temporary file"
                                                                                  : ", a temporary file left";
      return outcome;
    });
  }
}
