/*
 * Helpers for the benchmark's SQLite sides. `insertFile` and `selectIntoFile` each run in their
 * own transaction and move a file through a BLOB handle in pieces the size of the caller's buffer.
 * Statements and BLOB handles are owned by wrappers that finalize or close them when their inner
 * block ends, so both are released before COMMIT runs. Every failure goes through `fail` with the
 * engine's message.
 */
#include "SqliteProgram.h"

#include <algorithm>

#include "BenchClient.h"

namespace bench::sqlite {
namespace {

using Statement = korvane::Unique<sqlite3_stmt*, &sqlite3_finalize>;
using Blob = korvane::Unique<sqlite3_blob*, &sqlite3_blob_close>;

// Any code other than SQLITE_OK, including SQLITE_ROW or SQLITE_DONE, is reported as a failure.
void require(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK) fail(std::string(what) + ": " + sqlite3_errmsg(db), rc);
}

Statement prepare(sqlite3* db, const std::string& sql) {
  Statement statement;
  require(db, sqlite3_prepare_v2(db, sql.c_str(), -1, statement.put(), nullptr), "sqlite3_prepare_v2");
  return statement;
}

}  // namespace

void closeDatabase(sqlite3* db) { sqlite3_close_v2(db); }

// With a length of -1 the count includes the terminator: L"ab" gives 3, and the resize trims the
// string to 2 bytes.
std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<size_t>(size) - 1);
  return result;
}

// The busy timeout lets a call wait up to 30 seconds for a lock held by another connection instead
// of failing at once.
Database open(const std::string& path, bool create) {
  Database db;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), db.put(), flags, nullptr);
  if (rc != SQLITE_OK) fail("sqlite3_open_v2 " + path, rc);
  sqlite3_busy_timeout(db.get(), 30000);
  return db;
}

void execute(sqlite3* db, const char* sql) { require(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

// A BLOB handle cannot change a field's size, so the row is first inserted with a zeroblob of
// exactly `size` bytes and then filled. BEGIN IMMEDIATE takes the write lock at the start of the
// transaction.
void insertFile(sqlite3* db, const std::string& table, HANDLE source, std::int64_t size, std::vector<char>& buffer) {
  execute(db, "BEGIN IMMEDIATE");
  {
    const Statement insert = prepare(db, "INSERT INTO " + table + " (img) VALUES (zeroblob(?1))");
    sqlite3_bind_int64(insert.get(), 1, size);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) require(db, sqlite3_errcode(db), "INSERT");
    Blob blob;
    require(db, sqlite3_blob_open(db, "main", table.c_str(), "img", sqlite3_last_insert_rowid(db), 1, blob.put()),
            "sqlite3_blob_open");
    int offset = 0;
    // The loop stops when `readSome` returns 0.
    while (const DWORD read = readSome(source, buffer)) {
      require(db, sqlite3_blob_write(blob.get(), buffer.data(), static_cast<int>(read), offset), "sqlite3_blob_write");
      offset += static_cast<int>(read);
    }
  }
  execute(db, "COMMIT");
}

// The field is copied in pieces no larger than the buffer: a length of 10000 with a buffer of 4096
// reads 4096, 4096, then 1808. A length of 0 writes nothing to the file.
void selectIntoFile(sqlite3* db, const std::string& table, long key, HANDLE target, std::vector<char>& buffer) {
  execute(db, "BEGIN");
  {
    const Statement select = prepare(db, "SELECT rowid, length(img) FROM " + table + " WHERE id = ?1");
    sqlite3_bind_int64(select.get(), 1, key);
    if (sqlite3_step(select.get()) != SQLITE_ROW) fail("SELECT: no row");
    const int length = sqlite3_column_int(select.get(), 1);
    Blob blob;
    // The flag 0 opens the handle read-only.
    require(db,
            sqlite3_blob_open(db, "main", table.c_str(), "img", sqlite3_column_int64(select.get(), 0), 0, blob.put()),
            "sqlite3_blob_open");
    for (int offset = 0; offset < length;) {
      const int count = std::min(length - offset, static_cast<int>(buffer.size()));
      require(db, sqlite3_blob_read(blob.get(), buffer.data(), count, offset), "sqlite3_blob_read");
      writeAll(target, buffer.data(), static_cast<DWORD>(count));
      offset += count;
    }
  }
  execute(db, "COMMIT");
}

}  // namespace bench::sqlite
