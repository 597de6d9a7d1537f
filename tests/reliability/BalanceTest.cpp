// Resource balance: cycles of create, transfer both ways with and without a
// sink, cancel and release, all in one process. The level after the first
// cycles is the baseline; after all of them the handles, the private bytes
// and the Unix side (VmData) must be within a small fixed margin of it, and
// the DLL may unload. KORVANE_BALANCE_CYCLES sets the number of cycles
// (3000 by default, about 11 ms each on an idle machine).
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "CaseTable.h"
#include "EventSink.h"
#include "Korvane_TLB.h"
#include "ResourceProbe.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;

namespace {

constexpr long defaultCycles = 3000;
constexpr long warmUpCycles = 100;

long cyclesToRun() {
  const char* text = std::getenv("KORVANE_BALANCE_CYCLES");
  const long cycles = text ? std::atol(text) : defaultCycles;
  return cycles > warmUpCycles ? cycles : warmUpCycles + 1;
}

// One cycle: a CInOutFileDB with or without a sink writes a file into the
// row by key and into a new row, reads the row back (cancelled after the
// first chunk in every fourth cycle with a sink), and is released; a
// CFileAccess writes and closes a file and is released.
class Cycle {
 public:
  Cycle(const ServerModule& server, TransferFixture& table) : server_(server), table_(table) {
    writeFile(table.folder + L"in.bin", pattern(10000, 5));
    table.db.insert(table.table, 1, pattern(10, 6));
  }

  void run(long index) {
    const bool withSink = index % 2 == 1;
    const bool cancel = withSink && index % 4 == 1;
    EventSink sink(DIID_ICInOutFileDBEvents);
    sink.onEvent = [&](size_t event, VARIANT_BOOL* flag) {
      if (cancel && event == 0) *flag = VARIANT_TRUE;
    };
    {
      ComPtr<ICInOutFileDB> object;
      REQUIRE(server_.create(CLSID_CInOutFileDB, object) == S_OK);
      ComPtr<IConnectionPoint> point;
      DWORD cookie = 0;
      if (withSink) {
        ComPtr<IConnectionPointContainer> container;
        REQUIRE(object.query(container) == S_OK);
        REQUIRE(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point.put()) == S_OK);
        REQUIRE(point->Advise(&sink, &cookie) == S_OK);
      }
      Variant one = Variant::integer(1), missing = Variant::missing();
      CHECK(object->WriteFileToDatabase(connection_.get(), input_.get(), 4096, tableName_.get(), field_.get(),
                                        keyField_.get(), one) == VARIANT_TRUE);
      CHECK(object->WriteFileToDatabase(connection_.get(), input_.get(), 4096, tableName_.get(), field_.get(),
                                        keyField_.get(), missing) == VARIANT_TRUE);
      CHECK(object->ReadFileFromDatabase(connection_.get(), output_.get(), 4096, tableName_.get(), field_.get(),
                                         keyField_.get(), one) == VARIANT_TRUE);
      // Every other cycle with a sink releases the object still connected.
      if (withSink && index % 4 == 3) point->Unadvise(cookie);
    }
    CHECK(sink.references() == 0);

    ComPtr<ICFileAccess> file;
    REQUIRE(server_.create(CLSID_CFileAccess, file) == S_OK);
    VARIANT_BOOL done = VARIANT_FALSE;
    long written = 0;
    CHECK(file->put_FileName(fileAccessName_.get()) == S_OK);
    CHECK(file->Rewrite(&done) == S_OK);
    CHECK(file->BlockWrite(const_cast<char*>("cycle"), 5, &written) == S_OK);
    CHECK(file->Close(&done) == S_OK);

    // The new rows go again, so that the table does not grow. The test's own
    // connection for it lives no longer than Korvane's do, so that its
    // caches do not count against the cycles.
    if (index % 100 == 99) Database(table_.backend).execute(L"DELETE FROM " + table_.table + L" WHERE id IS NULL");
  }

 private:
  const ServerModule& server_;
  TransferFixture& table_;
  const Bstr connection_{table_.backend.connection};
  const Bstr input_{table_.folder + L"in.bin"};
  const Bstr output_{table_.folder + L"out.bin"};
  const Bstr fileAccessName_{table_.folder + L"file.bin"};
  const Bstr tableName_{table_.table};
  const Bstr field_{L"img"};
  const Bstr keyField_{L"id"};
};

// The level at a checkpoint, in the test's own output; the summary line of
// the run is the one that ./run test repeats.
void print(long cycles, const ResourceLevel& level) {
  std::printf("balance after %ld cycles: %s\n", cycles, describe(level).c_str());
  std::fflush(stdout);
}

}  // namespace

TEST_CASE("thousands of cycles of create, transfer, cancel and release leave the process as it was") {
  const long cycles = cyclesToRun();
  ServerModule server;
  TransferFixture table(backends().front(), L"balance");
  Cycle cycle(server, table);

  const ULONGLONG started = GetTickCount64();
  for (long index = 0; index < warmUpCycles; ++index) cycle.run(index);
  const ResourceLevel baseline = measureResources();
  print(warmUpCycles, baseline);
  // The level at every tenth of the run shows whether anything grows; the
  // second half of the run shows it without the start's one-time growth.
  const long step = std::max<long>((cycles - warmUpCycles) / 10, 1);
  const long half = warmUpCycles + (cycles - warmUpCycles) / 2;
  ResourceLevel halfway = baseline, final = baseline;
  for (long index = warmUpCycles; index < cycles; ++index) {
    cycle.run(index);
    if (index + 1 == half) halfway = measureResources();
    if ((index + 1 - warmUpCycles) % step == 0 || index + 1 == cycles) {
      final = measureResources();
      print(index + 1, final);
    }
  }
  const ULONGLONG elapsed = GetTickCount64() - started;
  std::printf("reliability balance: %ld cycles in %llu ms (%.1f ms a cycle); after the first %ld (%s): %+lld handles, "
              "%+lld private bytes, %+lld kB VmData; over the second half: %+lld kB VmData\n",
              cycles, static_cast<unsigned long long>(elapsed), double(elapsed) / cycles, warmUpCycles,
              describe(baseline).c_str(),
              static_cast<long long>(final.handles - baseline.handles),
              static_cast<long long>(final.privateBytes - baseline.privateBytes),
              static_cast<long long>(final.unixDataKiB - baseline.unixDataKiB),
              static_cast<long long>(final.unixDataKiB - halfway.unixDataKiB));

  CaseGroup group("resource balance");
  const auto within = [](std::int64_t growth, std::int64_t margin, const char* unit) {
    const std::string figure = std::to_string(growth) + " " + unit;
    return growth <= margin ? "within " + std::to_string(margin) + " " + unit : figure;
  };
  group.row("handles after all cycles against after the first 100", "within 4 handles",
            [&] { return within(final.handles - baseline.handles, 4, "handles"); });
  group.row("private bytes after all cycles against after the first 100", "within 1048576 bytes",
            [&] { return within(final.privateBytes - baseline.privateBytes, 1048576, "bytes"); });
  group.row("VmData after all cycles against after the first 100", "within 1024 kB",
            [&] { return within(final.unixDataKiB - baseline.unixDataKiB, 1024, "kB"); });
  group.row("VmData over the second half of the cycles", "within 256 kB",
            [&] { return within(final.unixDataKiB - halfway.unixDataKiB, 256, "kB"); });
  group.row("DllCanUnloadNow after all cycles", "S_OK", [&] { return hresultText(server.canUnloadNow()); });
}
