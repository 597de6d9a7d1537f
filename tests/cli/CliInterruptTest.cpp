// Ctrl+C reaching korvane.exe the way the console delivers it when a user
// presses the keys: the test gives itself a console of its own, starts
// korvane.exe on it, and once the transfer is under way generates
// CTRL_C_EVENT for every process of that console. (Wine delivers
// CTRL_C_EVENT only; GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT.)
#include <doctest/doctest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "TransferFixture.h"
#include "support/Sha256.h"

using korvane::UniqueHandle;
using namespace korvane::test;

namespace {

// A large file in small chunks, so that one percent of the transfer takes a
// good fraction of a second while the cancel makes it short.
constexpr std::size_t fileSize = 32 << 20;
constexpr long chunkSize = 64;
const std::wstring chunkText = std::to_wstring(chunkSize);

// A console of the test's own, which nothing but the test and the programs it
// starts are attached to; the test ignores the Ctrl+C it generates. It lives
// as long as the test program: FreeConsole would close the standard handles
// that AllocConsole handed out, which here are the test's own again.
class OwnConsole {
 public:
  static const OwnConsole& instance() {
    static const OwnConsole console;
    return console;
  }

  void pressCtrlC() const { REQUIRE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)); }

 private:
  OwnConsole() {
    // AllocConsole may point the standard handles at the new console: the
    // test's own output stays where it went.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE), errors = GetStdHandle(STD_ERROR_HANDLE),
                 input = GetStdHandle(STD_INPUT_HANDLE);
    FreeConsole();
    REQUIRE(AllocConsole());
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, errors);
    SetStdHandle(STD_INPUT_HANDLE, input);
    SetConsoleCtrlHandler(ignore, TRUE);
  }

  static BOOL WINAPI ignore(DWORD) { return TRUE; }
};

// korvane.exe running on the test's console, its output collected in files.
class RunningKorvane {
 public:
  // label: the file name that begins korvane's progress lines; input:
  // korvane's standard input, if it has one.
  RunningKorvane(const std::vector<std::wstring>& arguments, std::string label, HANDLE input = nullptr)
      : label_(std::move(label)),
        console_(OwnConsole::instance()),
        process_(startWithHandles(korvaneProgram(), arguments, {input, output_.handle(), errors_.handle()})) {}

  bool ended() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  // Once the transfer has begun, as a user would.
  void pressCtrlC() const { pressCtrlCAfter(label_ + ": 0%"); }
  // Once standard error shows a line that begins with `start`.
  void pressCtrlCAfter(const std::string& start) const {
    waitForLine(start);
    console_.pressCtrlC();
  }

  DWORD exitCode() const { return exitCodeOf(process_); }
  std::string errors() const { return errors_.text(); }
  std::string output() const { return output_.text(); }

 private:
  // Waits until standard error shows the line that begins with start.
  void waitForLine(const std::string& start) const {
    for (int waited = 0; waited < 60000; waited += 5) {
      const std::string errors = errors_.text();
      if (errors.starts_with(start) || errors.find("\n" + start) != std::string::npos) return;
      REQUIRE_MESSAGE(WaitForSingleObject(process_.get(), 5) == WAIT_TIMEOUT, "korvane ended first: " << errors);
    }
    FAIL("no line \"" << start << "\" within a minute: " << errors_.text());
  }

  std::string label_;
  const OwnConsole& console_;
  CapturedOutput output_, errors_;
  UniqueHandle process_;
};

// Runs korvane, presses Ctrl+C once, and returns what korvane wrote to
// standard error after it ended, cancelled.
std::string cancelledRun(const std::vector<std::wstring>& arguments, const std::string& label) {
  const RunningKorvane running(arguments, label);
  running.pressCtrlC();
  const DWORD exitCode = running.exitCode();
  const std::string errors = running.errors();
  CAPTURE(errors);
  CHECK(exitCode == 130);
  CHECK(running.output() == "");
  return errors;
}

// The percentage in "korvane: cancelled at 1% ...".
long cancelledAt(const std::string& errors) {
  const std::size_t at = errors.find("korvane: cancelled at ");
  REQUIRE(at != std::string::npos);
  return std::stol(errors.substr(at + 22));
}

