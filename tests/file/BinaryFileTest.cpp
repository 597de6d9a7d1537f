/*
 * Checks BinaryFile, a file that is bound to a name with Bind, opened with OpenExisting or
 * CreateOrTruncate, read and written through a single shared position, and released with Close.
 * Each failure throws an IoFailure that carries a code and the text ioErrorMessage gives for that
 * code; outcomeOf renders either the returned value or "code: message" for comparison. FileFixture
 * gives each test a fresh temporary folder with an unbound file. The tests cover the message
 * table, round trips, counts, refusals when unbound (102) or not open (103), codes the system
 * reports, names the system could misread, and letting go of the handle.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "file/BinaryFile.h"
#include "support/Handle.h"

using korvane::BinaryFile;
using korvane::IoFailure;
using korvane::UniqueHandle;
using namespace korvane::test;

namespace {

// The name goes into CAPTURE, so when an operation in a table fails the report shows which one it
// was.
struct NamedOperation {
  const char* name;
  std::function<void(BinaryFile&)> run;
};

// The two opens sit apart from the other operations because an unbound or closed file answers them
// differently from everything else.
const NamedOperation openExisting{"OpenExisting", [](BinaryFile& f) { f.OpenExisting(); }};
const NamedOperation createOrTruncate{"CreateOrTruncate", [](BinaryFile& f) { f.CreateOrTruncate(); }};

// Every operation that needs an open file.
const NamedOperation operationsOnOpenFile[] = {
    {"ReadBlock", [](BinaryFile& f) { char block[4]; f.ReadBlock(block, sizeof block); }},
    {"WriteBlock", [](BinaryFile& f) { f.WriteBlock("abcd", 4); }},
    {"Size", [](BinaryFile& f) { f.Size(); }},
    {"Position", [](BinaryFile& f) { f.Position(); }},
    {"AtEnd", [](BinaryFile& f) { f.AtEnd(); }},
    {"Close", [](BinaryFile& f) { f.Close(); }},
};

// This is the outcome any operation that needs an open file reports when none is open.
constexpr const char* notOpen = "103: I/O error 103";

// path is declared after folder because it is built from folder, and members initialize in the
// order they are declared.
struct FileFixture {
  TempFolder folder;
  std::wstring path = folder / L"data.bin";
  BinaryFile file;
};

// The buffer starts at count zero bytes and is shrunk to the number of bytes actually read, so a
// short read shows as a shorter string: asking for 100 with " world" left gives 6.
std::string readBlock(BinaryFile& file, long count) {
  std::string block(count, '\0');
  block.resize(file.ReadBlock(block.data(), count));
  return block;
}

// The size is narrowed to long, the count type WriteBlock takes.
long writeBlock(BinaryFile& file, std::string_view bytes) {
  return file.WriteBlock(bytes.data(), static_cast<long>(bytes.size()));
}

// Whether some handle keeps the file open: an open without any sharing is
// refused while another handle exists.
bool heldOpen(const std::wstring& path) {
  UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  // If the probe opens, nothing else holds the file, and its handle closes on return. Any other
  // failure, such as a missing file, also answers false.
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

TEST_CASE("each I/O code has one message: a fixed text or the code in signed decimal") {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {0, "I/O error 0"},
      {1, "I/O error 1"},
      {32, "I/O error 32"},
      {87, "I/O error 87"},
      {102, "I/O error 102"},
      {103, "I/O error 103"},
      {112, "I/O error 112"},  // a full disk as the system reports it, not "Disk full"
      {-1, "I/O error -1"},
      {static_cast<int>(0x80070005), "I/O error -2147024891"},
      {INT_MIN, "I/O error -2147483648"},
  };
  for (const auto& [code, message] : cases) {
    CAPTURE(code);
    // ioErrorMessage returns wide text, so it is converted for comparison with the narrow
    // literals.
    CHECK(korvane::toAnsi(korvane::ioErrorMessage(code)) == message);
    // An IoFailure built from the code alone gives the same text, and negative codes such as
    // INT_MIN are written in full with their sign.
    const IoFailure failure(code);
    CHECK(failure.ioCode() == code);
    CHECK(korvane::toAnsi(failure.message()) == message);
  }
}

TEST_CASE_FIXTURE(FileFixture, "a file written, closed and opened again reads back what was written") {
  file.Bind(path);
  file.CreateOrTruncate();
  CHECK(file.Size() == 0);
  CHECK(file.AtEnd());
  CHECK(writeBlock(file, "hello world") == 11);
  CHECK(fileContent(path) == "hello world");  // unbuffered: on disk before Close
  // The position has moved past the 11 bytes written, which is also the size, so the file is at
  // its end.
  CHECK(file.Position() == 11);
  CHECK(file.Size() == 11);
  CHECK(file.AtEnd());
  file.Close();

  file.OpenExisting();  // under the name still bound
  CHECK(file.Position() == 0);
  CHECK_FALSE(file.AtEnd());
  CHECK(readBlock(file, 5) == "hello");
  CHECK(file.Position() == 5);
  CHECK(readBlock(file, 100) == " world");  // fewer bytes than asked is no failure
  CHECK(file.AtEnd());
  CHECK(readBlock(file, 100) == "");  // at the end
  CHECK(file.Position() == 11);
  file.Close();
}

TEST_CASE_FIXTURE(FileFixture, "an empty file is at its end as soon as it is opened") {
  // The file exists but is empty, so OpenExisting succeeds and the first read returns nothing.
  writeFileContent(path, "");
  file.Bind(path);
  file.OpenExisting();
  CHECK(file.Size() == 0);
  CHECK(file.AtEnd());
  CHECK(readBlock(file, 16) == "");
}

TEST_CASE_FIXTURE(FileFixture, "CreateOrTruncate empties an existing file") {
  writeFileContent(path, "old content");
  file.Bind(path);
  file.CreateOrTruncate();
  CHECK(file.Size() == 0);
  CHECK(readBlock(file, 16) == "");
  file.Close();
  CHECK(fileContent(path) == "");
}

TEST_CASE_FIXTURE(FileFixture, "WriteBlock after OpenExisting overwrites from the start and keeps the length") {
  writeFileContent(path, "0123456789");
  file.Bind(path);
  file.OpenExisting();
  CHECK(writeBlock(file, "abc") == 3);
  // The write stays within the old length, so the size is still 10.
  CHECK(file.Size() == 10);
  CHECK(readBlock(file, 3) == "345");  // reads and writes share one position
  file.Close();
  CHECK(fileContent(path) == "abc3456789");
}

TEST_CASE_FIXTURE(FileFixture, "a count of 0 transfers nothing and a negative count is refused; the file stays open") {
  const struct {
    long count;
    const char* outcome;
  } cases[] = {
      {0, "0"},
      {-1, "87: I/O error 87"},
      {LONG_MIN, "87: I/O error 87"},
  };
  writeFileContent(path, "0123456789");
  file.Bind(path);
  file.OpenExisting();
  CHECK(readBlock(file, 2) == "01");
  for (const auto& [count, outcome] : cases) {
    CAPTURE(count);
    // The buffer is prefilled with 'x' so the check below shows that neither a zero nor a refused
    // count writes into it.
    std::string block(8, 'x');
    CHECK(outcomeOf([&] { return file.ReadBlock(block.data(), count); }) == outcome);
    CHECK(block == "xxxxxxxx");
    CHECK(outcomeOf([&] { return file.WriteBlock("WXYZ", count); }) == outcome);
    // The position stays at 2 after each case: a refused or empty transfer does not move it.
    CHECK(file.Position() == 2);
  }
  CHECK(readBlock(file, 2) == "23");
  file.Close();
  // The unchanged content proves that "WXYZ" was never written.
  CHECK(fileContent(path) == "0123456789");
}

TEST_CASE_FIXTURE(FileFixture, "a transfer the system refuses fails with its code and leaves the file open") {
  writeFileContent(path, "0123456789");
  file.Bind(path);
  file.OpenExisting();
  // Memory the process may read but not write: the system cannot read into it.
  void* readOnly = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  REQUIRE(readOnly != nullptr);
  // The system's own code passes through as the IoFailure code, with the fallback message.
  CHECK(outcomeOf([&] { return file.ReadBlock(readOnly, 4); }) == "998: I/O error 998");
  VirtualFree(readOnly, 0, MEM_RELEASE);
  // The failed read leaves the position where it was, so the next read starts at byte 0.
  CHECK(file.Position() == 0);
  CHECK(readBlock(file, 4) == "0123");
}

TEST_CASE("an unbound file refuses the opens with 102, everything else with 103, and stays unbound") {
  BinaryFile file;
  for (const auto& operation : operationsOnOpenFile) {
    CAPTURE(operation.name);
    CHECK(outcomeOf([&] { operation.run(file); }) == notOpen);
  }
  for (const auto& open : {openExisting, createOrTruncate}) {
    CAPTURE(open.name);
    CHECK(outcomeOf([&] { open.run(file); }) == "102: I/O error 102");
    // The open is called twice: the first refusal leaves the file unbound, so the second is
    // refused in the same way.
    CHECK(outcomeOf([&] { open.run(file); }) == "102: I/O error 102");
  }
}

TEST_CASE_FIXTURE(FileFixture, "a closed file refuses everything but the opens with 103 and keeps its name") {
  writeFileContent(path, "content");
  // doctest runs the case once for each SUBCASE with a fresh fixture, so both routes to a closed
  // file reach the loop below.
  SUBCASE("bound and never opened") { file.Bind(path); }
  SUBCASE("opened and closed") {
    file.Bind(path);
    file.OpenExisting();
    file.Close();
  }
  for (const auto& operation : operationsOnOpenFile) {
    CAPTURE(operation.name);
    CHECK(outcomeOf([&] { operation.run(file); }) == notOpen);
  }
  // The name is still bound, so the file reopens without a new Bind.
  file.OpenExisting();
  CHECK(readBlock(file, 16) == "content");
}

TEST_CASE_FIXTURE(FileFixture, "a failed open leaves the file closed with its name, and can be repeated") {
  file.Bind(path);
  CHECK(outcomeOf([&] { file.OpenExisting(); }) == "2: File not found");
  // The failed open left the file closed, so operations that need it open still report 103.
  CHECK(outcomeOf([&] { file.Size(); }) == notOpen);
  writeFileContent(path, "here now");
  // The same binding works once the file exists; the earlier failure does not block a retry.
  file.OpenExisting();
  CHECK(readBlock(file, 16) == "here now");
}

TEST_CASE("a refused open reports the system's code with its message") {
  TempFolder folder;
  REQUIRE(CreateDirectoryW((folder / L"folder").c_str(), nullptr));
  const std::wstring held = folder / L"held.bin";
  writeFileContent(held, "held");
  // Sharing mode 0 stops every other open of held while holder lives, which makes both opens of it
  // fail with 32.
  UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, 0 /* no sharing */, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(holder);

  // A read-only file would be the everyday case of "File access denied", but
  // Wine running as root opens it for writing all the same. A folder cannot
  // be opened as a file by anyone.
  const struct {
    const char* situation;
    std::wstring name;
    // open refers to one of the two namespace-level operations, which live longer than this table.
    const NamedOperation& open;
    const char* outcome;
  } cases[] = {
      {"missing file", folder / L"missing.bin", openExisting, "2: File not found"},
      {"missing folder", folder / L"missing\\data.bin", openExisting, "3: Invalid filename"},
      {"missing folder", folder / L"missing\\data.bin", createOrTruncate, "3: Invalid filename"},
      {"a folder", folder / L"folder", openExisting, "5: File access denied"},
      {"a folder", folder / L"folder", createOrTruncate, "5: File access denied"},
      {"held open without sharing", held, openExisting, "32: I/O error 32"},
      {"held open without sharing", held, createOrTruncate, "32: I/O error 32"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.situation);
    CAPTURE(c.open.name);
    BinaryFile file;
    file.Bind(c.name);
    CHECK(outcomeOf([&] { c.open.run(file); }) == c.outcome);
    // Each refused open leaves the file not open.
    CHECK(outcomeOf([&] { file.Size(); }) == notOpen);
  }
  // A refused CreateOrTruncate in a missing folder creates neither the folder nor the file.
  CHECK_FALSE(fileExists(folder / L"missing.bin"));
  CHECK_FALSE(fileExists(folder / L"missing"));
  // The holder is let go first so that its unshared handle does not block the read-back.
  holder = UniqueHandle();
  CHECK(fileContent(held) == "held");
}

