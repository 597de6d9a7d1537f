// korvane.exe as a user runs it against the registered DLL: a store made
// with init, files into rows and back on SQLite and PostgreSQL, what it says
// when nothing is moved or a call fails, bad command lines, help, and the
// registry commands.
#include <doctest/doctest.h>
#include <windows.h>

#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "ScratchKey.h"
#include "TransferFixture.h"
#include "support/UnicodeText.h"

using namespace std::string_literals;
using namespace korvane::test;

namespace {

// Takes the base list by value and appends the options to its copy, so a command's fixed arguments
// can be joined with a case's extra options, e.g. {put, connection, table, field, file} +
// {--chunk, 65536}.
std::vector<std::wstring> operator+(std::vector<std::wstring> arguments, const std::vector<std::wstring>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// True when each value is greater than the one before it; an empty or one-element list counts as
// rising, and a repeated value such as 0, 50, 50, 100 makes it false.
bool strictlyRising(const std::vector<long>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

// Progress into a file: the opening 0, rising lines, the closing 100.
void checkProgressLines(const std::string& errors, const std::string& label) {
  // REQUIRE stops the test case when fewer than two percentages were found, so front() and back()
  // below always name two different lines, the opening 0 and the closing 100.
  const std::vector<long> percentages = progressPercentages(errors, label);
  CAPTURE(errors);
  REQUIRE(percentages.size() >= 2);
  CHECK(percentages.front() == 0);
  CHECK(percentages.back() == 100);
  // Strictly rising also means no percentage is printed twice.
  CHECK(strictlyRising(percentages));
}

// The test's current folder, which korvane inherits, for a scope.
class CurrentFolder {
 public:
  // Saves the folder in force before switching, so the destructor can go back to it; a switch that
  // fails ends the test case through REQUIRE.
  explicit CurrentFolder(const std::wstring& folder) {
    GetCurrentDirectoryW(MAX_PATH + 1, previous_);
    REQUIRE(SetCurrentDirectoryW(folder.c_str()));
  }
  // Copying is deleted so the saved folder is restored exactly once, when the one owner leaves its
  // scope.
  ~CurrentFolder() { SetCurrentDirectoryW(previous_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  // Room for a path of MAX_PATH characters and its terminator, the size passed to
  // GetCurrentDirectoryW.
  wchar_t previous_[MAX_PATH + 1] = {};
};

// A folder of the test's own, made anew: empty, whatever an earlier run left.
void makeEmptyFolder(const std::wstring& folder) {
  // The result of CreateDirectoryW is not checked, so a folder that already exists is reused; the
  // loop then deletes each entry that an earlier run left in it.
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const std::wstring& entry : entriesOf(folder)) DeleteFileW((folder + L"\\" + entry).c_str());
}

std::wstring temporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  // GetTempPathW returns 0 on failure, which REQUIRE turns into a failed test case; the path it
  // writes ends with a backslash, so a file pattern can be searched for directly inside it.
  REQUIRE(GetTempPathW(MAX_PATH + 1, folder) > 0);
  return folder;
}

}  // namespace

// Each case is a put into a new row followed by a get of that row, on every backend, comparing the
// bytes and the progress written to standard error.
TEST_CASE("put stores a file in a new row, get reads the row back byte for byte") {
  struct Case {
    const char* what;
    std::size_t size;
    std::vector<std::wstring> chunk;
  };
  // Sizes at the chunk edges: 1 byte; 4096, one whole default chunk; 300001 with 65536-byte
  // chunks, which is four whole chunks (262144) and a last one of 37857; 1000 chunks of one byte.
  const Case cases[] = {
      {"one byte", 1, {}},
      {"exactly one chunk of the default 4096 bytes", 4096, {}},
      {"whole chunks and a shorter last one", 300001, {L"--chunk", L"65536"}},
      {"chunks of one byte", 1000, {L"--chunk=1"}},
  };
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_round_trip");
    const std::string table = toAnsi(t.table);
    // The case number names the files, seeds the pattern and becomes the row's id once the row has
    // been written.
    int id = 0;
    for (const Case& c : cases) {
      CAPTURE(c.what);
      const std::string number = std::to_string(++id);
      const auto content = pattern(c.size, id);
      const std::wstring source = t.folder + L"source" + fromAnsi(number) + L".bin";
      const std::wstring copy = t.folder + L"copy" + fromAnsi(number) + L".bin";
      writeFile(source, content);

      // No key is given, so put writes a new row whose id stays Null; the summary says "a new row"
      // for this case.
      SeparateProgramRun run =
          runKorvane(std::vector<std::wstring>{L"put", backend.connection, t.table, L"img", source} + c.chunk);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 0);
      CHECK(run.output.starts_with("Stored " + std::to_string(c.size) + " bytes of source" + number + ".bin in " +
                                   table + ".img, a new row ("));
      checkProgressLines(run.errors, "source" + number + ".bin");
      // Only this case's row has a Null id, because the UPDATE below gives each earlier row its
      // number.
      CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id IS NULL") == content);

      // Giving the new row its number lets get reach it by key, and keeps the next case's row the
      // only one with a Null id.
      t.db.execute(L"UPDATE " + t.table + L" SET id = " + fromAnsi(number) + L" WHERE id IS NULL");
      run = runKorvane(
          std::vector<std::wstring>{L"get", backend.connection, t.table, L"img", L"id", fromAnsi(number), copy} + c.chunk);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 0);
      // The get summary names the key as it was passed, here "id = <number>".
      CHECK(run.output.starts_with("Read " + std::to_string(c.size) + " bytes of " + table +
                                   ".img where id = " + number + " into copy" + number + ".bin ("));
      checkProgressLines(run.errors, "copy" + number + ".bin");
      CHECK(readFile(copy) == content);
    }
  });
}

TEST_CASE("keys are written as SQL writes values, for put and get alike") {
  forEachBackend([&](const Backend& backend) {
    // The extra name column gives a text key beside the numeric id.
    TransferFixture t(backend, L"cli_keys", L", name varchar(20)");
    // The SQL literal 'O''Brien' stores the text O'Brien, the value the command line's key must
    // reach.
    t.db.execute(L"INSERT INTO " + t.table + L" (id, name) VALUES (7, 'O''Brien')");
    t.db.execute(L"INSERT INTO " + t.table + L" (id, name) VALUES (8, 'first')");
    const auto first = pattern(5000, 1), second = pattern(7000, 2);
    writeFile(t.folder + L"first.bin", first);
    writeFile(t.folder + L"second.bin", second);

    // A text key in apostrophes, with an apostrophe inside doubled.
    SeparateProgramRun run = runKorvane({L"put", backend.connection, t.table, L"img", t.folder + L"first.bin",
                                         L"--key-field", L"name", L"--key", L"'O''Brien'", L"--quiet"});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    // Only row 7 was written: row 8's field is still Null, which bytes() returns as nullopt.
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 7") == first);
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 8") == std::nullopt);
    // The key again in SQL form, here as get's positional key field and key.
    run = runKorvane({L"get", backend.connection, t.table, L"img", L"name", L"'O''Brien'", t.folder + L"by-name.bin"});
    CHECK(run.exitCode == 0);
    CHECK(readFile(t.folder + L"by-name.bin") == first);

    // A number, into a row that already holds data: the field is replaced.
    run = runKorvane(
        {L"put", backend.connection, t.table, L"img", t.folder + L"second.bin", L"--key", L"7", L"--key-field", L"id"});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    // A keyed put names its row in the summary ("where id = 7") rather than "a new row".
    CHECK(run.output.starts_with("Stored 7000 bytes of second.bin in " + toAnsi(t.table) + ".img where id = 7 ("));
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 7") == second);
    // Still the two rows inserted above: a put by key replaces the field and adds no row.
    CHECK(t.rows() == 2);
    run = runKorvane({L"get", backend.connection, t.table, L"img", L"id", L"7", t.folder + L"by-number.bin"});
    CHECK(run.exitCode == 0);
    CHECK(readFile(t.folder + L"by-number.bin") == second);

    // get takes the key with put's options too; the key field is ID unless named.
    for (const auto& key : {std::vector<std::wstring>{L"--key-field", L"name", L"--key", L"'O''Brien'"},
                            std::vector<std::wstring>{L"--key=7"}}) {
      // The target is removed each time, so a file the first option set left behind cannot make
      // the second pass.
      DeleteFileW((t.folder + L"by-option.bin").c_str());
      // Only five positional arguments, so the key has to come from the options appended below.
      const std::vector<std::wstring> get{L"get", backend.connection, t.table, L"img", t.folder + L"by-option.bin"};
      run = runKorvane(get + key);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 0);
      // The one-element option set is --key=7, which names no field; the summary shows the default
      // key field spelt ID.
      CHECK(run.output.starts_with("Read 7000 bytes of " + toAnsi(t.table) + ".img where " +
                                   (key.size() == 1 ? "ID = 7" : "name = 'O''Brien'") + " into by-option.bin ("));
      CHECK(readFile(t.folder + L"by-option.bin") == second);
    }
  });
}

