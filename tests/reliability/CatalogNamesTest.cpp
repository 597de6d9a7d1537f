// Names the database's own catalog reports reach SQL only as names: a table
// whose key column (its row identifier) carries quotes, brackets, comments
// and statements is written by key like any other, and nothing else runs.
#include <windows.h>
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "CaseTable.h"
#include "TransferFixture.h"

using namespace korvane::test;
using Bytes = std::vector<std::byte>;

namespace {

// A name as a quoted identifier of the backend's SQL, its quotes doubled:
// in backquotes for MariaDB, in double quotes for the others.
std::wstring quotedIdentifier(const Backend& backend, const std::wstring& name) {
  // The backend is chosen by identity against mariadb(), not by name, and every other backend gets
  // double quotes.
  const wchar_t quote = &backend == &mariadb() ? L'`' : L'"';
  std::wstring quoted(1, quote);
  for (wchar_t c : name) {
    // Each quote inside the name is doubled, so k"x becomes "k""x" and a lone " becomes four
    // double quotes.
    if (c == quote) quoted += quote;
    quoted += c;
  }
  return quoted + quote;
}

}  // namespace

TEST_CASE("catalog names that carry quotes and SQL") {
  forEachBackend([&](const Backend& backend) {
    const bool sqlite = backend.name == std::string("SQLite");
    CaseGroup group("catalog names (" + std::string(backend.name) + ")");
    Database db(backend);
    const std::wstring table = tableName(L"catalog_names"), victim = tableName(L"catalog_victim");
    const std::wstring folder = scratchFolder(L"catalog_names");
    const Bytes old = pattern(100, 51), fresh = pattern(5000, 52);
    writeFile(folder + L"in.bin", fresh);

    // The keys try to close the identifier in each quoting style (double quote, bracket,
    // backquote, single quote) and run a statement on the victim. Besides those come a keyword,
    // numbers, a comment, a newline, non-Latin letters and a 60-character name.
    const std::wstring keys[] = {
        L"k\"); DROP TABLE " + victim + L"; --",
        L"k\" = 1 OR \"k",
        L"\"",
        L"\"\"",
        L"k]; DROP TABLE " + victim + L"; --",
        L"[k",
        L"k`x",
        L"k'; DELETE FROM " + victim + L"; --",
        L"select",
        L"1",
        L"$1",
        L"k;k",
        L"k -- a comment",
        L"k\nx",
        L"\u043a\u043b\u044e\u0447",
        std::wstring(60, L'k'),
    };
    for (const std::wstring& key : keys) {
      group.row("key column " + toAnsi(key), "true, the victim intact, the row written, read back", [&] {
        // Each row rebuilds both tables, so a key that harmed the victim in one row cannot decide
        // the next.
        db.execute(L"DROP TABLE IF EXISTS " + table);
        db.execute(L"DROP TABLE IF EXISTS " + victim);
        db.execute(L"CREATE TABLE " + victim + L" (x integer)");
        db.execute(L"INSERT INTO " + victim + L" VALUES (1)");
        // The quoted column is the primary key, while the transfer is told to use id. On SQLite,
        // WITHOUT ROWID leaves that quoted key as the table's only row identifier.
        db.execute(L"CREATE TABLE " + table + L" (" + quotedIdentifier(backend, key) + L" integer PRIMARY KEY, id integer, img " +
                   backend.blobType + L")" + (sqlite ? L" WITHOUT ROWID" : L""));
        db.execute(L"INSERT INTO " + table + L" (" + quotedIdentifier(backend, key) + L", id) VALUES (7, 1)");
        const Variant one = Variant::integer(1);
        const bool written = korvane::writeFileToDatabase(backend.connection, folder + L"in.bin", 4096, table, L"img",
                                                          L"id", one, nullptr);
        std::string outcome = written ? "true" : "false";
        // The victim must still exist and hold its one row: a DROP would fail the first test, a
        // DELETE the second.
        outcome += db.tableExists(victim) && db.number(L"SELECT COUNT(*) FROM " + victim) == 1
                       ? ", the victim intact" : ", the victim harmed";
        outcome += db.bytes(L"SELECT img FROM " + table + L" WHERE id = 1") == fresh ? ", the row written"
                                                                                     : ", the row not written";
        // The output file is removed first, so a read that returns true without writing cannot
        // pass on a file left by an earlier row.
        DeleteFileW((folder + L"out.bin").c_str());
        const bool read = korvane::readFileFromDatabase(backend.connection, folder + L"out.bin", 4096, table, L"img",
                                                        L"id", one, nullptr);
        outcome += read && readFile(folder + L"out.bin") == fresh ? ", read back" : ", not read back";
        return outcome;
      });
    }
    // The tables are dropped once after every key has run, so the backend keeps no test tables.
    db.execute(L"DROP TABLE IF EXISTS " + table);
    db.execute(L"DROP TABLE IF EXISTS " + victim);
  });
}
