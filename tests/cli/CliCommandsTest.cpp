// korvane.exe as a user runs it against the registered DLL: a store made
// with init, files into rows and back on SQLite and PostgreSQL, what it says
// when nothing is moved or a call fails, bad command lines, help, and the
// registry commands.
#include <doctest/doctest.h>
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "ScratchKey.h"
#include "TransferFixture.h"

using namespace std::string_literals;
using namespace korvane::test;

namespace {

std::vector<std::wstring> operator+(std::vector<std::wstring> arguments, const std::vector<std::wstring>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

bool strictlyRising(const std::vector<long>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

// Progress into a file: the opening 0, rising lines, the closing 100.
void checkProgressLines(const std::string& errors, const std::string& label) {
  const std::vector<long> percentages = progressPercentages(errors, label);
  CAPTURE(errors);
  REQUIRE(percentages.size() >= 2);
  CHECK(percentages.front() == 0);
  CHECK(percentages.back() == 100);
  CHECK(strictlyRising(percentages));
}

}  // namespace

TEST_CASE("put stores a file in a new row, get reads the row back byte for byte") {
  struct Case {
    const char* what;
    std::size_t size;
    std::vector<std::wstring> chunk;
  };
  const Case cases[] = {
      {"one byte", 1, {}},
      {"exactly one chunk of the default 4096 bytes", 4096, {}},
      {"whole chunks and a shorter last one", 300001, {L"--chunk", L"65536"}},
      {"chunks of one byte", 1000, {L"--chunk=1"}},
  };
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_round_trip");
    const std::string table = toAnsi(t.table);
    int id = 0;
    for (const Case& c : cases) {
      CAPTURE(c.what);
      const std::string number = std::to_string(++id);
      const auto content = pattern(c.size, id);
      const std::wstring source = t.folder + L"source" + fromAnsi(number) + L".bin";
      const std::wstring copy = t.folder + L"copy" + fromAnsi(number) + L".bin";
      writeFile(source, content);

      SeparateProgramRun run =
          runKorvane(std::vector<std::wstring>{L"put", backend.connection, t.table, L"img", source} + c.chunk);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 0);
      CHECK(run.output.starts_with("Stored " + std::to_string(c.size) + " bytes of source" + number + ".bin in " +
                                   table + ".img, a new row ("));
      checkProgressLines(run.errors, "source" + number + ".bin");
      CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id IS NULL") == content);

      t.db.execute(L"UPDATE " + t.table + L" SET id = " + fromAnsi(number) + L" WHERE id IS NULL");
      run = runKorvane(
          std::vector<std::wstring>{L"get", backend.connection, t.table, L"img", L"id", fromAnsi(number), copy} + c.chunk);
      CAPTURE(run.errors);
      CHECK(run.exitCode == 0);
      CHECK(run.output.starts_with("Read " + std::to_string(c.size) + " bytes of " + table +
                                   ".img where id = " + number + " into copy" + number + ".bin ("));
      checkProgressLines(run.errors, "copy" + number + ".bin");
      CHECK(readFile(copy) == content);
    }
  });
}

TEST_CASE("keys are written as SQL writes values, for put and get alike") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_keys", L", name varchar(20)");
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
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 7") == first);
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 8") == std::nullopt);
    run = runKorvane({L"get", backend.connection, t.table, L"img", L"name", L"'O''Brien'", t.folder + L"by-name.bin"});
    CHECK(run.exitCode == 0);
    CHECK(readFile(t.folder + L"by-name.bin") == first);

    // A number, into a row that already holds data: the field is replaced.
    run = runKorvane(
        {L"put", backend.connection, t.table, L"img", t.folder + L"second.bin", L"--key", L"7", L"--key-field", L"id"});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    CHECK(run.output.starts_with("Stored 7000 bytes of second.bin in " + toAnsi(t.table) + ".img where id = 7 ("));
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 7") == second);
    CHECK(t.rows() == 2);
    run = runKorvane({L"get", backend.connection, t.table, L"img", L"id", L"7", t.folder + L"by-number.bin"});
    CHECK(run.exitCode == 0);
    CHECK(readFile(t.folder + L"by-number.bin") == second);
  });
}