TEST_CASE("names that would reach another file fail at the open with 3 and touch no disk") {
  TempFolder folder;
  const std::wstring base = folder.path() + L"\\";
  // Under Wine the system counts a name's length in 16 bits: one of 32776
  // characters reaches the file named by its first 8.
  std::wstring beyondTheSystem = base;
  while (beyondTheSystem.size() < 32800) beyondTheSystem += std::wstring(200, L'n') + L"\\";
  const struct {
    const char* name;
    std::wstring path;
  } cases[] = {
      // It would otherwise open "cut.bin", a file that was not named.
      {"a zero character inside", base + std::wstring(L"cut.bin\0.txt", 12)},
      // Halves of characters: Wine writes no file name of them, and UTF-8
      // has no form for them.
      {"a high surrogate alone", base + L"cut\xD800.bin"},
      {"a low surrogate alone", base + L"cut\xDC00.bin"},
      {"a low surrogate before a high one", base + L"cut\xDC00\xD800.bin"},
      {"a high surrogate at the end", base + L"cut.bin\xD83D"},
      {"longer than the system takes", beyondTheSystem + L"cut.bin"},
  };
  // cut.bin is the file each bad name could reach; the checks at the end show it is still the only
  // entry and still holds "kept".
  writeFileContent(base + L"cut.bin", "kept");
  for (const auto& c : cases) {
    CAPTURE(c.name);
    for (const auto& open : {createOrTruncate, openExisting}) {
      CAPTURE(open.name);
      BinaryFile file;
      file.Bind(c.path);
      CHECK(outcomeOf([&] { open.run(file); }) == "3: Invalid filename");
    }
  }
  CHECK(folder.entries() == std::vector<std::wstring>{L"cut.bin"});
  CHECK(fileContent(base + L"cut.bin") == "kept");
}

