// The program behind the large-file measures of scripts/bench: one transfer
// per process, timed inside the process, moved either by
// Korvane.CInOutFileDB through COM with an event sink connected (the way
// clients call it) or by the plain ODBC program (BenchClient.h) with the same
// piece size and no COM.
//
//   TransferBench korvane-write <connection> <table> <buffer size> <file> [<key>]
//   TransferBench korvane-read  <connection> <table> <buffer size> <file> <key>
//   TransferBench plain-write   <connection> <table> <buffer size> <file>
//   TransferBench plain-read    <connection> <table> <buffer size> <file> <key>
//   TransferBench plain-lo-write <connection> <table> <buffer size> <file>
//   TransferBench plain-lo-read  <connection> <table> <buffer size> <file> <key>
//
// The table has an integer key column "id" and a binary column "img". A
// write without a key adds a row; with a key it writes the row of that key.
// Prints one line: the seconds the transfer took, the events received (0 for
// the plain program) and the process's peak working set in MiB. The plain
// program's time includes its connection, as Korvane's call includes
// Korvane's; its plain-lo modes move PostgreSQL large objects.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "BenchClient.h"

namespace {

using namespace bench;

double korvaneTransfer(bool writing, const std::wstring& connection, const std::wstring& table, long bufferSize,
                       const std::wstring& file, std::optional<long> key, long& events) {
  KorvaneClient client;
  const Stopwatch watch;
  if (writing) {
    client.write(connection, file, bufferSize, table, key);
  } else {
    client.read(connection, file, bufferSize, table, *key);
  }
  const double seconds = watch.seconds();
  events = client.takeEvents();
  return seconds;
}

double plainWrite(const std::wstring& connection, const std::wstring& table, long bufferSize,
                  const std::wstring& file, bool largeObject) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  {
    const auto source = openFile(file, false);
    const OdbcEnvironment environment = odbcEnvironment();
    const OdbcConnection dbc = odbcConnect(environment.get(), connection);
    if (largeObject) {
      odbcInsertLargeObject(dbc.get(), table, source.get(), buffer);
    } else {
      odbcInsertFile(dbc.get(), table, source.get(), fileSize(source.get()), buffer);
    }
  }
  return watch.seconds();
}

double plainRead(const std::wstring& connection, const std::wstring& table, long bufferSize, const std::wstring& file,
                 long key, bool largeObject) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  {
    const auto target = openFile(file, true);
    const OdbcEnvironment environment = odbcEnvironment();
    const OdbcConnection dbc = odbcConnect(environment.get(), connection);
    if (largeObject) {
      odbcSelectLargeObjectIntoFile(dbc.get(), table, key, target.get(), buffer);
    } else {
      odbcSelectIntoFile(dbc.get(), table, key, target.get(), buffer);
    }
  }
  return watch.seconds();
}

double peakWorkingSetMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

int usage() {
  std::fprintf(stderr,
               "usage: TransferBench korvane-write|plain-write <connection> <table> <buffer size> <file> [<key>]\n"
               "       TransferBench korvane-read|plain-read <connection> <table> <buffer size> <file> <key>\n"
               "       TransferBench plain-lo-write <connection> <table> <buffer size> <file>\n"
               "       TransferBench plain-lo-read <connection> <table> <buffer size> <file> <key>\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6 || argc > 7) return usage();
  const std::wstring mode = argv[1], connection = argv[2], table = argv[3], file = argv[5];
  const long bufferSize = std::wcstol(argv[4], nullptr, 10);
  const std::optional<long> key = argc > 6 ? std::optional(std::wcstol(argv[6], nullptr, 10)) : std::nullopt;
  long events = 0;
  double seconds = 0;
  if (mode == L"korvane-write" || (mode == L"korvane-read" && key)) {
    check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
    seconds = korvaneTransfer(mode == L"korvane-write", connection, table, bufferSize, file, key, events);
    CoUninitialize();
  } else if ((mode == L"plain-write" || mode == L"plain-lo-write") && !key) {
    seconds = plainWrite(connection, table, bufferSize, file, mode == L"plain-lo-write");
  } else if ((mode == L"plain-read" || mode == L"plain-lo-read") && key) {
    seconds = plainRead(connection, table, bufferSize, file, *key, mode == L"plain-lo-read");
  } else {
    return usage();
  }
  std::printf("%.4f %ld %.1f\n", seconds, events, peakWorkingSetMiB());
  return 0;
}
