// The other process of the embedded engine's cases (EmbeddedEngineTest.cpp):
// one write through Korvane.dll into a table's field img, or one listing of
// it, in a process of its own, so that its peak working set is its own and
// a write can be ended in the middle.
//
//   measure <connection> <table> <file> <key>
//     Writes the file into the row whose id is <key> (0: a new row) and
//     prints two lines: "true", or "false" and the error object's
//     description; then the process's peak working set in bytes.
//
//   list <connection> <table>
//     Lists the first row of the table (ListStoredFiles of img by id) and
//     prints three lines: its size and kind ("943718400 0"), or "false" and
//     the error object's description; the process's peak working set in
//     bytes; the seconds the call took.
//
//   hang <connection> <table> <file> <key> <event>
//     Writes the file into the row whose id is <key> and, in the first event
//     at 50 percent or more, sets the named event and waits for good, for
//     the test to end the process in the middle of the write.
#include <windows.h>
#include <ocidl.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "EventSink.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Handle.h"
#include "support/Variant.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::UniqueHandle;

namespace {

// The description of the error object the failed call left; the test
// support's errorText checks as a test does, which needs a test runner.
std::string failureText() {
  ComPtr<IErrorInfo> info;
  Bstr description;
  if (GetErrorInfo(0, info.put()) != S_OK || !info || FAILED(info->GetDescription(description.put()))) return {};
  return toAnsi(description.view());
}

std::uint64_t peakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// Writes the file with the sink connected; the write's result.
bool write(const ServerModule& module, EventSink& sink, const wchar_t* connection, const wchar_t* table,
           const wchar_t* file, long key) {
  ComPtr<ICInOutFileDB> object;
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (FAILED(module.create(CLSID_CInOutFileDB, object)) || FAILED(object.query(container)) ||
      FAILED(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point.put())) ||
      FAILED(point->Advise(&sink, &cookie))) {
    std::exit(3);
  }
  const Bstr c(connection), f(file), t(table), img(L"img"), id(L"id");
  const korvane::Variant row = key ? korvane::Variant::integer(key) : korvane::Variant::missing();
  const bool written = object->WriteFileToDatabase(c.get(), f.get(), 65536, t.get(), img.get(), id.get(), row) ==
                       VARIANT_TRUE;
  point->Unadvise(cookie);
  return written;
}

int measure(const wchar_t* connection, const wchar_t* table, const wchar_t* file, long key) {
  const ServerModule module;
  EventSink sink{DIID_ICInOutFileDBEvents};
  const bool written = write(module, sink, connection, table, file, key);
  std::printf("%s\n%llu\n", written ? "true" : ("false: " + failureText()).c_str(),
              static_cast<unsigned long long>(peakWorkingSet()));
  std::fflush(stdout);
  return 0;
}

int list(const wchar_t* connection, const wchar_t* table) {
  const ServerModule module;
  ComPtr<ICInOutFileDB3> object;
  if (FAILED(module.create(CLSID_CInOutFileDB, object))) return 3;
  const Bstr c(connection), t(table), img(L"img"), id(L"id");
  korvane::Variant rows;
  std::string outcome;
  const auto started = std::chrono::steady_clock::now();
  const HRESULT listed =
      object->ListStoredFiles(c.get(), t.get(), img.get(), id.get(), *korvane::Variant::missing().get(), 1, rows.put());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (FAILED(listed)) {
    outcome = "false: " + failureText();
  } else {
    LONG size[2] = {1, 0}, kind[2] = {2, 0};
    korvane::Variant bytes, held;
    SafeArrayGetElement(V_ARRAY(rows.get()), size, bytes.put());
    SafeArrayGetElement(V_ARRAY(rows.get()), kind, held.put());
    korvane::Variant whole;
    VariantChangeType(whole.get(), bytes.get(), 0, VT_I8);
    outcome = std::to_string(V_I8(whole.get())) + " " + std::to_string(V_I4(held.get()));
  }
  std::printf("%s\n%llu\n%.3f\n", outcome.c_str(), static_cast<unsigned long long>(peakWorkingSet()), took.count());
  std::fflush(stdout);
  return 0;
}

int hang(const wchar_t* connection, const wchar_t* table, const wchar_t* file, long key, const wchar_t* eventName) {
  const UniqueHandle halfway(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName));
  if (!halfway) return 4;
  const ServerModule module;
  EventSink sink{DIID_ICInOutFileDBEvents};
  sink.onEvent = [&](size_t, VARIANT_BOOL*) {
    if (sink.percentages().back() < 50) return;
    SetEvent(halfway.get());
    Sleep(INFINITE);
  };
  write(module, sink, connection, table, file, key);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"measure" && argc == 6) return measure(argv[2], argv[3], argv[4], std::wcstol(argv[5], nullptr, 10));
  if (role == L"list" && argc == 4) return list(argv[2], argv[3]);
  if (role == L"hang" && argc == 7) return hang(argv[2], argv[3], argv[4], std::wcstol(argv[5], nullptr, 10), argv[6]);
  return 100;
}