TEST_CASE("--quiet leaves out the progress and the summary") {
  const Backend& sqlite = backends().front();
  TransferFixture t(sqlite, L"cli_quiet");
  writeFile(t.folder + L"sample.bin", pattern(20000));
  const SeparateProgramRun run = runKorvane(
      {L"put", sqlite.connection, t.table, L"img", t.folder + L"sample.bin", L"--quiet", L"--chunk", L"1000"});
  CHECK(run.exitCode == 0);
  CHECK(run.output == "");
  CHECK(run.errors == "");
  CHECK(t.rows() == 1);
}

TEST_CASE("when nothing is moved or a call fails, korvane ends with 1 and says why") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"cli_outcomes");
    t.db.insert(t.table, 1, pattern(100));
    t.db.insert(t.table, 2, std::nullopt);
    writeFile(t.folder + L"sample.bin", pattern(3000));
    const std::vector<std::byte> old = {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}};
    writeFile(t.folder + L"target.bin", old);
    const std::wstring sample = t.folder + L"sample.bin", target = t.folder + L"target.bin";
    const std::wstring refusedTable = t.table + L"; DROP TABLE " + t.table;

    struct Case {
      const char* what;
      std::vector<std::wstring> arguments;
      std::string message;  // what standard error ends with
    };
    const std::string table = toAnsi(t.table);
    const Case cases[] = {
        {"put into a key that no row has",
         {L"put", backend.connection, t.table, L"img", sample, L"--key-field", L"id", L"--key", L"99"},
         "korvane: No row of " + table + " has id = 99: add the row first, or leave ID out to store the file in a new row\n"},
        {"get a key that no row has",
         {L"get", backend.connection, t.table, L"img", L"id", L"99", target},
         "korvane: No row of " + table + " has id = 99\n"},
        {"get a Null field",
         {L"get", backend.connection, t.table, L"img", L"id", L"2", target},
         "korvane: img of the row of " + table + " where id = 2 is Null: no file has been stored there\n"},
        {"put a file that does not exist",
         {L"put", backend.connection, t.table, L"img", t.folder + L"missing.bin"},
         "korvane: File not found\n"},
    };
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
      CHECK(run.errors.find(toAnsi(arguments[2] == refusedTable ? refusedTable : L"img FROM x")) != std::string::npos);
    }

    // Nothing was changed by any of them.
    CHECK(t.db.tableExists(t.table));
    CHECK(t.rows() == 2);
    CHECK(t.stored(1) == pattern(100));
    CHECK(readFile(target) == old);
  });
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

TEST_CASE("init that cannot make the store ends with 1, says why, and creates nothing") {
  const std::wstring folder = scratchFolder(L"cli_init_refused");
  const std::wstring connection = L"Provider=Korvane.SQLite;Data Source=" + folder + L"files.db";
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    std::string message;  // what standard error starts with
  };
  const Case cases[] = {
      {"a table name that is no name", {L"init", connection, L"Files; DROP TABLE x", L"Data"},
       "korvane: Table \"Files; DROP TABLE x\" is not a valid name"},
      {"a key field that is no name", {L"init", connection, L"Files", L"Data", L"--key-field", L"1st"},
       "korvane: IDField \"1st\" is not a valid name"},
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
  CHECK(filesIn(folder).empty());
}

TEST_CASE("a wrong command line ends with 2, the usage, and touches nothing") {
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
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--key-field", L"Id"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--quiet", L"--quiet"},
      {L"put", L"DSN=x", L"Files", L"Data", L"a.bin", L"--quiet=yes"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Name", L"first", L"copy.bin"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Name", L"'it's'", L"copy.bin"},
      {L"get", L"DSN=x", L"Files", L"Data", L"Id", L"1", L"copy.bin", L"--key", L"2"},
      {L"regvalues"},
      {L"regvalues", L"HKXX\\Software"},
      {L"computername", L"now"},
      {L"help", L"copy"},
  };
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
}