TEST_CASE("--quiet and -q leave out the progress and the summary of put and get") {
  // Quietness does not depend on the engine, so this runs on the first backend only.
  const Backend& sqlite = backends().front();
  TransferFixture t(sqlite, L"cli_quiet");
  writeFile(t.folder + L"sample.bin", pattern(20000));
  for (const wchar_t* quiet : {L"--quiet", L"-q"}) {
    CAPTURE(toAnsi(quiet));
    SeparateProgramRun run = runKorvane(
        {L"put", sqlite.connection, t.table, L"img", t.folder + L"sample.bin", quiet, L"--chunk", L"1000"});
    CHECK(run.exitCode == 0);
    CHECK(run.output == "");
    CHECK(run.errors == "");
    // Sets id on every row, so the row just written can be read back by id 1.
    t.db.execute(L"UPDATE " + t.table + L" SET id = 1");
    run = runKorvane({L"get", sqlite.connection, t.table, L"img", L"id", L"1", t.folder + L"copy.bin", quiet});
    CHECK(run.exitCode == 0);
    CHECK(run.output == "");
    CHECK(run.errors == "");
    CHECK(readFile(t.folder + L"copy.bin") == pattern(20000));
  }
  // One new row for each of the two spellings of the option.
  CHECK(t.rows() == 2);
}

// Each placement of an option is checked by an effect it has: -q by silent output, --chunk by the
// number of progress steps, --key-field by which row is reached.
TEST_CASE("options may stand before the command, between its arguments or after them, with = or without") {
  const std::wstring folder = scratchFolder(L"cli_options");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  // -q stands before the command and --key-field=Id after it; the silent output and standard error
  // show that -q took effect.
  SeparateProgramRun run = runKorvane({L"-q", L"init", connection, L"Files", L"Data", L"--key-field=Id"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output == "");
  CHECK(run.errors == "");

  // Two chunks of 10000 bytes: the progress is 0, 50 and 100 only when --chunk was read.
  const auto content = pattern(20000, 5);
  const std::wstring source = folder + L"source.bin";
  writeFile(source, content);
  // The same option in four places: before the command split or joined with =, between the
  // connection and the table, and after the file.
  const std::vector<std::vector<std::wstring>> puts = {
      {L"--chunk", L"10000", L"put", connection, L"Files", L"Data", source},
      {L"--chunk=10000", L"put", connection, L"Files", L"Data", source},
      {L"put", connection, L"--chunk", L"10000", L"Files", L"Data", source},
      {L"put", connection, L"Files", L"Data", source, L"--chunk=10000"},
  };
  // Each put writes a new row, so the keys the store gives them run 1, 2, 3, 4.
  int stored = 0;
  for (const auto& arguments : puts) {
    run = runKorvane(arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    CHECK(run.output.starts_with("Stored 20000 bytes of source.bin in Files.Data, ID = " + std::to_string(++stored) +
                                 " ("));
    // 20000 bytes in chunks of 10000 are two chunks, hence the three steps; the default 4096-byte
    // chunk would print more.
    CHECK(progressPercentages(run.errors, "source.bin") == std::vector<long>{0, 50, 100});
  }

  // The key and -q before the command; the key field spelled otherwise than
  // init's Id, which the embedded engine's SQLite matches regardless of case.
  const auto other = pattern(3000, 6);
  writeFile(folder + L"other.bin", other);
  // Key 4 is the row the fourth put made, so this replaces that row's data with the other file.
  run = runKorvane({L"--key-field", L"ID", L"--key=4", L"-q", L"put", connection, L"Files", L"Data",
                    folder + L"other.bin"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output == "");
  CHECK(run.errors == "");
  // --key-field=id stands between the table and the field, and its case differs again from init's
  // Id.
  run = runKorvane({L"-q", L"--key=4", L"get", connection, L"Files", L"--key-field=id", L"Data", folder + L"copy.bin"});
  CHECK(run.exitCode == 0);
  CHECK(run.output == "");
  CHECK(readFile(folder + L"copy.bin") == other);
  // Row 1 holds the first file of the loop above; --chunk between the connection and the table
  // gives the same three steps on a get.
  run = runKorvane({L"get", connection, L"--chunk=10000", L"Files", L"Data", L"Id", L"1", folder + L"first.bin"});
  CHECK(run.exitCode == 0);
  CHECK(progressPercentages(run.errors, "first.bin") == std::vector<long>{0, 50, 100});
  CHECK(readFile(folder + L"first.bin") == content);
}

TEST_CASE("after -- every argument is one, and a negative number is a key, not an option") {
  const std::wstring folder = scratchFolder(L"cli_dashes");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  // -q after all the arguments of init.
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"--key-field", L"Id", L"-q"}).exitCode == 0);
  // The names below are relative, so korvane, which inherits the current folder, creates and opens
  // them in the scratch folder; the old folder comes back at the end of the test.
  const CurrentFolder here(folder);
  // Files named like options, to show when a name is taken as a file and when as an option.
  writeFile(folder + L"--quiet", pattern(1000, 7));
  writeFile(folder + L"-q", pattern(2000, 8));

  // After -- the name "--quiet" is a file, and the summary is printed because quiet was not set.
  SeparateProgramRun run = runKorvane({L"put", connection, L"Files", L"Data", L"--", L"--quiet"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output.starts_with("Stored 1000 bytes of --quiet in Files.Data, ID = 1 ("));
  // -q before -- is an option; everything after --, up to the file named "-q", is an argument, and
  // this file becomes row 2.
  run = runKorvane({L"-q", L"put", L"--", connection, L"Files", L"Data", L"-q"});
  CHECK(run.exitCode == 0);
  CHECK(run.output == "");
  // -q before -- still silences the get, while "-copy" after it is the output file.
  run = runKorvane({L"get", connection, L"Files", L"Data", L"Id", L"2", L"-q", L"--", L"-copy"});
  CHECK(run.exitCode == 0);
  CHECK(readFile(folder + L"-copy") == pattern(2000, 8));

  // No -- here: "-7" is not taken for an option but read as the key, and failing to find that row
  // ends with 1 and the list command to try.
  run = runKorvane({L"get", connection, L"Files", L"Data", L"Id", L"-7", L"copy.bin"});
  CHECK(run.exitCode == 1);
  CHECK(run.errors.ends_with("\nkorvane: No row of Files has Id = -7\nThe keys there are listed by: korvane list \"" +
                             toAnsi(connection) + "\" Files Data --key-field Id\n"));
}

TEST_CASE("- is standard input for put and standard output for get, through real pipes") {
  const std::wstring folder = scratchFolder(L"cli_pipes");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  // Makes the store with Id as its key field; REQUIRE stops the test if it cannot.
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"--key-field", L"Id"}).exitCode == 0);
  struct Case {
    const char* what;
    std::size_t size;
  };
  // Larger than a pipe's buffer and than korvane's blocks, and not a whole
  // number of either.
  const Case cases[] = {{"one byte", 1}, {"many pipe buffers and a part", 1000003}};
  int id = 0;
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const std::string key = std::to_string(++id);
    const auto content = pattern(c.size, id);
    // The file "-" tells put to read the content from standard input, which the helper feeds
    // through a pipe.
    const SeparateProgramRun put = runKorvaneWithInput({L"put", connection, L"Files", L"Data", L"-"}, content);
    CAPTURE(put.errors);
    CHECK(put.exitCode == 0);
    CHECK(put.output.starts_with("Stored " + std::to_string(c.size) + " bytes of standard input in Files.Data, ID = " +
                                 key + " ("));
    // The input's size is not known while it is read: 0 and 100, nothing made up between.
    CHECK(progressPercentages(put.errors, "standard input") == std::vector<long>{0, 100});

    // Here "-" is the output file, and the key comes from options; 65536-byte chunks over 1000003
    // bytes give several steps of progress.
    const PipedRun get = runKorvaneIntoPipe({L"get", connection, L"Files", L"Data", L"-", L"--key-field", L"Id",
                                             L"--key", fromAnsi(key), L"--chunk", L"65536"});
    CAPTURE(get.errors);
    CHECK(get.exitCode == 0);
    // Standard output carries the stored bytes exactly, with nothing before or after them.
    CHECK(get.output == content);
    // Progress and summary on standard error: standard output is the bytes alone.
    checkProgressLines(get.errors, "standard output");
    // find rather than starts_with, because the progress lines come before the summary on standard
    // error.
    CHECK(get.errors.find("\nRead " + std::to_string(c.size) + " bytes of Files.Data where Id = " + key +
                          " into standard output (") != std::string::npos);
  }

  // Nothing to read: nothing on standard output, and the reason.
  const PipedRun missing = runKorvaneIntoPipe({L"get", connection, L"Files", L"Data", L"Id", L"99", L"-"});
  CHECK(missing.exitCode == 1);
  CHECK(missing.output.empty());
  CHECK(missing.errors.find("\nkorvane: No row of Files has Id = 99\nThe keys there are listed by: korvane list ") !=
        std::string::npos);
  // korvane's temporary files are gone.
  CHECK(entriesOf(temporaryFolder(), L"kor*.tmp").empty());
}