TEST_CASE("a name reaches the system as written, whatever its characters") {
  // Through the ANSI code page, a letter it lacks became a near equal or a
  // question mark: the fullwidth names became the device NUL, a path out of
  // the folder and the file a.bin; the others could not be written.
  const struct {
    const char* what;
    std::wstring name;
  } cases[] = {
      {"Polish", L"\u0141\u00F3d\u017A.bin"},
      {"Greek", L"\u0391\u03B8\u03AE\u03BD\u03B1.bin"},
      {"Chinese", L"\u65E5.bin"},
      {"a fullwidth a, beside a.bin", L"\uFF41.bin"},
      {"a fullwidth NUL is no device", L"\uFF2E\uFF35\uFF2C"},
      {"fullwidth solidi are letters, not separators", L"x\uFF0F..\uFF0F..\uFF0Fe"},
      {"a character beyond 16 bits (a surrogate pair)", L"\xD83D\xDE00.bin"},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    TempFolder folder;
    // a.bin is the ASCII look-alike neighbour that a misread name could land on.
    writeFileContent(folder / L"a.bin", "ascii a");
    BinaryFile file;
    file.Bind(folder / c.name);
    file.CreateOrTruncate();
    // The case's description is written as the content, so each file's bytes identify the case
    // that made it.
    CHECK(writeBlock(file, c.what) == static_cast<long>(std::string(c.what).size()));
    file.Close();
    file.OpenExisting();
    CHECK(readBlock(file, 100) == c.what);
    file.Close();
    std::vector<std::wstring> entries = folder.entries();
    // Both lists are sorted, so the check does not depend on the order the folder lists its
    // entries.
    std::sort(entries.begin(), entries.end());
    std::vector<std::wstring> expected{L"a.bin", c.name};
    std::sort(expected.begin(), expected.end());
    // Exactly these two entries show that the name reached the system unchanged and mapped neither
    // onto a.bin nor elsewhere.
    CHECK(entries == expected);
    CHECK(fileContent(folder / L"a.bin") == "ascii a");
  }
}

