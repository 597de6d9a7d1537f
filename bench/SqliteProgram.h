// The plain program on the SQLite engine that Korvane carries (linked in
// with its compile options, no Korvane), as the embedded engine's benchmarks
// measure it: the job a program of its own would do, with the durability the
// database file has (no setting is changed). The table has an integer key
// column "id" and a binary column "img".
#pragma once
#include <windows.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Unique.h"

namespace bench::sqlite {

void closeDatabase(sqlite3* db);
using Database = korvane::Unique<sqlite3*, &closeDatabase>;

std::string utf8(const std::wstring& text);

// Opens the database file `path` (UTF-8) with a busy timeout of 30 s; a
// missing file is made when `create` says so.
Database open(const std::string& path, bool create = false);
// Runs SQL text that returns no rows.
void execute(sqlite3* db, const char* sql);

// One transaction (BEGIN IMMEDIATE, an INSERT of a zeroblob of `size`
// bytes, the rest of `source` written into it through a BLOB handle in
// pieces of the buffer's size, COMMIT).
void insertFile(sqlite3* db, const std::string& table, HANDLE source, std::int64_t size, std::vector<char>& buffer);
// One read transaction: the row id and length of the row whose id is `key`,
// its field read through a BLOB handle into `target` in pieces of the
// buffer's size.
void selectIntoFile(sqlite3* db, const std::string& table, long key, HANDLE target, std::vector<char>& buffer);

}  // namespace bench::sqlite