TEST_CASE("when nothing is moved or a call fails, korvane ends with 1 and says why") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_outcomes");
    // Row 1 holds data and row 2 a Null field; both must be exactly as they were once every
    // failing command below has run.
    t.db.insert(t.table, 1, pattern(100));
    t.db.insert(t.table, 2, std::nullopt);
    writeFile(t.folder + L"sample.bin", pattern(3000));
    // A target with content of its own, which a get that fails must leave untouched.
    const std::vector<std::byte> old = {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}};
    writeFile(t.folder + L"target.bin", old);
    const std::wstring sample = t.folder + L"sample.bin", target = t.folder + L"target.bin";
    // A table name with a second statement after a semicolon; the check at the end shows the table
    // was not dropped.
    const std::wstring refusedTable = t.table + L"; DROP TABLE " + t.table;

    struct Case {
      const char* what;
      std::vector<std::wstring> arguments;
      std::string message;  // what standard error ends with
    };
    const std::string table = toAnsi(t.table);
    // Each case fails at a different step: a missing key on put and on get, a Null field, a
    // missing source file, and an output folder that does not exist.
    const Case cases[] = {
        {"put into a key that no row has",
         {L"put", backend.connection, t.table, L"img", sample, L"--key-field", L"id", L"--key", L"99"},
         "korvane: No row of " + table + " has id = 99: add the row first, or leave ID out to store the file in a new row"
         "\nThe keys there are listed by: korvane list \"" + toAnsi(backend.connection) + "\" " + table + " img --key-field id\n"},
        {"get a key that no row has",
         {L"get", backend.connection, t.table, L"img", L"id", L"99", target},
         "korvane: No row of " + table + " has id = 99\nThe keys there are listed by: korvane list \"" +
             toAnsi(backend.connection) + "\" " + table + " img --key-field id\n"},
        {"get a Null field",
         {L"get", backend.connection, t.table, L"img", L"id", L"2", target},
         "korvane: img of the row of " + table + " where id = 2 is Null: no file has been stored there\n"},
        {"put a file that does not exist",
         {L"put", backend.connection, t.table, L"img", t.folder + L"missing.bin"},
         "korvane: File not found: " + toAnsi(t.folder) + "missing.bin\n"},
        {"get into a folder that does not exist",
         {L"get", backend.connection, t.table, L"img", L"id", L"1", t.folder + L"missing\\copy.bin"},
         toAnsi(t.folder) + "missing\\copy.bin\nThe folder " + toAnsi(t.folder) + "missing does not exist.\n"},
    };
    // Every case ends with 1, prints nothing on standard output, and standard error ends with its
    // message.
    for (const Case& c : cases) {
      CAPTURE(c.what);
      const SeparateProgramRun run = runKorvane(c.arguments);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 1);
      CHECK(run.output == "");
      CHECK(run.errors.ends_with(c.message));
    }

    // Names that are not identifiers are refused by the server, which says
    // which argument it refused.
    for (const auto& arguments :
         {std::vector<std::wstring>{L"put", backend.connection, refusedTable, L"img", sample},
          std::vector<std::wstring>{L"get", backend.connection, t.table, L"img FROM x", L"id", L"1", target}}) {
      const SeparateProgramRun run = runKorvane(arguments);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 1);
      CHECK(run.errors.starts_with("korvane: "));
      // The refused argument is the table for the put and the field for the get, and the error has
      // to quote it.
      CHECK(run.errors.find(toAnsi(arguments[2] == refusedTable ? refusedTable : L"img FROM x")) != std::string::npos);
    }

    // Nothing was changed by any of them.
    CHECK(t.db.tableExists(t.table));
    CHECK(t.rows() == 2);
    CHECK(t.stored(1) == pattern(100));
    CHECK(readFile(target) == old);
  });
}

TEST_CASE("a missing database or table is named, with the command that makes it") {
  const std::wstring folder = scratchFolder(L"cli_missing_store");
  writeFile(folder + L"sample.bin", pattern(100));
  const std::wstring database = folder + L"files.db";
  const std::wstring embedded = L"Provider=Korvane.SQLite;Data Source=" + database;
  // The init command the messages suggest; each case appends the key field it expects, ID when
  // none was given and Id when get named it.
  const std::string init = "korvane init \"" + toAnsi(embedded) + "\" Files Data --key-field ";
  // The driver takes a Unix path under Wine.
  const std::string odbcDatabase = KORVANE_TEST_DATA_DIR "/missing/files.db";
  // An ODBC connection whose database lies in a folder that does not exist.
  const std::wstring odbcMissingFolder = L"DRIVER={SQLite3};Database=" + fromAnsi(odbcDatabase);
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    std::string message;  // what standard error ends with
  };
  // The cases run in order: the first two need the database file to be missing, so the get case,
  // which creates a database, comes after them.
  const Case cases[] = {
      {"the embedded engine's database file is missing",
       {L"put", embedded, L"Files", L"Data", folder + L"sample.bin"},
       "database file not found: " + toAnsi(database) + "\nCreate it, with the table, with: " + init + "ID\n"},
      {"the embedded engine's database folder is missing",
       {L"put", L"Provider=Korvane.SQLite;Data Source=" + folder + L"no folder\\files.db", L"Files", L"Data",
        folder + L"sample.bin"},
       "The folder of the database file does not exist: " + toAnsi(folder) +
           "no folder\\\nMake the folder first: init makes the database file, not its folder.\n"},
      {"the table is missing from the embedded engine's database",
       {L"get", embedded, L"Files", L"Data", L"Id", L"1", folder + L"copy.bin"},
       "; the database's tables are Other\nIf it is a new table, create it with: " + init + "Id\n"},
      {"no MariaDB server at the host and port",
       {L"put", L"DRIVER={MariaDB Unicode};Server=127.0.0.1;Port=1;Database=files;Uid=u;Pwd=p", L"Files", L"Data",
        folder + L"sample.bin"},
       "): no server answers at that host and port. Start the server, or check Server and Port in the connection "
       "string (MariaDB and MySQL listen on 3306 unless told otherwise)\n"},
      {"the folder of the ODBC driver's database is missing",
       {L"put", odbcMissingFolder, L"Files", L"Data", folder + L"sample.bin"},
       "[SQLite]connect failed\nThe SQLite ODBC driver cannot open the database file \"" + odbcDatabase +
           "\": its folder is missing, or it may not be read or written.\n"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    // Only before the get case: init makes the database with another table, so the message can
    // list its tables (Other) and name Files as missing.
    if (c.arguments[0] == L"get") {
      // A database without the table.
      REQUIRE(runKorvane({L"init", embedded, L"Other", L"Data"}).exitCode == 0);
    }
    const SeparateProgramRun run = runKorvane(c.arguments);
    CAPTURE(run.errors);
    // Each failure ends with 1, writes nothing on standard output, and begins standard error with
    // "korvane: ".
    CHECK(run.exitCode == 1);
    CHECK(run.output == "");
    CHECK(run.errors.starts_with("korvane: "));
    CHECK(run.errors.ends_with(c.message));
  }
}

