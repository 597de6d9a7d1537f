// The program behind the embedded section of scripts/bench: Korvane's
// embedded engine (Provider=Korvane.SQLite) against the machine, all in one
// process, so that every contestant meets the same Wine, the same load and
// the same warm file cache, one after the other, round after round:
//
//   korvane  Korvane.CInOutFileDB through COM with an event sink connected
//   sqlite   the SQLite engine Korvane carries, linked in with its compile
//            options, doing the same job: a write is BEGIN IMMEDIATE, an
//            INSERT of a zeroblob of the file's size, the file written into
//            it through a BLOB handle, COMMIT; a read is a read transaction
//            that selects the row id and length by the key and reads the
//            field through a BLOB handle into a new file
//   copy     the same bytes copied file to file (ReadFile, WriteFile), the
//            copy of a write flushed (FlushFileBuffers), as a commit syncs
//   CopyFileW  the system's own copy (reads only)
//
// Every contestant moves pieces of 64 KiB and opens what it needs inside its
// own time (Korvane's call, the SQLite connection, the files).
//
//   EmbeddedBench large <folder> <MiB> <rounds>
//   EmbeddedBench small <folder> <files> <KiB> <rounds>
//   EmbeddedBench checksum <folder> <MiB> <rounds>
//   EmbeddedBench alone <folder> <MiB> write|read <contestant> <times>
//
// large: one file of <MiB> random bytes written into a new row (of a new
// database file, 64 KiB pages, each time) and read back into a new file.
// small: <files> files of <KiB> each, one call per file, Korvane's single
// CInOutFileDB against the SQLite program opening a connection per file,
// the two in turn file by file; a round's figure is the median time of one
// file.
// checksum: what the document fields cost. One file of <MiB> written and
// read through a store that CreateStore made (OpenStore, PutFile or
// GetFile, CloseStore: the name, size, time and SHA-256 stored, the
// checksum compared on the read) against the same transfer into a plain
// table of the same database (WriteFileToDatabase, ReadFileFromDatabase),
// one CInOutFileDB without an event sink for both, alternated; then SHA-256
// alone over the same bytes in memory, in the transfer's 64 KiB pieces,
// with the processor's SHA extensions where it has them and with the
// portable code; and that floor as a share of the plain transfer's time.
// alone: one large-file contestant (numbered in the order above from 0,
// Korvane) run <times> times in a row, each time printed: for a profile.
//
// The contestants' order turns by one from round to round (small files: from
// file to file). Prints one
// markdown row per measure: per contestant the median over the rounds and
// its min-max, then Korvane's ratio to each other contestant, the median of
// the rounds' own ratios and their min-max. A read whose copy differs from
// the file ends the program with exit code 2. Everything goes into <folder>.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "BenchClient.h"
#include "SqliteProgram.h"
#include "support/Bstr.h"
#include "support/Sha256.h"

