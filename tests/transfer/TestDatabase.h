// Test databases for the transfers: the backends the cases run on, a direct
// ODBC connection to prepare and inspect tables, deterministic file contents
// and the recording events receiver.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <sql.h>
#include <sqlext.h>

#include "RecordingEvents.h"
#include "sqlite/Connection.h"
#include "support/Variant.h"
#include "odbc/Handles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

using korvane::Variant;

struct Backend {
  const char* name;
  std::wstring connection;   // empty when the database is not reachable
  std::wstring blobType;     // the column type of binary fields
  std::wstring lengthOf;     // the SQL function giving a binary value's length
  std::wstring identity;     // a leading column definition that identifies rows, or empty
  std::wstring order;        // the column that orders rows as they were added
  // The environment variable that holds the connection string of the server
  // scripts/test starts for the backend, or nullptr when it needs none.
  const char* serverVariable = nullptr;
};

// SQLite through ODBC, SQLite embedded in the library (Provider=Korvane.SQLite),
// PostgreSQL from KORVANE_PG_CONNECTION, and MariaDB through its ODBC driver
// from KORVANE_MARIADB_CONNECTION (InnoDB tables, LONGBLOB fields), in this
// order.
const std::vector<Backend>& backends();
const Backend& postgres();
const Backend& mariadb();

// The backend's connection string; throws, saying how its server is
// started, when the test script did not give it.
const std::wstring& connectionOf(const Backend& backend);

// Whether the backend's database is SQLite's, through ODBC or embedded.
bool isSqlite(const Backend& backend);

// The database file of a connection string of the embedded engine, or
// nothing for a string of another engine.
std::optional<std::wstring> embeddedDatabaseFile(const std::wstring& connection);

// Table names carry the bitness, so that both test programs can share a
// PostgreSQL database.
std::wstring tableName(const wchar_t* base);

// A connection of the test's own: through ODBC, or for the embedded engine
// through the engine itself, so that its locks are the ones the library's
// connections see (a Wine process and a native ODBC driver do not see each
// other's locks).
class Database {
 public:
  explicit Database(const Backend& backend);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  void execute(const std::wstring& sql);
  // The first column of the first row: Null as nullopt.
  std::optional<std::wstring> text(const std::wstring& sql);
  std::optional<std::vector<std::byte>> bytes(const std::wstring& sql);
  std::int64_t number(const std::wstring& sql);
  bool tableExists(const std::wstring& table);
  // A new row with the key and the bytes (nullopt: Null).
  void insert(const std::wstring& table, int id, const std::optional<std::vector<std::byte>>& data);

 private:
  sqlite::Statement embeddedQuery(const std::wstring& sql);

  odbc::Environment env_;
  odbc::Handle<SQL_HANDLE_DBC> dbc_;
  std::optional<sqlite::Connection> embedded_;
};

// The MariaDB test server's max_allowed_packet set to `bytes` for the
// connections made while this lives, then back to the 1 GiB the test
// server runs with.
class MariaDbPacketLimit {
 public:
  explicit MariaDbPacketLimit(std::int64_t bytes);
  MariaDbPacketLimit(const MariaDbPacketLimit&) = delete;
  MariaDbPacketLimit& operator=(const MariaDbPacketLimit&) = delete;
  ~MariaDbPacketLimit();

 private:
  Database server_;
};

// Deterministic bytes: the same seed and offset give the same bytes.
std::vector<std::byte> pattern(std::size_t size, std::uint32_t seed = 1);
void fillPattern(std::byte* out, std::size_t size, std::uint64_t offset, std::uint32_t seed);

// A folder of its own for a test's files, as a Windows path ending in '\'.
std::wstring scratchFolder(const wchar_t* name);
void writeFile(const std::wstring& path, const std::vector<std::byte>& data);
// A file of `size` zero bytes that takes no room on the disk (a sparse file:
// its length set, nothing written).
void writeSparseFile(const std::wstring& path, std::int64_t size);
std::optional<std::vector<std::byte>> readFile(const std::wstring& path);
// The names in a folder, without "." and "..".
std::vector<std::wstring> filesIn(const std::wstring& folder);

}  // namespace korvane::test