// A cancelled transfer moved whole chunks, the beginning of the data, and
// stopped after the chunk whose event carried the cancel.
void checkCancelledPrefix(const std::vector<std::byte>& moved, const std::vector<std::byte>& whole, long percentage) {
  CAPTURE(moved.size());
  CHECK(moved.size() > 0);
  CHECK(moved.size() < whole.size());
  CHECK(moved.size() % chunkSize == 0);
  CHECK(std::equal(moved.begin(), moved.end(), whole.begin()));
  CHECK(percentageAfter(moved.size() / chunkSize, chunkSize, whole.size()) == percentage);
}

}  // namespace

TEST_CASE("Ctrl+C stops a put after a chunk and saves the row with the chunks before it") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_cancel_put");
    const auto content = pattern(fileSize, 3);
    writeFile(t.folder + L"sample.bin", content);

    const std::string errors = cancelledRun(
        {L"put", backend.connection, t.table, L"img", t.folder + L"sample.bin", L"--chunk", chunkText}, "sample.bin");
    CAPTURE(errors);
    const long percentage = cancelledAt(errors);
    CHECK(errors.ends_with("% of sample.bin: the chunks sent before the cancel are saved in " + toAnsi(t.table) +
                           ".img, a new row\n"));

    REQUIRE(t.rows() == 1);
    const auto stored = t.db.bytes(L"SELECT img FROM " + t.table);
    REQUIRE(stored);
    checkCancelledPrefix(*stored, content, percentage);
  });
}

TEST_CASE("Ctrl+C stops a get after a chunk and keeps the chunks read before it") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_cancel_get");
    const auto content = pattern(fileSize, 4);
    t.db.insert(t.table, 1, content);

    const std::wstring copy = t.folder + L"copy.bin";
    const std::string errors = cancelledRun(
        {L"get", backend.connection, t.table, L"img", L"id", L"1", copy, L"--chunk", chunkText}, "copy.bin");
    CAPTURE(errors);
    const auto read = readFile(copy);
    REQUIRE(read);
    CHECK(errors.ends_with("%: copy.bin holds the first " + std::to_string(read->size()) + " bytes of " +
                           toAnsi(t.table) + ".img where id = 1\n"));
    checkCancelledPrefix(*read, content, cancelledAt(errors));
  });
}

TEST_CASE("Ctrl+C during a put of several files stores the file in progress whole and stops there") {
  const std::wstring folder = scratchFolder(L"cli_cancel_many");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"-q"}).exitCode == 0);
  const auto content = pattern(fileSize, 6);
  writeFile(folder + L"a.bin", content);
  writeFile(folder + L"b.bin", pattern(1000, 7));

  const RunningKorvane running({L"put", connection, L"Files", L"Data", folder + L"a.bin", folder + L"b.bin",
                                L"--chunk", chunkText},
                               "a.bin");
  running.pressCtrlC();
  const DWORD exitCode = running.exitCode();
  const std::string errors = running.errors();
  CAPTURE(errors);
  CHECK(exitCode == 130);
  CHECK(errors.ends_with("korvane: stopped by Ctrl+C after 1 of 2 files: 1 done, 0 failed\n"));
  CHECK(running.output().starts_with("Stored " + std::to_string(fileSize) + " bytes of a.bin in Files.Data, ID = 1 ("));
  const Backend store{"SQLite (embedded)", connection, L"BLOB", L"length", L"", L"rowid"};
  Database db(store);
  CHECK(db.number(L"SELECT COUNT(*) FROM Files") == 1);
  CHECK(db.bytes(L"SELECT Data FROM Files") == content);
}

TEST_CASE("a second Ctrl+C ends korvane at once, and the unfinished row is not saved") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_cancel_twice");
    writeFile(t.folder + L"sample.bin", pattern(fileSize, 5));

    // Chunks of one byte: a percent (335,544 chunks) takes long enough for
    // the second Ctrl+C to come before the first one acts, at the next
    // percent, however little each chunk costs.
    const RunningKorvane running({L"put", backend.connection, t.table, L"img", t.folder + L"sample.bin", L"--chunk",
                                  L"1"},
                                 "sample.bin");
    running.pressCtrlC();
    Sleep(20);
    OwnConsole::instance().pressCtrlC();
    CHECK(running.exitCode() == STATUS_CONTROL_C_EXIT);
    CHECK(running.errors().find("cancelled") == std::string::npos);
    CHECK(t.rows() == 0);
  });
}