TEST_CASE("init makes the embedded database and a table that put and get then use, and keeps what is there") {
  const std::wstring folder = scratchFolder(L"cli_init");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  const auto content = pattern(20000, 3), other = pattern(3000, 4);
  writeFile(folder + L"photo.bin", content);
  writeFile(folder + L"other.bin", other);

  SeparateProgramRun run = runKorvane({L"init", connection, L"Files", L"Data"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  // Without --key-field the table gets the key field ID, which the message names.
  CHECK(run.output == "Files is ready for put and get: key field ID, binary field Data\n");
  CHECK(run.errors == "");
  CHECK(runKorvane({L"put", connection, L"Files", L"Data", folder + L"photo.bin", L"--quiet"}).exitCode == 0);

  // Again, with the key field named: the row stays.
  run = runKorvane({L"init", connection, L"Files", L"Data", L"--key-field", L"ID"});
  CHECK(run.exitCode == 0);
  CHECK(runKorvane({L"get", connection, L"Files", L"Data", L"ID", L"1", folder + L"copy.bin", L"--quiet"}).exitCode == 0);
  CHECK(readFile(folder + L"copy.bin") == content);

  // A second table of the same database, with a key field of its own.
  run = runKorvane({L"init", connection, L"Pictures", L"Image", L"--key-field=PictureId"});
  CHECK(run.exitCode == 0);
  CHECK(run.output == "Pictures is ready for put and get: key field PictureId, binary field Image\n");
  CHECK(runKorvane({L"put", connection, L"Pictures", L"Image", folder + L"other.bin", L"--quiet"}).exitCode == 0);
  CHECK(runKorvane({L"get", connection, L"Pictures", L"Image", L"PictureId", L"1", folder + L"other-copy.bin",
                    L"--quiet"})
            .exitCode == 0);
  CHECK(readFile(folder + L"other-copy.bin") == other);
}

TEST_CASE("a folder of files: put with wildcards prints each key, list shows the rows, get brings several back") {
  const std::wstring folder = scratchFolder(L"cli_many");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  // The scans folder is only created here, not emptied; the put below picks its files with *.pdf
  // only.
  CreateDirectoryW((folder + L"scans").c_str(), nullptr);
  // Emptied, so the restored files checked below can only come from this run.
  makeEmptyFolder(folder + L"restored");
  const std::wstring names[] = {L"b.pdf", L"a.pdf", L"c.pdf"};
  // b, a and c get sizes 5000, 5001 and 5002 and seeds 1, 2 and 3, so the order of the keys shows
  // how the files were sorted.
  for (int i = 0; i < 3; ++i) writeFile(folder + L"scans\\" + names[i], pattern(5000 + i, i + 1));
  writeFile(folder + L"scans\\notes.txt", pattern(10));
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"--key-field", L"Id", L"-q"}).exitCode == 0);

  // In the order of the names, each into a new row, one process.
  SeparateProgramRun run =
      runKorvane({L"put", connection, L"Files", L"Data", folder + L"scans\\*.pdf", L"--key-field", L"Id"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  std::istringstream lines(run.output);
  std::string line;
  // Sorted by name: a.pdf (5001 bytes) gets key 1, b.pdf key 2, c.pdf key 3; 5001 + 5000 + 5002 =
  // 15003 bytes in the closing line.
  const char* expected[] = {"Stored 5001 bytes of a.pdf in Files.Data, Id = 1 (",
                            "Stored 5000 bytes of b.pdf in Files.Data, Id = 2 (",
                            "Stored 5002 bytes of c.pdf in Files.Data, Id = 3 ("};
  for (const char* start : expected) {
    REQUIRE(std::getline(lines, line));
    CHECK(line.starts_with(start));
  }
  REQUIRE(std::getline(lines, line));
  CHECK(line.starts_with("Stored 3 of 3 files, 15003 bytes ("));

  // Only the keys, for scripts, a line for each file in its order: a file
  // that fails has an empty one, and does not stop the others.
  run = runKorvane({L"put", connection, L"Files", L"Data", folder + L"scans\\a.pdf", folder + L"scans\\missing.pdf",
                    folder + L"scans\\notes.txt", L"--keys-only", L"--key-field=Id", L"-q"});
  // One file failed, so the exit code is 1, yet the other two were stored: a.pdf got key 4, the
  // missing file an empty line, and notes.txt key 5.
  CHECK(run.exitCode == 1);
  CHECK(run.output == "4\n\n5\n");
  CHECK(run.errors.find("missing.pdf") != std::string::npos);

  // A store that init made has the document fields, which every write
  // fills: the key and the size first, then the file's time and name.
  run = runKorvane({L"list", connection, L"Files", L"Data", L"--key-field", L"Id"});
  CHECK(run.exitCode == 0);
  std::istringstream listed(run.output);
  const std::pair<const char*, const char*> rows[] = {
      {"1\t5001\t", "\ta.pdf"}, {"2\t5000\t", "\tb.pdf"}, {"3\t5002\t", "\tc.pdf"},
      {"4\t5001\t", "\ta.pdf"}, {"5\t10\t", "\tnotes.txt"}};
  for (const auto& [start, end] : rows) {
    REQUIRE(std::getline(listed, line));
    CAPTURE(line);
    CHECK(line.starts_with(start));
    CHECK(line.ends_with(end));
    CHECK(line.find("Z\t") != std::string::npos);  // the time, in UTC
  }
  CHECK(!std::getline(listed, line));
  CHECK(run.errors == "5 rows, 20014 bytes stored\n");

  // With --out-dir each key names its file, key plus --ext, so keys 1 and 3 become 1.pdf and
  // 3.pdf.
  run = runKorvane({L"get", connection, L"Files", L"Data", L"1", L"3", L"--key-field", L"Id", L"--out-dir",
                    folder + L"restored", L"--ext", L".pdf", L"-q"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  // Key 1 is a.pdf, which was written with seed 2; key 3 is c.pdf, seed 3.
  CHECK(readFile(folder + L"restored\\1.pdf") == pattern(5001, 2));
  CHECK(readFile(folder + L"restored\\3.pdf") == pattern(5002, 3));

  // A key that matches no row fails alone.
  run = runKorvane({L"get", connection, L"Files", L"Data", L"2", L"9", L"--key-field", L"Id", L"--out-dir",
                    folder + L"restored", L"-q"});
  // Key 9 fails, yet key 2 is still read; without --ext its file is named just "2".
  CHECK(run.exitCode == 1);
  CHECK(readFile(folder + L"restored\\2") == pattern(5000, 1));
  CHECK(run.errors.find("No row of Files has Id = 9") != std::string::npos);

  // Usage: a pattern that matches nothing, --key with several files.
  run = runKorvane({L"put", connection, L"Files", L"Data", folder + L"scans\\*.tif"});
  // A pattern that matches no file is a failure (1), and the message gives the pattern as typed.
  CHECK(run.exitCode == 1);
  CHECK(run.errors == "korvane: no file matches " + toAnsi(folder) + "scans\\*.tif\n");
  run = runKorvane({L"put", connection, L"Files", L"Data", L"x.bin", L"y.bin", L"--key", L"1"});
  // --key with several files is a wrong command line, so it ends with 2.
  CHECK(run.exitCode == 2);
}

TEST_CASE("get --out-dir refuses keys that would share a file, devices and files there before it reads any") {
  const std::wstring folder = scratchFolder(L"cli_out_dir");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  // Without a backslash at its end, which would escape the quote after it
  // on the command line.
  const std::wstring restored = folder + L"restored";
  makeEmptyFolder(restored);
  writeFile(folder + L"one.bin", pattern(300, 1));
  writeFile(folder + L"two.bin", pattern(400, 2));
  // No --key-field, so the key field is ID; the put below stores the two files in rows 1 and 2.
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"-q"}).exitCode == 0);
  REQUIRE(runKorvane({L"put", connection, L"Files", L"Data", folder + L"one.bin", folder + L"two.bin", L"-q"}).exitCode ==
          0);
  // A file already in the output folder, with data of its own; each refused case below must leave
  // it as it is.
  writeFile(restored + L"\\2.bin", pattern(10, 9));
  // The output folder as the messages print it, with a backslash at the end.
  const std::string dir = toAnsi(restored) + "\\";

  struct Case {
    const char* what;
    std::vector<std::wstring> keys;
    std::string message;  // what standard error holds
    // .bin unless a case gives another; an empty extension means --ext is not passed at all.
    std::wstring extension = L".bin";
  };
  // Each case is refused before any row is read: keys that land on the same file name, names
  // Windows changes or takes for a device, a separator inside a key, and an existing file.
  const Case cases[] = {
      {"two keys that differ in letter case", {L"1", L"'a'", L"'A'"},
       "the keys 'a' and 'A' would both be " + dir + "A.bin"},
      {"a number spelt two ways", {L"01", L"1"}, "the keys 01 and 1 would both be " + dir + "1.bin"},
      {"a key and its copy", {L"1", L"1"}, "the keys 1 and 1 would both be " + dir + "1.bin"},
      {"a name that Windows ends otherwise", {L"'a. '"},
       "the key 'a. ' cannot name a file (a. ): Windows drops the dots and spaces at the end", L""},
      {"a device name with a space before the extension", {L"'CON '"},
       "the key 'CON ' cannot name a file (CON .bin): Windows takes it for a device"},
      {"a device name in lower case", {L"'com1'"}, "the key 'com1' cannot name a file (com1.bin): Windows takes it for a device"},
      {"a device name with a superscript digit", {L"'LPT\u00B9'"}, "Windows takes it for a device"},
      {"the console's input", {L"'conin$'"}, "the key 'conin$' cannot name a file (conin$.bin): Windows takes it"},
      {"a separator", {L"'a\\b'"}, "the key 'a\\b' cannot name a file (a\\b.bin): it holds a character Windows refuses"},
      {"a file that exists", {L"1", L"2"}, dir + "2.bin (the key 2) exists.\nGive --replace to replace them"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    std::vector<std::wstring> arguments = std::vector<std::wstring>{L"get", connection, L"Files", L"Data"} + c.keys +
                                          std::vector<std::wstring>{L"--out-dir", restored};
    // --ext goes on the command line only when the case has an extension.
    if (!c.extension.empty()) arguments = arguments + std::vector<std::wstring>{L"--ext", c.extension};
    const SeparateProgramRun run = runKorvane(arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 1);
    CHECK(run.errors.starts_with("korvane: nothing was read: "));
    CHECK(run.errors.find(c.message) != std::string::npos);
    // Nothing was written: the folder still holds only 2.bin, with its own 10 bytes.
    CHECK(entriesOf(restored, L"*") == std::vector<std::wstring>{L"2.bin"});
    CHECK(readFile(restored + L"\\2.bin") == pattern(10, 9));
  }

  // With --replace the existing 2.bin is overwritten, and both rows are read.
  const SeparateProgramRun replaced =
      runKorvane({L"get", connection, L"Files", L"Data", L"1", L"2", L"--out-dir", restored, L"--ext", L".bin",
                  L"--replace", L"-q"});
  CHECK(replaced.exitCode == 0);
  CHECK(readFile(restored + L"\\1.bin") == pattern(300, 1));
  CHECK(readFile(restored + L"\\2.bin") == pattern(400, 2));

  const SeparateProgramRun noFolder =
      runKorvane({L"get", connection, L"Files", L"Data", L"1", L"--out-dir", folder + L"missing"});
  CHECK(noFolder.exitCode == 1);
  // A missing --out-dir is reported on its own, with a hint to create the folder.
  CHECK(noFolder.errors == "korvane: the folder " + toAnsi(folder) + "missing does not exist: make it first (mkdir)\n");
}

namespace {

// The lines "Stored <n> bytes of <name> in <target>, Id = <key> (...)" of a
// put, read as UTF-8: each file's name with its key.
std::vector<std::pair<std::wstring, std::wstring>> storedKeys(const std::string& output) {
  // Reads each summary line as UTF-8 and takes the file name and the key it was given; other lines
  // are skipped.
  std::vector<std::pair<std::wstring, std::wstring>> keys;
  std::wistringstream lines(korvane::fromUtf8(output));
  for (std::wstring line; std::getline(lines, line);) {
    const std::size_t of = line.find(L" bytes of "), in = line.find(L" in Files.Data, Id = ");
    if (!line.starts_with(L"Stored ") || of == std::wstring::npos || in == std::wstring::npos) continue;
    const std::size_t key = in + std::wstring_view(L" in Files.Data, Id = ").size();
    // 10 is the length of " bytes of "; the key runs up to the next space, before "(". For "Stored
    // 1001 bytes of x.bin in Files.Data, Id = 1 (" this gives x.bin and 1.
    keys.emplace_back(line.substr(of + 10, in - of - 10), line.substr(key, line.find(L' ', key) - key));
  }
  return keys;
}

}  // namespace

TEST_CASE("names outside the code page: a folder goes in with one wildcard and each file comes back by name") {
  // Through the ANSI code page these names could not be opened, and the
  // fullwidth a was stored as a.bin a second time.
  const std::wstring folder = scratchFolder(L"cli_unicode_names");
  // Folders whose names lie outside the code page, emptied so only this run's files are found in
  // them.
  makeEmptyFolder(folder + L"in \u0141\u00F3d\u017A");
  makeEmptyFolder(folder + L"out \u65E5");
  const std::wstring in = folder + L"in \u0141\u00F3d\u017A\\", out = folder + L"out \u65E5\\";
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"\u0391\u03B8\u03AE\u03BD\u03B1.db";
  // Among the names are a fullwidth a.bin and a plain a.bin, two distinct files that must get two
  // distinct keys.
  const std::wstring names[] = {L"\u0141\u00F3d\u017A.bin", L"\u0391\u03B8\u03AE\u03BD\u03B1.bin", L"\u65E5.bin",
                                L"\uFF41.bin", L"a.bin", L"\uFF2E\uFF35\uFF2C.bin"};
  // Each file gets its own size (1000 + seed) and pattern, so any mix-up between files shows up in
  // the comparisons.
  std::uint32_t seed = 0;
  for (const std::wstring& name : names) {
    ++seed;
    writeFile(in + name, pattern(1000 + seed, seed));
  }
  REQUIRE(runKorvane({L"init", connection, L"Files", L"Data", L"--key-field", L"Id", L"-q"}).exitCode == 0);

  // One wildcard over the whole folder, in a single process.
  SeparateProgramRun run = runKorvane({L"put", connection, L"Files", L"Data", in + L"*.bin", L"--key-field", L"Id"});
  CAPTURE(run.output);
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  const auto keys = storedKeys(run.output);
  CHECK(keys.size() == std::size(names));
  std::set<std::wstring> stored, distinctKeys;
  for (const auto& [name, key] : keys) {
    CAPTURE(toAnsi(name));
    stored.insert(name);
    distinctKeys.insert(key);
    const std::wstring target = out + name;
    // Each file is read back by the key its summary line printed, into a file of the same name in
    // the output folder.
    run = runKorvane({L"get", connection, L"Files", L"Data", L"Id", key, target, L"-q"});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    CHECK(readFile(target) == readFile(in + name));
  }
  // Every name came back as it was written, each with its own key and its own file.
  CHECK(stored == std::set<std::wstring>(std::begin(names), std::end(names)));
  CHECK(distinctKeys.size() == std::size(names));
  CHECK(filesIn(out).size() == std::size(names));
}

TEST_CASE("text keys outside the code page: each reaches its own row, list prints them as UTF-8, get takes them back") {
  TransferFixture t(backends()[1], L"cli_unicode_keys", L", name varchar(20)");
  const std::wstring keys[] = {L"a", L"\uFF41", L"\u65E5\u672C", L"\uFF2E\uFF35\uFF2C", L"??"};
  for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
    t.db.insert(t.table, i, pattern(100 + i, 20 + i));
    // Row i gets the data pattern(100 + i, 20 + i); the name is set by an SQL literal.
    t.db.execute(L"UPDATE " + t.table + L" SET name = '" + keys[i] + L"' WHERE id = " + std::to_wstring(i));
  }
  const std::wstring connection = t.backend.connection;
  writeFile(t.folder + L"new.bin", pattern(777, 7));

  // A write by the fullwidth key goes into its row, and LastKey says so.
  SeparateProgramRun run = runKorvane({L"put", connection, t.table, L"img", t.folder + L"new.bin", L"--key-field",
                                       L"name", L"--key", L"'\uFF41'", L"--keys-only"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output == korvane::utf8(L"'\uFF41'\n"));
  // Row 0 (plain a) is untouched: the fullwidth key reached only row 1.
  CHECK(t.stored(0) == pattern(100, 20));
  CHECK(t.stored(1) == pattern(777, 7));

  // The listing, redirected, is UTF-8; each key it prints reads its row back.
  run = runKorvane({L"list", connection, t.table, L"img", L"--key-field", L"name"});
  CHECK(run.exitCode == 0);
  const std::wstring listing = korvane::fromUtf8(run.output);
  CHECK(listing == L"'?\?'\t104\n'a'\t100\n'\u65E5\u672C'\t102\n'\uFF2E\uFF35\uFF2C'\t103\n'\uFF41'\t777\n");
  std::wistringstream lines(listing);
  int row = 0;
  // Each printed key is passed back exactly as printed, both to get and to the SELECT that finds
  // its id.
  for (std::wstring line; std::getline(lines, line); ++row) {
    const std::wstring key = line.substr(0, line.find(L'\t'));
    CAPTURE(toAnsi(key));
    run = runKorvane({L"get", connection, t.table, L"img", L"name", key, t.folder + L"back.bin", L"-q"});
    CHECK(run.exitCode == 0);
    const auto id = t.db.number(L"SELECT id FROM " + t.table + L" WHERE name = " + key);
    CHECK(readFile(t.folder + L"back.bin") == t.stored(static_cast<int>(id)));
  }
  // One get for each of the five rows.
  CHECK(row == 5);

  // Into a folder, each key names its own file there: a fullwidth NUL is no
  // device, fullwidth solidi in the extension are letters, not a way out.
  makeEmptyFolder(t.folder + L"rows");
  const std::wstring outDir = t.folder + L"rows\\";
  // An extension made of fullwidth solidi and dots: both files must land in the rows folder with
  // it as part of their names.
  run = runKorvane({L"get", connection, t.table, L"img", L"'\uFF2E\uFF35\uFF2C'", L"'a'", L"--key-field", L"name",
                    L"--out-dir", t.folder + L"rows", L"--ext", L"\uFF0F..\uFF0F..\uFF0Fe", L"-q"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(readFile(outDir + L"\uFF2E\uFF35\uFF2C\uFF0F..\uFF0F..\uFF0Fe") == pattern(103, 23));
  CHECK(readFile(outDir + L"a\uFF0F..\uFF0F..\uFF0Fe") == pattern(100, 20));
  // No file named e was written in the parent folder or the one above it.
  CHECK_FALSE(readFile(t.folder + L"e"));
  CHECK_FALSE(readFile(t.folder + L"..\\e"));
  CHECK(filesIn(outDir).size() == 2);
  // Without an extension too: the fullwidth NUL names a file, not the device.
  makeEmptyFolder(t.folder + L"plain");
  const std::wstring plainDir = t.folder + L"plain\\";
  // No --ext this time, so the file name is the key alone.
  run = runKorvane({L"get", connection, t.table, L"img", L"'\uFF2E\uFF35\uFF2C'", L"--key-field", L"name",
                    L"--out-dir", t.folder + L"plain", L"-q"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(readFile(plainDir + L"\uFF2E\uFF35\uFF2C") == pattern(103, 23));
  CHECK(filesIn(plainDir) == std::vector<std::wstring>{L"\uFF2E\uFF35\uFF2C"});

  // A failure names the key as written, in UTF-8 too.
  run = runKorvane({L"get", connection, t.table, L"img", L"name", L"'\u65E5'", t.folder + L"none.bin"});
  // The key is quoted in the error as it was written, encoded as UTF-8.
  CHECK(run.exitCode == 1);
  CHECK(run.errors.find(korvane::utf8(L"has name = '\u65E5'")) != std::string::npos);
}

TEST_CASE("regvalues reaches a key named outside the code page and prints it as UTF-8") {
  ScratchKey key;
  const std::wstring data = L"x";
  // The data is "x" and its terminator, 2 * sizeof(wchar_t) bytes, stored under a subkey whose
  // name lies outside the code page.
  key.set(L"\u03A9", REG_SZ, std::span(reinterpret_cast<const BYTE*>(data.c_str()), 2 * sizeof(wchar_t)),
          L"\u65E5\u672C \uFF41");
  // The path in the HKCU short form, with the subkey's name at its end.
  const std::wstring path = L"HKCU\\" + fromAnsi(key.path()) + L"\\\u65E5\u672C \uFF41";
  const SeparateProgramRun run = runKorvane({L"regvalues", path});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  // The full root name and the subkey's name, as UTF-8, then the value's line.
  CHECK(run.output == korvane::utf8(L"HKEY_CURRENT_USER\\" + fromAnsi(key.path()) + L"\\\u65E5\u672C \uFF41\n"
                                    L"    \u03A9    REG_SZ    x\n"));
}

namespace {

// The lines of standard output, without their line ends.
std::vector<std::string> linesOf(const std::string& output) {
  // getline drops each "\n", and a last line without one is still taken.
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Widens byte by byte, which keeps the text only for ASCII input, as list prints its keys here.
std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A connection of the test's own to the embedded engine's database that
// `connection` names.
Backend embeddedStore(const std::wstring& connection) {
  // Used to open a Database of the test's own on the embedded engine's file, to build tables that
  // korvane then reads.
  return {"SQLite (embedded)", connection, L"BLOB", L"length", L"", L"rowid"};
}

}  // namespace

TEST_CASE("list prints one line per row whatever its key holds, and get takes each printed key back") {
  const std::wstring folder = scratchFolder(L"cli_list_keys");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"docs.db";
  const std::wstring keys[] = {L"plain", L"tab\there", L"two\nlines", L"cr\rlf", L"it's",
                               L"a\\b",  L"ctl\x01",  L"x\\\t",      L"line\u2028sep"};
  {
    Database db(embeddedStore(connection));
    db.execute(L"CREATE TABLE Docs (Name TEXT, Data BLOB)");
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      std::wstring literal;
      // Doubles each apostrophe to make the SQL literal, e.g. it's becomes 'it''s'.
      for (const wchar_t c : keys[i]) literal += c == L'\'' ? L"''" : std::wstring(1, c);
      // Each row's size, 100 + i, tells which key it has, since the data itself is random.
      db.execute(L"INSERT INTO Docs VALUES ('" + literal + L"', randomblob(" + std::to_wstring(100 + i) + L"))");
    }
  }
  SeparateProgramRun run = runKorvane({L"list", connection, L"Docs", L"Data", L"--key-field", L"Name"});
  CAPTURE(run.errors);
  REQUIRE(run.exitCode == 0);
  // In the order of the keys' characters' codes; one line each.
  CHECK(run.output == "'a\\b'\t105\n"
                      "E'cr\\rlf'\t103\n"
                      "E'ctl\\u0001'\t106\n"
                      "'it''s'\t104\n"
                      "E'line\\u2028sep'\t108\n"
                      "'plain'\t100\n"
                      "E'tab\\there'\t101\n"
                      "E'two\\nlines'\t102\n"
                      "E'x\\\\\\t'\t107\n");
  // The sizes 100 through 108 add up to 936.
  CHECK(run.errors == "9 rows, 936 bytes stored\n");
  for (const std::string& line : linesOf(run.output)) {
    // The printed key, up to the tab, is given back to get unchanged as its key.
    const std::wstring printed = widened(line.substr(0, line.find('\t')));
    CAPTURE(line);
    const SeparateProgramRun get =
        runKorvane({L"get", connection, L"Docs", L"Data", L"Name", printed, folder + L"back.bin", L"-q"});
    CHECK(get.exitCode == 0);
    // The data is random, so only the size read back is compared with the size that list printed.
    const std::size_t size = std::stoul(line.substr(line.find('\t') + 1));
    CHECK(readFile(folder + L"back.bin").value_or(std::vector<std::byte>{}).size() == size);
  }
}

TEST_CASE("list: 1,500 rows whose last 505 share a key are each listed once; rows without a key are counted") {
  const std::wstring folder = scratchFolder(L"cli_list_runs");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"runs.db";
  {
    Database db(embeddedStore(connection));
    // Text keys of digits ('0001' ...): each page's last key goes back as a text.
    db.execute(L"CREATE TABLE Runs (Code TEXT, Data BLOB)");
    // substr('000' || n, -4) pads to four digits, e.g. 7 gives 0007, and min(i, 996) makes rows
    // 996 to 1500 share 0996, which is 505 rows.
    db.execute(L"INSERT INTO Runs WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
               L"SELECT substr('000' || min(i, 996), -4), x'00' FROM n");
    // Two rows with a Null key; they are counted in the summary but are not listed.
    db.execute(L"INSERT INTO Runs VALUES (NULL, x'0000'), (NULL, NULL)");
  }
  const SeparateProgramRun run = runKorvane({L"list", connection, L"Runs", L"Data", L"--key-field", L"Code"});
  CAPTURE(run.errors);
  REQUIRE(run.exitCode == 0);
  const std::vector<std::string> lines = linesOf(run.output);
  CHECK(lines.size() == 1500);
  std::vector<std::string> expected;
  for (int i = 1; i <= 1500; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "'%04d'", std::min(i, 996));
    // Each listed row holds one byte, x'00'.
    expected.push_back(std::string(code) + "\t1");
  }
  CHECK(lines == expected);
  // The byte total counts only the 1500 listed rows, one byte each.
  CHECK(run.errors == "1500 rows, 1500 bytes stored; not listed: 2 rows whose key is Null, which no key reaches\n");
}

TEST_CASE("list marks texts, numbers and missing large objects, with their sizes in bytes") {
  const std::wstring folder = scratchFolder(L"cli_list_kinds");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"mixed.db";
  REQUIRE(runKorvane({L"init", connection, L"Mixed", L"Data", L"-q"}).exitCode == 0);
  {
    Database db(embeddedStore(connection));
    // Five characters, six bytes in UTF-8.
    db.execute(L"INSERT INTO Mixed (ID, Data) VALUES (1, x'0102030405'), (2, NULL), (3, 'h\u00E9llo'), (4, 12345), (5, 2.5)");
  }
  SeparateProgramRun run = runKorvane({L"list", connection, L"Mixed", L"Data"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  // The blob is listed by its size alone; a text by its UTF-8 bytes (6) and a number by the
  // characters of its digits (12345 is 5, 2.5 is 3), each with its kind.
  CHECK(run.output == "1\t5\n2\tNull\n3\t6\ttext\n4\t5\tnumber\n5\t3\tnumber\n");
  CHECK(run.errors == "5 rows, 5 bytes stored (1 file, 1 Null, 1 text, 2 numbers)\n");

  // PostgreSQL large objects: row 2's object is removed after the insert, so its oid names nothing
  // and list shows it as missing, with size -1.
  const Backend& server = postgres();
  Database db(server);
  const std::wstring table = tableName(L"cli_list_objects");
  db.execute(L"DROP TABLE IF EXISTS " + table);
  db.execute(L"CREATE TABLE " + table + L" (id integer, img oid)");
  db.execute(L"INSERT INTO " + table + L" VALUES (1, lo_from_bytea(0, '\\x0102')), (2, lo_from_bytea(0, ''))");
  db.execute(L"SELECT lo_unlink(img) FROM " + table + L" WHERE id = 2");
  run = runKorvane({L"list", connectionOf(server), table, L"img", L"--key-field", L"id"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output == "1\t2\n2\t-1\tmissing\n");
  CHECK(run.errors == "2 rows, 2 bytes stored (1 file, 1 missing large object)\n");
  // Removes the object of row 1, which dropping the table does not remove.
  db.execute(L"SELECT lo_unlink(img) FROM " + table + L" WHERE id = 1");
  db.execute(L"DROP TABLE " + table);
}

TEST_CASE("put into a text field is refused and the text stays") {
  const std::wstring folder = scratchFolder(L"cli_text_field");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"docs.db";
  REQUIRE(runKorvane({L"init", connection, L"Docs", L"Data", L"-q"}).exitCode == 0);
  // The same settings embeddedStore builds, for the file init has just made.
  const Backend store{"SQLite (embedded)", connection, L"BLOB", L"length", L"", L"rowid"};
  Database db(store);
  db.execute(L"ALTER TABLE Docs ADD COLUMN Title TEXT");
  // init's key field is ID, so this row is ID 1, the key passed to put.
  db.execute(L"INSERT INTO Docs (Title) VALUES ('kept')");
  writeFile(folder + L"scan1.pdf", pattern(3000));
  const SeparateProgramRun run =
      runKorvane({L"put", connection, L"Docs", L"Title", folder + L"scan1.pdf", L"--key", L"1"});
  CHECK(run.exitCode == 1);
  CHECK(run.errors == "korvane: Field Title of Docs is a text field (TEXT): a file written there would replace "
                      "its text; give the table's binary field (BLOB, bytea, ...)\n");
  // The text is unchanged, so the refusal came before anything was written.
  CHECK(db.text(L"SELECT Title FROM Docs WHERE ID = 1") == L"kept");
}

TEST_CASE("init that cannot make the store ends with 1, says why, and creates nothing") {
  const std::wstring folder = scratchFolder(L"cli_init_refused");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    std::string message;  // what standard error starts with
  };
  // Each case is refused before anything is created: names that are not identifiers, a connection
  // outside the embedded engine, and a missing folder.
  const Case cases[] = {
      {"a table name that is no name", {L"init", connection, L"Files; DROP TABLE x", L"Data"},
       "korvane: Table \"Files; DROP TABLE x\" is not a valid name"},
      {"a key field that is no name", {L"init", connection, L"Files", L"Data", L"--key-field", L"1st"},
       "korvane: Key field \"1st\" is not a valid name"},
      {"another engine's database", {L"init", L"DRIVER={SQLite3};Database=files.db", L"Files", L"Data"},
       "korvane: A store is created in the embedded engine only"},
      {"a folder that does not exist",
       {L"init", L"Provider=Korvane.SQLite;Data Source=" + folder + L"missing\\files.db", L"Files", L"Data"},
       "korvane: The folder of the database file does not exist"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    const SeparateProgramRun run = runKorvane(c.arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 1);
    CHECK(run.output == "");
    CHECK(run.errors.starts_with(c.message));
  }
  // None of them made a database file in the folder.
  CHECK(filesIn(folder).empty());
}

TEST_CASE("a Data Source that names a device is refused at once by init, put and get") {
  const std::wstring folder = scratchFolder(L"cli_devices");
  writeFile(folder + L"sample.bin", pattern(100));
  // Windows takes COM1 for the serial port in every folder, with any extension.
  for (const std::wstring& device : {std::wstring(L"COM1"), folder + L"COM1.db"}) {
    const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + device;
    // init, put and get each have to name the device and stop.
    const std::vector<std::vector<std::wstring>> commands = {
        {L"init", connection, L"Files", L"Data"},
        {L"put", connection, L"Files", L"Data", folder + L"sample.bin"},
        {L"get", connection, L"Files", L"Data", L"Id", L"1", folder + L"copy.bin"},
    };
    for (const auto& arguments : commands) {
      CAPTURE(toAnsi(arguments[0] + L" " + device));
      const SeparateProgramRun run = runKorvane(arguments);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 1);
      CHECK(run.output == "");
      CHECK(run.errors.find("korvane: The Data Source names a device, not a database file: " + toAnsi(device) + "\n") !=
            std::string::npos);
    }
  }
  // Only the source file is left: nothing was created in the folder.
  CHECK(filesIn(folder) == std::vector<std::wstring>{L"sample.bin"});
}

TEST_CASE("a wrong command line ends with 2, the usage, and touches nothing") {
  // Each wrong line: missing or extra arguments, unknown or repeated options, options a command
  // does not take, bad chunk sizes, keys that are not SQL values, a key both positional and by
  // option.
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"copy"},
      {L"init", L"DSN=x", L"Files"},
      {L"init", L"DSN=x", L"Files", L"Data", L"extra"},
      {L"init", L"DSN=x", L"Files", L"Data", L"--key-field"},
      {L"init", L"DSN=x", L"Files", L"Data", L"--key", L"1"},
      {L"init", L"DSN=x", L"Files", L"Data", L"--key-field", L"A", L"--key-field", L"B"},
      {L"put", L"DSN=x", L"Files", L"Data"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"extra"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--force"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--chunk"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--chunk", L"4k"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--chunk=0"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"b.bin", L"--key", L"1"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--ext", L".pdf"},
      {L"get", L"DSN=x", L"Files", L"Data", L"1", L"2", L"--out-dir", L"restored", L"--key", L"1"},
      {L"get", L"DSN=x", L"Files", L"Data", L"--out-dir", L"restored"},
      {L"list", L"DSN=x", L"Files"},
      {L"list", L"DSN=x", L"Files", L"Data", L"--chunk", L"1000"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--quiet", L"--quiet"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--quiet=yes"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Name", L"first", L"copy.bin"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Name", L"'it's'", L"copy.bin"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--key", L"2"},
      {L"get", L"DSN=x", L"Files", L"Data", L"copy.bin"},
      {L"get", L"DSN=x", L"Files", L"Data", L"copy.bin", L"--key-field", L"Id"},
      {L"get", L"DSN=x", L"Files", L"Data", L"copy.bin", L"--key", L"first"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--chunk", L"1048577"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--chunk=2000000"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"-x"},
      {L"-x", L"put", L"DSN=x", L"Files", L"Data", L"a.bin"},
      {L"--chunk=1000", L"init", L"DSN=x", L"Files", L"Data"},
      {L"--key", L"1", L"init", L"DSN=x", L"Files", L"Data"},
      {L"-q"},
      {L"-q", L"-q", L"computername"},
      {L"-q=yes", L"computername"},
      {L"computername", L"--version"},
      {L"--version", L"--chunk", L"1000"},
      {L"--chunk", L"1000", L"--", L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--quiet"},
      {L"regvalues"},
      {L"regvalues", L"HKXX\\Software"},
      {L"computername", L"now"},
      {L"help", L"copy"},
  };
  // Every case ends with 2, prints nothing on standard output, and standard error points to
  // --help.
  for (const auto& arguments : cases) {
    std::string shown;
    for (const auto& argument : arguments) shown += " " + toAnsi(argument);
    CAPTURE(shown);
    const SeparateProgramRun run = runKorvane(arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 2);
    CHECK(run.output == "");
    CHECK(run.errors.starts_with("korvane: "));
    CHECK(run.errors.ends_with("--help\" for more.\n"));
  }
  // The problem, as the user spelled it, then the usage of the command,
  // which may come after the problem.
  struct Message {
    std::vector<std::wstring> arguments;
    std::string starts;
  };
  // The problem comes first, in the user's spelling, then the usage of the command named, even
  // when it comes after the option, as with -q=yes get.
  const Message messages[] = {
      {{L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--chunk", L"2000000"},
       "korvane: --chunk takes a number of bytes from 1 to 1048576: \"2000000\"\nusage: korvane put "},
      {{L"-x", L"put", L"DSN=x", L"Files", L"Data", L"a.bin"}, "korvane: unknown option -x\nusage: korvane put "},
      {{L"-q=yes", L"get"}, "korvane: -q takes no value\nusage: korvane get "},
      {{L"init", L"DSN=x", L"Files", L"Data", L"--chunk=1000"},
       "korvane: init takes no option --chunk\nusage: korvane init "},
      {{L"-q"}, "korvane: no command given\nusage:\n"},
  };
  for (const Message& message : messages) {
    CHECK(runKorvane(message.arguments).errors.starts_with(message.starts));
  }
}

TEST_CASE("help and version") {
  // The suffix follows the test's own pointer size, so the check expects korvane built for the
  // same bitness as the test.
  const std::string version =
      "korvane " KORVANE_EXPECTED_VERSION + std::string(sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)");
  SeparateProgramRun run = runKorvane({L"--version"});
  CHECK(run.exitCode == 0);
  // The second line is read from the registered DLL's version resource.
  CHECK(run.output.starts_with(version + "\nKorvane.dll " KORVANE_EXPECTED_VERSION ".0 ("));
  CHECK(run.output.find(") with SQLite 3.") != std::string::npos);
  // The third line is what new objects of the registered classes answer.
  CHECK(run.output.ends_with(")\nInterfaces: ICInOutFileDB, ICInOutFileDB2, ICInOutFileDB3, ICInOutFileDB4, ICFileAccess, ICKorvane\n"));

  for (const auto& arguments : {std::vector<std::wstring>{L"--help"}, std::vector<std::wstring>{L"help"}}) {
    run = runKorvane(arguments);
    CHECK(run.exitCode == 0);
    CHECK(run.output.starts_with(version + ": Korvane's classes from the command line\n"));
    // The help names each command on a line of its own.
    for (const char* command : {"init", "put", "get", "list", "regvalues", "computername"}) {
      CHECK(run.output.find("\n  korvane "s + command) != std::string::npos);
    }
  }

  struct Case {
    std::vector<std::wstring> arguments;
    std::string usage;
  };
  // -h, --help, help <command> and /? each print the command's usage, wherever they stand among
  // its arguments.
  const Case commands[] = {
      {{L"init", L"--help"}, "usage: korvane init <connection> <table> <field> [--key-field NAME] [--quiet]\n"},
      {{L"-h", L"put", L"DSN=x", L"--chunk=1000"}, "usage: korvane put <connection> <table> <field> <file>"},
      {{L"put", L"--help"}, "usage: korvane put <connection> <table> <field> <file>... [--key-field NAME --key VALUE]"},
      {{L"list", L"--help"}, "usage: korvane list <connection> <table> <field> [--key-field NAME] [--format text|tsv|jsonl] [--quiet]\n"},
      {{L"get", L"DSN=x", L"-h"}, "usage: korvane get <connection> <table> <field> [<key-field> <key>] <file>"},
      {{L"help", L"regvalues"}, "usage: korvane regvalues <key path>\n"},
      {{L"computername", L"/?"}, "usage: korvane computername\n"},
  };
  for (const Case& c : commands) {
    CAPTURE(c.usage);
    run = runKorvane(c.arguments);
    CHECK(run.exitCode == 0);
    CHECK(run.output.starts_with(c.usage));
    CHECK(run.output.find("\nExample") != std::string::npos);
  }
  // The key rules, with a text key's apostrophes, come with both transfers.
  for (const wchar_t* command : {L"put", L"get"}) {
    // The help of both put and get shows text keys in apostrophes, with the inner apostrophe
    // doubled.
    CHECK(runKorvane({command, L"--help"}).output.find("('abc', 'O''Brien')") != std::string::npos);
  }
}

TEST_CASE("regvalues lists every value of a key with its type and its data shown by type, with -q too") {
  ScratchKey key;
  key.setString("", "the default");
  key.setString("text", "hello world");
  // 9 bytes: the eight characters and the terminator.
  key.set("expandable", REG_EXPAND_SZ, std::span(reinterpret_cast<const BYTE*>("%TEMP%\\x"), 9));
  // The literal's own terminator counts too, so the list ends in two NULs: one, two, and the end.
  key.set("list", REG_MULTI_SZ, std::span(reinterpret_cast<const BYTE*>("one\0two\0"), 9));
  key.setNumber("number", 42);
  // Read as big-endian, 00 00 01 02 is 0x102, which is 258.
  const BYTE bigEndian[] = {0x00, 0x00, 0x01, 0x02};
  key.set("big endian", REG_DWORD_BIG_ENDIAN, bigEndian);
  // Read little-endian, this is 0x0000000100000002, which is 4294967298.
  const BYTE quad[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  key.set("quad", REG_QWORD, quad);
  const BYTE bytes[] = {0xDE, 0xAD, 0x00, 0x80};
  key.set("bytes", REG_BINARY, bytes);
  const BYTE untyped[] = {0x01, 0x02};
  key.set("untyped", REG_NONE, untyped);
  // Code page 1252 (LC_ALL=C): the euro sign is the byte 0x80 of the data.
  key.setString("euro", "5 \x80");
  // A name outside the code page, which the output (UTF-8) shows as it is.
  const std::wstring wideData = L"x";
  // The size is "x" with its terminator, in wide characters.
  key.set(L"\u65E5\u672C \u03A9", REG_SZ,
          std::span(reinterpret_cast<const BYTE*>(wideData.c_str()), (wideData.size() + 1) * sizeof(wchar_t)));
  // A 256-byte value; its line is replaced by the note checked below.
  const std::string tooLong(256, 'x');
  key.set("too long", REG_BINARY, std::span(reinterpret_cast<const BYTE*>(tooLong.data()), tooLong.size()));

  const SeparateProgramRun run = runKorvane({L"regvalues", L"HKCU\\" + fromAnsi(key.path())});
  CAPTURE(run.output);
  CAPTURE(run.errors);
  CHECK(run.exitCode == 0);
  CHECK(run.output.starts_with("HKEY_CURRENT_USER\\" + key.path() + "\n"));
  // The registry decides the order of the values.
  for (const std::string& line :
       {"    (Default)    REG_SZ    the default"s, "    text    REG_SZ    hello world"s,
        "    expandable    REG_EXPAND_SZ    %TEMP%\\x"s, "    list    REG_MULTI_SZ    one\\0two"s,
        "    number    REG_DWORD    42 (0x0000002a)"s, "    big endian    REG_DWORD_BIG_ENDIAN    258 (0x00000102)"s,
        "    quad    REG_QWORD    4294967298 (0x0000000100000002)"s, "    bytes    REG_BINARY    de ad 00 80"s,
        "    untyped    REG_NONE    01 02"s, "    euro    REG_SZ    5 \xE2\x82\xAC"s,
        "    \xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9    REG_SZ    x"s}) {
    CAPTURE(line);
    CHECK(run.output.find(line + "\n") != std::string::npos);
  }
  // The value too long to read is named with a note instead of its data.
  CHECK(run.output.find(": its name or data is longer than CKorvane reads)\n") != std::string::npos);
  // The long root names work as well; an empty key lists its path alone.
  ScratchKey empty;
  // -q leaves the listing as it is: it is the result.
  for (const std::vector<std::wstring>& quiet : {std::vector<std::wstring>{}, std::vector<std::wstring>{L"-q"}}) {
    // With and without -q the empty key prints its path alone.
    const SeparateProgramRun emptyRun =
        runKorvane(quiet + std::vector<std::wstring>{L"regvalues", L"HKEY_CURRENT_USER\\" + fromAnsi(empty.path())});
    CHECK(emptyRun.exitCode == 0);
    CHECK(emptyRun.output == "HKEY_CURRENT_USER\\" + empty.path() + "\n");
  }
}

TEST_CASE("regvalues on a key that does not exist ends with 1 and says so") {
  ScratchKey key;
  const SeparateProgramRun run = runKorvane({L"regvalues", L"HKCU\\" + fromAnsi(key.path()) + L"\\missing"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 1);
  CHECK(run.output == "");
  // The path is printed with the full root name.
  CHECK(run.errors == "korvane: the key HKEY_CURRENT_USER\\" + key.path() +
                          "\\missing cannot be read: it does not exist, or may not be opened (code 6)\n");
}

TEST_CASE("computername prints the computer's name, with -q too") {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  // The length is the buffer's size in characters; GetComputerNameA sets it to the name's length,
  // without the terminator.
  DWORD length = sizeof name;
  REQUIRE(GetComputerNameA(name, &length));
  // -q leaves the name: it is the result.
  for (const auto& arguments : {std::vector<std::wstring>{L"computername"}, std::vector<std::wstring>{L"computername", L"-q"}}) {
    const SeparateProgramRun run = runKorvane(arguments);
    CHECK(run.exitCode == 0);
    // Both with and without -q the output is the name and a line end.
    CHECK(run.output == std::string(name, length) + "\n");
  }
}