TEST_CASE("names beyond MAX_PATH characters are opened by their long form") {
  TempFolder folder;
  const std::wstring shallow = folder / std::wstring(100, L'd');
  std::wstring deep = shallow;
  REQUIRE(CreateDirectoryW(deep.c_str(), nullptr));
  // Each level adds a separator and 100 characters, so the loop stops at the first depth of 600
  // characters or more.
  while (deep.size() < 600) {
    deep += L"\\" + std::wstring(100, L'd');
    REQUIRE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  // MAX_PATH characters, the first length the ordinary form does not take.
  const std::wstring atTheLimit = shallow + L"\\" + std::wstring(MAX_PATH - shallow.size() - 1, L'f');
  const std::wstring sub = folder / L"sub";
  REQUIRE(CreateDirectoryW(sub.c_str(), nullptr));
  std::wstring roundabout = sub;  // a long name of a short path
  while (roundabout.size() < 400) roundabout += L"\\..\\sub";
  const struct {
    const char* what;
    std::wstring name;
    std::wstring path;  // where the file lands
  } cases[] = {
      {"MAX_PATH characters", atTheLimit, atTheLimit},
      {"over 600 characters", deep + L"\\long name \u65E5.bin", deep + L"\\long name \u65E5.bin"},
      {"a long name whose full path is short", roundabout + L"\\short.bin", sub + L"\\short.bin"},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    CAPTURE(c.name.size());
    BinaryFile file;
    file.Bind(c.name);
    file.CreateOrTruncate();
    CHECK(writeBlock(file, "far away") == 8);
    file.Close();
    file.OpenExisting();
    CHECK(readBlock(file, 100) == "far away");
    file.Close();
    // Reading from the resolved path confirms where the file landed, not just that the long name
    // opened.
    CHECK(fileContent(c.path) == "far away");
  }
}

TEST_CASE("Close, destruction and a new binding let go of a file opened by name") {
  TempFolder folder;
  const std::wstring path = folder / L"data.bin";
  writeFileContent(path, "content");
  const struct {
    const char* how;
    std::function<void(std::optional<BinaryFile>&)> letGo;
  } ways[] = {
      {"Close", [](std::optional<BinaryFile>& file) { file->Close(); }},
      {"destruction", [](std::optional<BinaryFile>& file) { file.reset(); }},
      {"a new binding", [](std::optional<BinaryFile>& file) { file->Bind(L"other.bin"); }},
  };
  for (const auto& way : ways) {
    CAPTURE(way.how);
    // Holding the file in an optional lets the "destruction" way end its life with reset inside
    // the loop.
    std::optional<BinaryFile> file;
    file.emplace();
    file->Bind(path);
    file->OpenExisting();
    // heldOpen being true proves that OpenExisting keeps a handle on the file until one of the
    // ways lets go.
    CHECK(heldOpen(path));
    way.letGo(file);
    CHECK_FALSE(heldOpen(path));
  }
}