TEST_CASE("Ctrl+C while put - reads standard input stores nothing and leaves no temporary file") {
  const std::wstring folder = scratchFolder(L"cli_cancel_input");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data"}).exitCode == 0);
  wchar_t temporary[MAX_PATH + 1];
  REQUIRE(GetTempPathW(MAX_PATH + 1, temporary) > 0);

  Pipe input(KorvaneEnd::Reads);
  const RunningKorvane running({L"put", connection, L"Files", L"Data", L"-"}, "standard input", input.read.get());
  input.read.reset();
  running.pressCtrlC();
  // A pipe that keeps giving: korvane notices the Ctrl+C after the read in
  // hand, and then stops reading.
  const std::vector<std::byte> piece(1024, std::byte{'x'});
  DWORD written = 0;
  while (!running.ended() && WriteFile(input.write.get(), piece.data(), 1024, &written, nullptr)) Sleep(5);

  const std::string errors = running.errors();
  CAPTURE(errors);
  CHECK(running.exitCode() == 130);
  CHECK(errors.ends_with("\nkorvane: cancelled while reading standard input: nothing has been stored\n"));
  CHECK(entriesOf(temporary, L"kor*.tmp").empty());
  // The store has no row: a get of the first one finds none.
  const SeparateProgramRun get = runKorvane({L"get", connection, L"Files", L"Data", L"ID", L"1", folder + L"copy.bin"});
  CHECK(get.errors.find("korvane: No row of Files has ID = 1\n") != std::string::npos);
}

TEST_CASE("Ctrl+C during a put or a get by name leaves the row and the target as they were") {
  const std::wstring folder = scratchFolder(L"cli_cancel_documents");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  DeleteFileW((folder + L"files.db").c_str());
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"-q"}).exitCode == 0);
  const std::vector<std::wstring> store{connection, L"Files", L"Data"};
  const auto withStore = [&](std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin() + 1, store.begin(), store.end());
    return arguments;
  };
  const auto before = pattern(1000, 8);
  writeFile(folder + L"big.bin", before);
  REQUIRE(runKorvane(withStore({L"put", folder + L"big.bin", L"--update", L"-q"})).exitCode == 0);
  const Backend embedded{"SQLite (embedded)", connection, L"BLOB", L"length", L"", L"rowid"};
  Database db(embedded);
  korvane::Sha256 hash;
  hash.add(before);
  const std::wstring beforeHash = korvane::sha256Text(hash.finish());

  // A new version large enough that the put is still under way when Ctrl+C comes.
  const auto after = pattern(128 << 20, 9);
  writeFile(folder + L"big.bin", after);
  {
    const RunningKorvane running(withStore({L"put", folder + L"big.bin", L"--update"}), "");
    running.pressCtrlCAfter("0 of 1 files, ");
    CHECK(running.exitCode() == 130);
    const std::string errors = running.errors();
    CAPTURE(errors);
    CHECK(errors.ends_with("korvane: stopped by Ctrl+C after 0 of 1 files: big.bin and the files after it were "
                           "left as they were\n"));
    CHECK(running.output() == "");
  }
  CHECK(db.number(L"SELECT COUNT(*) FROM Files") == 1);
  CHECK(db.bytes(L"SELECT Data FROM Files") == before);
  CHECK(db.text(L"SELECT SHA256 FROM Files") == beforeHash);

  REQUIRE(runKorvane(withStore({L"put", folder + L"big.bin", L"--update", L"-q"})).exitCode == 0);
  const auto old = pattern(10, 10);
  writeFile(folder + L"copy.bin", old);
  {
    const RunningKorvane running(withStore({L"get", L"--name", L"big.bin", folder + L"copy.bin"}), "big.bin");
    running.pressCtrlC();
    CHECK(running.exitCode() == 130);
    CHECK(running.errors().ends_with("korvane: cancelled: " + toAnsi(folder) + "copy.bin was left as it was\n"));
  }
  CHECK(readFile(folder + L"copy.bin") == old);
}