namespace {

using namespace bench;

constexpr long PieceBytes = 65536;
constexpr const wchar_t* Table = L"bench";

// ------------------------------------------------------------- the files

// A file of `bytes` bytes that do not compress (xorshift), different per seed.
void makeRandomFile(const std::wstring& name, std::int64_t bytes, std::uint64_t seed) {
  const auto file = openFile(name, true);
  std::vector<std::uint64_t> block(std::size_t{1} << 17);
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
  for (std::int64_t left = bytes; left > 0;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto count = static_cast<DWORD>(std::min<std::int64_t>(left, block.size() * sizeof block[0]));
    writeAll(file.get(), reinterpret_cast<const char*>(block.data()), count);
    left -= count;
  }
}

// The size of a file, -1 for none.
std::int64_t sizeOf(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (std::int64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

void removeFile(const std::wstring& name) {
  if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    fail("DeleteFile", static_cast<long>(GetLastError()));
  }
}

bool sameContent(const std::wstring& a, const std::wstring& b) {
  const auto first = openFile(a, false), second = openFile(b, false);
  if (fileSize(first.get()) != fileSize(second.get())) return false;
  std::vector<char> one(1 << 20), other(1 << 20);
  for (;;) {
    const DWORD read = readSome(first.get(), one);
    if (readSome(second.get(), other) != read) return false;
    if (read == 0) return true;
    if (!std::equal(one.begin(), one.begin() + read, other.begin())) return false;
  }
}

void copyLoop(const std::wstring& from, const std::wstring& to, bool flushed, std::vector<char>& buffer) {
  const auto source = openFile(from, false);
  const auto target = openFile(to, true);
  while (const DWORD read = readSome(source.get(), buffer)) writeAll(target.get(), buffer.data(), read);
  if (flushed && !FlushFileBuffers(target.get())) fail("FlushFileBuffers", static_cast<long>(GetLastError()));
}

// --------------------------------------------------- the SQLite program

// A new database file with 64 KiB pages and the table a store has.
void makeDatabase(const std::wstring& path) {
  removeFile(path);
  removeFile(path + L"-journal");
  const sqlite::Database db = sqlite::open(sqlite::utf8(path), true);
  sqlite::execute(db.get(), "PRAGMA page_size = 65536; CREATE TABLE bench (id INTEGER PRIMARY KEY, img BLOB)");
}

void sqliteWrite(const std::wstring& database, const std::wstring& file, std::vector<char>& buffer) {
  const auto source = openFile(file, false);
  const std::int64_t size = fileSize(source.get());
  const sqlite::Database db = sqlite::open(sqlite::utf8(database));
  sqlite::insertFile(db.get(), "bench", source.get(), size, buffer);
}

void sqliteRead(const std::wstring& database, long key, const std::wstring& file, std::vector<char>& buffer) {
  const auto target = openFile(file, true);
  const sqlite::Database db = sqlite::open(sqlite::utf8(database));
  sqlite::selectIntoFile(db.get(), "bench", key, target.get(), buffer);
}

// ------------------------------------------------------------ the rounds

// One contestant's round: prepares (untimed), does the timed work and
// returns its seconds.
using Contestant = std::function<double()>;

struct Figures {
  std::vector<double> values;

  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double least() const { return *std::min_element(values.begin(), values.end()); }
  double most() const { return *std::max_element(values.begin(), values.end()); }
};

double timed(const std::function<void()>& work) {
  const Stopwatch watch;
  work();
  return watch.seconds();
}

const char* bits() { return sizeof(void*) == 8 ? "win64" : "win32"; }

// Runs the rounds and prints the row of `measure`; the first contestant is
// Korvane, whose ratios to the others are printed. `scale` and `unit` turn
// seconds into the unit printed.
// Prints the row of `measure` from each contestant's figures of the rounds,
// Korvane's first.
void printRow(const std::string& title, const std::vector<Figures>& figures, const char* unit, int columns) {
  const size_t rounds = figures[0].values.size();
  std::printf("| %s | %s |", bits(), title.c_str());
  for (int column = 0; column < columns; ++column) {
    if (column < static_cast<int>(figures.size())) {
      const Figures& f = figures[static_cast<size_t>(column)];
      std::printf(" %.3f %s (%.3f–%.3f) |", f.median(), unit, f.least(), f.most());
    } else {
      std::printf(" – |");
    }
  }
  for (int column = 1; column < columns; ++column) {
    if (column < static_cast<int>(figures.size())) {
      Figures ratios;
      for (size_t round = 0; round < rounds; ++round) {
        ratios.values.push_back(figures[0].values[round] / figures[static_cast<size_t>(column)].values[round]);
      }
      std::printf(" %.2f (%.2f–%.2f) |", ratios.median(), ratios.least(), ratios.most());
    } else {
      std::printf(" – |");
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

std::vector<Figures> measure(const std::string& title, std::vector<Contestant>& contestants, int rounds, double scale,
             const char* unit, int columns) {
  std::vector<Figures> figures(contestants.size());
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "%s %s: round %d of %d\n", bits(), title.c_str(), round + 1, rounds);
    for (size_t turn = 0; turn < contestants.size(); ++turn) {
      const size_t which = (static_cast<size_t>(round) + turn) % contestants.size();
      figures[which].values.push_back(contestants[which]() * scale);
    }
  }
  printRow(title, figures, unit, columns);
  return figures;
}

std::wstring connectionOf(const std::wstring& database) { return L"Provider=Korvane.SQLite;Data Source=" + database; }

// The large files' contestants, Korvane first, on one file of <MiB> random
// bytes and a database that holds it in row 1.
class LargeFile {
 public:
  LargeFile(const std::wstring& folder, long mib)
      : sample_(folder + L"\\sample.bin"),
        copy_(folder + L"\\copy.bin"),
        reads_(folder + L"\\read.db"),
        writes_(folder + L"\\write.db"),
        buffer_(PieceBytes) {
    // A folder that holds them from an earlier run keeps them, so that a
    // profile of one contestant takes in little else.
    const std::int64_t bytes = std::int64_t{mib} << 20;
    if (sizeOf(sample_) == bytes && sizeOf(reads_) > bytes) return;
    makeRandomFile(sample_, bytes, 1);
    makeDatabase(reads_);
    sqliteWrite(reads_, sample_, buffer_);
  }

  std::vector<Contestant> writers() {
    auto writing = [this](const std::function<void()>& work) {
      makeDatabase(writes_);
      return timed(work);
    };
    return {
        [=, this] { return writing([this] { client_.write(connectionOf(writes_), sample_, PieceBytes, Table, {}); }); },
        [=, this] { return writing([this] { sqliteWrite(writes_, sample_, buffer_); }); },
        [=, this] { return writing([this] { copyLoop(sample_, copy_, true, buffer_); }); },
    };
  }

  // Each read goes into a new file; every copy is compared with the file
  // after its round, outside the time.
  std::vector<Contestant> readers() {
    auto reading = [this](const std::function<void()>& work) {
      removeFile(copy_);
      const double seconds = timed(work);
      if (!sameContent(sample_, copy_)) fail("the copy read back differs from the file");
      return seconds;
    };
    return {
        [=, this] { return reading([this] { client_.read(connectionOf(reads_), copy_, PieceBytes, Table, 1); }); },
        [=, this] { return reading([this] { sqliteRead(reads_, 1, copy_, buffer_); }); },
        [=, this] { return reading([this] { copyLoop(sample_, copy_, false, buffer_); }); },
        [=, this] {
          return reading([this] {
            if (!CopyFileW(sample_.c_str(), copy_.c_str(), FALSE)) fail("CopyFileW", static_cast<long>(GetLastError()));
          });
        },
    };
  }

 private:
  const std::wstring sample_, copy_, reads_, writes_;
  std::vector<char> buffer_;
  KorvaneClient client_;
};

void large(const std::wstring& folder, long mib, int rounds) {
  LargeFile file(folder, mib);
  std::vector<Contestant> writers = file.writers(), readers = file.readers();
  measure("write " + std::to_string(mib) + " MiB", writers, rounds, 1, "s", 4);
  measure("read " + std::to_string(mib) + " MiB", readers, rounds, 1, "s", 4);
}

// One contestant alone, `times` times in a row, each time printed: a process
// to profile (perf, strace) that does one job only.
void alone(const std::wstring& folder, long mib, const std::wstring& direction, long contestant, long times) {
  LargeFile file(folder, mib);
  std::vector<Contestant> contestants = direction == L"write" ? file.writers() : file.readers();
  if (contestant < 0 || contestant >= static_cast<long>(contestants.size())) fail("no such contestant");
  for (long time = 0; time < times; ++time) std::printf("%.3f s\n", contestants[static_cast<size_t>(contestant)]());
}

double median(std::vector<double> values) { return Figures{std::move(values)}.median(); }

void small(const std::wstring& folder, long files, long kib, int rounds) {
  const std::wstring reads = folder + L"\\small-read.db";
  // Korvane's files and database, and the plain program's.
  const std::wstring sides[] = {L"korvane", L"plain"};
  auto writes = [&](size_t side) { return folder + L"\\small-write-" + sides[side] + L".db"; };
  auto in = [&](long i) { return folder + L"\\in" + std::to_wstring(i) + L".bin"; };
  auto out = [&](size_t side, long i) { return folder + L"\\out-" + sides[side] + std::to_wstring(i) + L".bin"; };
  std::vector<char> buffer(PieceBytes);
  makeDatabase(reads);
  for (long i = 1; i <= files; ++i) {
    makeRandomFile(in(i), std::int64_t{kib} << 10, static_cast<std::uint64_t>(i) + 1);
    sqliteWrite(reads, in(i), buffer);
  }
  KorvaneClient client;

  // The rounds: in each, file by file, Korvane and the plain program in
  // turn, the first of the two changing from file to file, so that both
  // meet the machine at the same moments (a round of one contestant after
  // the other's met other loads: its ratio swung more than the gap). A
  // round's figure is the median time of one file; writes go into new
  // databases, reads into files that do not exist yet, compared after.
  using One = std::function<void(size_t side, long i)>;
  auto measureSmall = [&](const std::string& title, bool writing, const One& korvane, const One& plain) {
    std::vector<Figures> figures(2);
    for (int round = 0; round < rounds; ++round) {
      std::fprintf(stderr, "%s %s: round %d of %d\n", bits(), title.c_str(), round + 1, rounds);
      std::vector<double> seconds[2];
      for (size_t side = 0; side < 2; ++side) {
        if (writing) makeDatabase(writes(side));
        for (long i = 1; i <= files; ++i) removeFile(out(side, i));
      }
      for (long i = 1; i <= files; ++i) {
        for (size_t turn = 0; turn < 2; ++turn) {
          const size_t side = (static_cast<size_t>(round) + static_cast<size_t>(i) + turn) % 2;
          seconds[side].push_back(timed([&] { (side == 0 ? korvane : plain)(side, i); }));
        }
      }
      for (size_t side = 0; side < 2 && !writing; ++side) {
        for (long i = 1; i <= files; ++i) {
          if (!sameContent(in(i), out(side, i))) fail("a small file read back differs from its file");
        }
      }
      for (size_t side = 0; side < 2; ++side) figures[side].values.push_back(median(seconds[side]) * 1000);
    }
    printRow(title, figures, "ms", 2);
  };
  const std::string size = std::to_string(files) + " × " + std::to_string(kib) + " KiB";
  measureSmall(
      "write " + size + ", per file", true,
      [&](size_t side, long i) { client.write(connectionOf(writes(side)), in(i), PieceBytes, Table, {}); },
      [&](size_t side, long i) { sqliteWrite(writes(side), in(i), buffer); });
  measureSmall(
      "read " + size + ", per file", false,
      [&](size_t side, long i) { client.read(connectionOf(reads), out(side, i), PieceBytes, Table, i); },
      [&](size_t side, long i) { sqliteRead(reads, i, out(side, i), buffer); });
}

// ------------------------------------------------ what the checksum costs

using korvane::Bstr;

class DocumentClient {
 public:
  DocumentClient() {
    CLSID clsid;
    check(CLSIDFromProgID(L"Korvane.CInOutFileDB", &clsid), "CLSIDFromProgID (is Korvane.dll registered?)");
    check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICInOutFileDB4, object_.putVoid()),
          "CoCreateInstance");
  }

  // A new database file holding a store's table "docs" and a plain table
  // "bench", each with the key id and the binary field img.
  void makeDatabase(const std::wstring& path) {
    removeFile(path);
    removeFile(path + L"-journal");
    check(object_->CreateStore(Bstr(connectionOf(path)).get(), Bstr(L"docs").get(), Bstr(L"img").get(),
                               Bstr(L"id").get()),
          "CreateStore");
    const sqlite::Database db = sqlite::open(sqlite::utf8(path));
    sqlite::execute(db.get(), "CREATE TABLE bench (id INTEGER PRIMARY KEY, img BLOB)");
  }

  void put(const std::wstring& database, const std::wstring& file) {
    openStore(database);
    KorvanePutOutcome outcome{};
    check(object_->PutFile(Bstr(file).get(), Bstr(StoredName).get(), VARIANT_FALSE, &outcome), "PutFile");
    check(object_->CloseStore(), "CloseStore");
  }
  void get(const std::wstring& database, const std::wstring& file) {
    openStore(database);
    VARIANT_BOOL read = VARIANT_FALSE;
    check(object_->GetFile(Bstr(StoredName).get(), Bstr(file).get(), &read), "GetFile");
    if (!read) fail("GetFile answered False");
    check(object_->CloseStore(), "CloseStore");
  }

  void write(const std::wstring& database, const std::wstring& file) {
    VARIANT none;
    V_VT(&none) = VT_ERROR;
    V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
    if (!object_->WriteFileToDatabase(Bstr(connectionOf(database)).get(), Bstr(file).get(), PieceBytes,
                                      Bstr(Table).get(), Bstr(L"img").get(), Bstr(L"id").get(), none)) {
      fail("WriteFileToDatabase answered False");
    }
  }
  void read(const std::wstring& database, const std::wstring& file) {
    VARIANT first;
    V_VT(&first) = VT_I4;
    V_I4(&first) = 1;
    if (!object_->ReadFileFromDatabase(Bstr(connectionOf(database)).get(), Bstr(file).get(), PieceBytes,
                                       Bstr(Table).get(), Bstr(L"img").get(), Bstr(L"id").get(), first)) {
      fail("ReadFileFromDatabase answered False");
    }
  }

 private:
  static constexpr const wchar_t* StoredName = L"scans\\sample.pdf";

  void openStore(const std::wstring& database) {
    check(object_->OpenStore(Bstr(connectionOf(database)).get(), Bstr(L"docs").get(), Bstr(L"img").get(),
                             Bstr(L"id").get()),
          "OpenStore");
  }

  korvane::ComPtr<ICInOutFileDB4> object_;
};

// The bytes of a file, for hashing in memory.
std::vector<std::byte> contentOf(const std::wstring& name) {
  const auto file = openFile(name, false);
  std::vector<std::byte> bytes(static_cast<std::size_t>(fileSize(file.get())));
  std::vector<char> buffer(1 << 20);
  std::size_t at = 0;
  while (const DWORD read = readSome(file.get(), buffer)) {
    std::memcpy(bytes.data() + at, buffer.data(), read);
    at += read;
  }
  return bytes;
}

double hashSeconds(const std::vector<std::byte>& bytes, korvane::Sha256::Blocks blocks) {
  return timed([&] {
    korvane::Sha256 hash(blocks);
    for (std::size_t at = 0; at < bytes.size(); at += PieceBytes) {
      hash.add(std::span(bytes).subspan(at, std::min<std::size_t>(PieceBytes, bytes.size() - at)));
    }
    static volatile std::uint8_t digestByte;
    digestByte = hash.finish()[0];
  });
}

void checksum(const std::wstring& folder, long mib, int rounds) {
  const std::wstring sample = folder + L"\\sample.bin", copy = folder + L"\\copy.bin";
  const std::wstring reads = folder + L"\\read.db", writes = folder + L"\\write.db";
  makeRandomFile(sample, std::int64_t{mib} << 20, 1);
  DocumentClient client;
  client.makeDatabase(reads);
  client.put(reads, sample);
  client.write(reads, sample);

  auto writing = [&](const std::function<void()>& work) {
    client.makeDatabase(writes);
    return timed(work);
  };
  std::vector<Contestant> writers{
      [&] { return writing([&] { client.put(writes, sample); }); },
      [&] { return writing([&] { client.write(writes, sample); }); },
  };
  const std::string size = std::to_string(mib) + " MiB";
  const auto written = measure("write " + size, writers, rounds, 1, "s", 2);

  auto reading = [&](const std::function<void()>& work) {
    removeFile(copy);
    const double seconds = timed(work);
    if (!sameContent(sample, copy)) fail("the copy read back differs from the file");
    return seconds;
  };
  std::vector<Contestant> readers{
      [&] { return reading([&] { client.get(reads, copy); }); },
      [&] { return reading([&] { client.read(reads, copy); }); },
  };
  const auto read = measure("read " + size, readers, rounds, 1, "s", 2);

  const std::vector<std::byte> bytes = contentOf(sample);
  std::vector<Contestant> hashes{
      [&] { return hashSeconds(bytes, korvane::Sha256::Blocks::Fastest); },
      [&] { return hashSeconds(bytes, korvane::Sha256::Blocks::Portable); },
  };
  const char* fastest = korvane::Sha256::processorHasShaExtensions() ? "SHA extensions" : "no SHA extensions";
  const auto hashed = measure("SHA-256 of " + size + " in memory (" + fastest + " / portable)", hashes, rounds, 1, "s", 2);

  const double floor = hashed[0].median();
  std::printf("| %s | SHA-256 alone / plain transfer | %.1f%% of the write | %.1f%% of the read | – |\n", bits(),
              100 * floor / written[1].median(), 100 * floor / read[1].median());
  std::fflush(stdout);
  for (const std::wstring& name : {sample, copy, reads, writes}) removeFile(name);
}

int usage() {
  std::fprintf(stderr,
               "usage: EmbeddedBench large <folder> <MiB> <rounds>\n"
               "       EmbeddedBench small <folder> <files> <KiB> <rounds>\n"
               "       EmbeddedBench checksum <folder> <MiB> <rounds>\n"
               "       EmbeddedBench alone <folder> <MiB> write|read <contestant number, 0 Korvane> <times>\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return usage();
  const std::wstring mode = argv[1], folder = argv[2];
  const long first = std::wcstol(argv[3], nullptr, 10);
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  if ((mode == L"large" || mode == L"checksum") && argc == 5) {
    const long rounds = std::wcstol(argv[4], nullptr, 10);
    if (first < 1 || rounds < 1) return usage();
    if (mode == L"large") {
      large(folder, first, static_cast<int>(rounds));
    } else {
      checksum(folder, first, static_cast<int>(rounds));
    }
  } else if (mode == L"small" && argc == 6) {
    const long kib = std::wcstol(argv[4], nullptr, 10), rounds = std::wcstol(argv[5], nullptr, 10);
    if (first < 1 || kib < 1 || rounds < 1) return usage();
    small(folder, first, kib, static_cast<int>(rounds));
  } else if (mode == L"alone" && argc == 7) {
    const long contestant = std::wcstol(argv[5], nullptr, 10), times = std::wcstol(argv[6], nullptr, 10);
    if (first < 1 || times < 1) return usage();
    alone(folder, first, argv[4], contestant, times);
  } else {
    return usage();
  }
  CoUninitialize();
  return 0;
}
