// The program behind the small-files section of scripts/bench: many
// transfers of small files in one process, each timed on its own, to show
// the fixed cost of one call.
//
//   SmallFilesBench <side> write|read <connection> <table> <folder> <count> <buffer size>
//
// A write stores <folder>\in<i>.bin, for i from 1 to <count>, each in a new
// row of the table; a read writes the field of the row whose id is i into
// <folder>\out<i>.bin, a file that the caller has not made. The table has an
// integer key column "id" and a binary column "img". The sides:
//
//   korvane      one Korvane.CInOutFileDB for all the calls, through COM with
//                an event sink connected
//   sqlite-each  the SQLite engine that Korvane carries, through its C API, a
//                connection opened and closed for each file
//   sqlite-kept  the same with one connection for all the files
//   odbc-each    the plain ODBC program (BenchClient.h), a connection per file
//   odbc-kept    the same with one connection for all the files
//
// The sqlite sides take Korvane's connection string (Provider=Korvane.SQLite;
// Data Source=<file>) and do the job a program of its own would do, with the
// durability the database file has (no setting is changed): a write is one
// transaction (BEGIN IMMEDIATE, INSERT of a zeroblob of the file's size, the
// file written into it through a BLOB handle, COMMIT); a read is one
// transaction (the row id and length by the key, the field read through a
// BLOB handle into the file). Every side moves pieces of the buffer size.
//
// Prints one line: the median milliseconds of one file, the seconds of all
// of them, and the most events one call sent (0 for the plain sides).
#include <windows.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BenchClient.h"
#include "SqliteProgram.h"

namespace {

using namespace bench;

// One way of moving a file into a new row, and a row into a file.
class Side {
 public:
  virtual ~Side() = default;
  virtual void write(const std::wstring& file) = 0;
  virtual void read(long key, const std::wstring& file) = 0;
  // The events of the last call.
  virtual long events() { return 0; }
};

class KorvaneSide final : public Side {
 public:
  KorvaneSide(std::wstring connection, std::wstring table, long bufferSize)
      : connection_(std::move(connection)), table_(std::move(table)), bufferSize_(bufferSize) {}

  void write(const std::wstring& file) override { client_.write(connection_, file, bufferSize_, table_, {}); }
  void read(long key, const std::wstring& file) override { client_.read(connection_, file, bufferSize_, table_, key); }
  long events() override { return client_.takeEvents(); }

 private:
  KorvaneClient client_;
  const std::wstring connection_, table_;
  const long bufferSize_;
};

// ------------------------------------------------------- the SQLite C API

// The Data Source of a connection string for the embedded engine.
std::wstring dataSource(const std::wstring& connection) {
  const std::wstring keyword = L"Data Source=";
  const size_t start = connection.find(keyword);
  if (start == std::wstring::npos) fail("finding Data Source in the connection string");
  const size_t end = connection.find(L';', start);
  return connection.substr(start + keyword.size(), end == std::wstring::npos ? end : end - start - keyword.size());
}

class EmbeddedSide final : public Side {
 public:
  EmbeddedSide(const std::wstring& connection, const std::wstring& table, long bufferSize, bool keep)
      : path_(sqlite::utf8(dataSource(connection))),
        table_(sqlite::utf8(table)),
        buffer_(static_cast<size_t>(bufferSize)) {
    if (keep) kept_ = sqlite::open(path_);
  }

  void write(const std::wstring& file) override {
    const auto source = openFile(file, false);
    const std::int64_t size = fileSize(source.get());
    withDatabase([&](sqlite3* db) { sqlite::insertFile(db, table_, source.get(), size, buffer_); });
  }

  void read(long key, const std::wstring& file) override {
    const auto target = openFile(file, true);
    withDatabase([&](sqlite3* db) { sqlite::selectIntoFile(db, table_, key, target.get(), buffer_); });
  }

