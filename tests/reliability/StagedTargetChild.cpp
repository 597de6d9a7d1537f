// The other process of the staged-target cases (StagedTargetTest.cpp):
//
//   attack <folder> <armed event> <stop event>
//     Until the stop event is set, moves a file of its own over each read's
//     temporary file (~korvane-*.tmp) it finds in the folder, again and again
//     until a move succeeds, as a process racing for the read's target
//     would. Sets the armed event each time it finds a new temporary file.
//     Exits with the number of moves that succeeded.
//
//   hang|exit <connection> <table> <target>
//     Reads row 1's img into the target through Korvane.dll, with a sink that
//     in the event after the first chunk either waits for good (for the test
//     to end the process) or ends the process itself, as a second Ctrl+C ends
//     korvane.exe. Exits with 1 if the read ever returns.
#include <windows.h>
#include <ocidl.h>

#include <set>
#include <string>
#include <vector>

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

bool makeForeignFile(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
  static const char foreign[] = "a file of another process";
  DWORD written = 0;
  return file && WriteFile(file.get(), foreign, sizeof foreign - 1, &written, nullptr);
}

int attack(const std::wstring& folder, const wchar_t* armedName, const wchar_t* stopName) {
  const UniqueHandle armed(OpenEventW(EVENT_MODIFY_STATE, FALSE, armedName));
  const UniqueHandle stop(OpenEventW(SYNCHRONIZE, FALSE, stopName));
  if (!armed || !stop) return -1;
  const auto stopped = [&] { return WaitForSingleObject(stop.get(), 0) != WAIT_TIMEOUT; };
  const std::wstring foreign = folder + L"\\foreign.bin";
  std::set<std::wstring> seen;
  int moves = 0;
  while (!stopped()) {
    for (const std::wstring& name : entriesOf(folder, L"~korvane-*.tmp")) {
      if (!seen.insert(name).second) continue;
      SetEvent(armed.get());
      if (!makeForeignFile(foreign)) return -1;
      const std::wstring temporary = folder + L"\\" + name;
      while (!MoveFileExW(foreign.c_str(), temporary.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        if (stopped()) return moves;
      }
      ++moves;
    }
  }
  return moves;
}

int readAndEnd(bool hang, const wchar_t* connection, const wchar_t* table, const wchar_t* target) {
  const ServerModule module;
  ComPtr<ICInOutFileDB> object;
  if (FAILED(module.create(CLSID_CInOutFileDB, object))) return 2;
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  EventSink sink{DIID_ICInOutFileDBEvents};
  DWORD cookie = 0;
  if (FAILED(object.query(container)) ||
      FAILED(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point.put())) ||
      FAILED(point->Advise(&sink, &cookie))) {
    return 3;
  }
  sink.onEvent = [hang](size_t index, VARIANT_BOOL*) {
    if (index != 1) return;
    if (hang) Sleep(INFINITE);
    ExitProcess(STATUS_CONTROL_C_EXIT);
  };
  const Bstr c(connection), f(target), t(table), img(L"img"), id(L"id");
  object->ReadFileFromDatabase(c.get(), f.get(), 4096, t.get(), img.get(), id.get(), korvane::Variant::integer(1));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"attack" && argc == 5) return attack(argv[2], argv[3], argv[4]);
  if ((role == L"hang" || role == L"exit") && argc == 5) return readAndEnd(role == L"hang", argv[2], argv[3], argv[4]);
  return 100;
}