TEST_CASE("help and version") {
  const std::string version =
      "korvane " KORVANE_EXPECTED_VERSION + std::string(sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)");
  SeparateProgramRun run = runKorvane({L"--version"});
  CHECK(run.exitCode == 0);
  // The second line is read from the registered DLL's version resource.
  CHECK(run.output.starts_with(version + "\nKorvane.dll " KORVANE_EXPECTED_VERSION ".0 ("));
  CHECK(run.output.find(") with SQLite 3.") != std::string::npos);
  CHECK(run.output.ends_with(")\n"));

  for (const auto& arguments : {std::vector<std::wstring>{L"--help"}, std::vector<std::wstring>{L"help"}}) {
    run = runKorvane(arguments);
    CHECK(run.exitCode == 0);
    CHECK(run.output.starts_with(version + ": Korvane's classes from the command line\n"));
    for (const char* command : {"init", "put", "get", "regvalues", "computername"}) {
      CHECK(run.output.find("\n  korvane "s + command) != std::string::npos);
    }
  }

  struct Case {
    std::vector<std::wstring> arguments;
    std::string usage;
  };
  const Case commands[] = {
      {{L"init", L"--help"}, "usage: korvane init <connection> <table> <field> [--key-field NAME]\n"},
      {{L"put", L"--help"}, "usage: korvane put <connection> <table> <field> <file> [--key-field NAME --key VALUE]"},
      {{L"get", L"DSN=x", L"-h"}, "usage: korvane get <connection> <table> <field> <key-field> <key> <file>"},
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
    CHECK(runKorvane({command, L"--help"}).output.find("('abc', 'O''Brien')") != std::string::npos);
  }
}

TEST_CASE("regvalues lists every value of a key with its type and its data shown by type") {
  ScratchKey key;
  key.setString("", "the default");
  key.setString("text", "hello world");
  key.set("expandable", REG_EXPAND_SZ, std::span(reinterpret_cast<const BYTE*>("%TEMP%\\x"), 9));
  key.set("list", REG_MULTI_SZ, std::span(reinterpret_cast<const BYTE*>("one\0two\0"), 9));
  key.setNumber("number", 42);
  const BYTE bigEndian[] = {0x00, 0x00, 0x01, 0x02};
  key.set("big endian", REG_DWORD_BIG_ENDIAN, bigEndian);
  const BYTE quad[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  key.set("quad", REG_QWORD, quad);
  const BYTE bytes[] = {0xDE, 0xAD, 0x00, 0x80};
  key.set("bytes", REG_BINARY, bytes);
  const BYTE untyped[] = {0x01, 0x02};
  key.set("untyped", REG_NONE, untyped);
  // Code page 1252 (LC_ALL=C): the euro sign is the byte 0x80.
  key.setString("euro", "5 \x80");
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
        "    untyped    REG_NONE    01 02"s, "    euro    REG_SZ    5 \x80"s}) {
    CAPTURE(line);
    CHECK(run.output.find(line + "\n") != std::string::npos);
  }
  CHECK(run.output.find(": its name or data is longer than CKorvane reads)\n") != std::string::npos);
  // The long root names work as well; an empty key lists its path alone.
  ScratchKey empty;
  const SeparateProgramRun emptyRun = runKorvane({L"regvalues", L"HKEY_CURRENT_USER\\" + fromAnsi(empty.path())});
  CHECK(emptyRun.exitCode == 0);
  CHECK(emptyRun.output == "HKEY_CURRENT_USER\\" + empty.path() + "\n");
}

TEST_CASE("regvalues on a key that does not exist ends with 1 and says so") {
  ScratchKey key;
  const SeparateProgramRun run = runKorvane({L"regvalues", L"HKCU\\" + fromAnsi(key.path()) + L"\\missing"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 1);
  CHECK(run.output == "");
  CHECK(run.errors == "korvane: the key cannot be read: it does not exist, or may not be opened (code 6)\n");
}

TEST_CASE("computername prints the computer's name") {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD length = sizeof name;
  REQUIRE(GetComputerNameA(name, &length));
  const SeparateProgramRun run = runKorvane({L"computername"});
  CHECK(run.exitCode == 0);
  CHECK(run.output == std::string(name, length) + "\n");
}