 private:
  // Runs `work` on the connection kept, or on one opened for it alone.
  template <class Work>
  void withDatabase(Work work) {
    if (kept_) return work(kept_.get());
    const sqlite::Database db = sqlite::open(path_);
    work(db.get());
  }

  const std::string path_, table_;
  std::vector<char> buffer_;
  sqlite::Database kept_;
};

// ------------------------------------------------------------- plain ODBC

class OdbcSide final : public Side {
 public:
  OdbcSide(std::wstring connection, std::wstring table, long bufferSize, bool keep)
      : connection_(std::move(connection)), table_(std::move(table)), buffer_(static_cast<size_t>(bufferSize)) {
    if (keep) kept_ = odbcConnect(environment_.get(), connection_);
  }

  void write(const std::wstring& file) override {
    const auto source = openFile(file, false);
    const std::int64_t size = fileSize(source.get());
    withConnection([&](SQLHANDLE dbc) { odbcInsertFile(dbc, table_, source.get(), size, buffer_); });
  }

  void read(long key, const std::wstring& file) override {
    const auto target = openFile(file, true);
    withConnection([&](SQLHANDLE dbc) { odbcSelectIntoFile(dbc, table_, key, target.get(), buffer_); });
  }

 private:
  template <class Work>
  void withConnection(Work work) {
    if (kept_) return work(kept_.get());
    const OdbcConnection dbc = odbcConnect(environment_.get(), connection_);
    work(dbc.get());
  }

  const std::wstring connection_, table_;
  std::vector<char> buffer_;
  const OdbcEnvironment environment_ = odbcEnvironment();
  OdbcConnection kept_;
};

// -------------------------------------------------------------------------

constexpr std::wstring_view SideNames[] = {L"korvane", L"sqlite-each", L"sqlite-kept", L"odbc-each", L"odbc-kept"};

// The side of one of SideNames.
std::unique_ptr<Side> sideNamed(const std::wstring& name, const std::wstring& connection, const std::wstring& table,
                                long bufferSize) {
  if (name == L"korvane") return std::make_unique<KorvaneSide>(connection, table, bufferSize);
  if (name == L"sqlite-each" || name == L"sqlite-kept") {
    return std::make_unique<EmbeddedSide>(connection, table, bufferSize, name == L"sqlite-kept");
  }
  return std::make_unique<OdbcSide>(connection, table, bufferSize, name == L"odbc-kept");
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int usage() {
  std::fprintf(stderr,
               "usage: SmallFilesBench korvane|sqlite-each|sqlite-kept|odbc-each|odbc-kept write|read "
               "<connection> <table> <folder> <count> <buffer size>\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 8) return usage();
  const std::wstring direction = argv[2], folder = argv[5];
  const long count = std::wcstol(argv[6], nullptr, 10), bufferSize = std::wcstol(argv[7], nullptr, 10);
  if ((direction != L"write" && direction != L"read") || count < 1 || bufferSize < 1) return usage();
  const std::wstring sideName = argv[1];
  if (std::find(std::begin(SideNames), std::end(SideNames), sideName) == std::end(SideNames)) return usage();
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  {
    const std::unique_ptr<Side> side = sideNamed(sideName, argv[3], argv[4], bufferSize);
    std::vector<double> seconds;
    long mostEvents = 0;
    for (long i = 1; i <= count; ++i) {
      const bool writing = direction == L"write";
      const std::wstring file = folder + (writing ? L"\\in" : L"\\out") + std::to_wstring(i) + L".bin";
      const Stopwatch watch;
      if (writing) {
        side->write(file);
      } else {
        side->read(i, file);
      }
      seconds.push_back(watch.seconds());
      mostEvents = std::max(mostEvents, side->events());
    }
    double total = 0;
    for (double s : seconds) total += s;
    std::printf("%.3f %.3f %ld\n", median(seconds) * 1000, total, mostEvents);
  }
  CoUninitialize();
  return 0;
}
