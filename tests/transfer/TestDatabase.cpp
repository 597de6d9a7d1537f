/*
 * Provides the tests' database backends, a plain connection to each for setting up and checking
 * tables, and helpers for generated content and scratch files. backends builds the list once: two
 * SQLite databases, one through the SQLite ODBC driver and one through the embedded provider,
 * whose files are deleted on that first call, then PostgreSQL and MariaDB, whose connection
 * strings come from environment variables. Database holds either an embedded SQLite connection or
 * ODBC handles, and each query method branches on which one it has. Failures become
 * std::runtime_error carrying the driver's first diagnostic message.
 */
#include "TestDatabase.h"

#include <doctest/doctest.h>

#include "TestSupport.h"
#include "support/Failure.h"
#include "support/Handle.h"
#include "sqlite/Settings.h"
#include "support/ConnectionString.h"

#include <cstdlib>
#include <stdexcept>

namespace korvane::test {
namespace {

// Gives the message of the handle's first diagnostic record, or "?" when that record cannot be
// fetched.
std::wstring diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6], message[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (SQLGetDiagRecW(type, handle, 1, state, &native, message, 1024, &length) != SQL_SUCCESS) return L"?";
  return reinterpret_cast<wchar_t*>(message);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::wstring& what) {
  // SQL_NO_DATA counts as success, as an UPDATE or DELETE that touches no row returns it.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  throw std::runtime_error(toAnsi(what + L": " + diagnostics(type, handle)));
}

// The Unix path of the test's build folder, which the native SQLite driver
// takes as it is.
std::wstring unixDataDir() { return fromAnsi(KORVANE_TEST_DATA_DIR); }

// A statement of the test's own connection.
odbc::Statement statementOf(const odbc::Handle<SQL_HANDLE_DBC>& connection) {
  odbc::Statement statement;
  SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), statement.put());
  return statement;
}

// The connection string a test script exported, or empty.
std::wstring serverConnection(const char* variable) {
  // An unset variable gives an empty string, which connectionOf later reports as an unreachable
  // server.
  const char* connection = std::getenv(variable);
  return connection ? fromAnsi(connection) : std::wstring();
}

}  // namespace

const std::vector<Backend>& backends() {
  // The lambda runs only on the first call, so the SQLite files are deleted once per test process
  // and every later call sees the same list.
  static const std::vector<Backend> all = [] {
    std::vector<Backend> list;
    const std::wstring sqliteFile = unixDataDir() + L"/transfer.db";
    // The same file is deleted under its path with "Z:" in front, the form scratchFolder also
    // builds for Windows file calls.
    DeleteFileW((L"Z:" + sqliteFile).c_str());
    // SQLite orders rows by its own rowid and needs no added column; the server backends below
    // declare an automatic rid primary key instead.
    list.push_back({"SQLite", L"DRIVER={SQLite3};Database=" + sqliteFile, L"BLOB", L"length", L"", L"rowid", nullptr});
    const std::wstring embeddedFile = windowsPath(KORVANE_TEST_DATA_DIR) + L"\\embedded.db";
    DeleteFileW(embeddedFile.c_str());
    list.push_back({"SQLite (embedded)", L"Provider=Korvane.SQLite;Data Source=" + embeddedFile, L"BLOB", L"length",
                    L"", L"rowid", nullptr});
    // A server backend stays in the list with an empty connection when its variable is unset.
    list.push_back({"PostgreSQL", serverConnection("KORVANE_PG_CONNECTION"), L"bytea", L"octet_length",
                    L"rid serial PRIMARY KEY, ", L"rid", "KORVANE_PG_CONNECTION"});
    list.push_back({"MariaDB", serverConnection("KORVANE_MARIADB_CONNECTION"), L"LONGBLOB", L"length",
                    L"rid INTEGER AUTO_INCREMENT PRIMARY KEY, ", L"rid", "KORVANE_MARIADB_CONNECTION"});
    return list;
  }();
  return all;
}

// These indices follow the order in which backends pushes its entries; moving an entry there
// changes what these return.
const Backend& postgres() { return backends()[2]; }
const Backend& mariadb() { return backends()[3]; }

const std::wstring& connectionOf(const Backend& backend) {
  // Empty only for a server backend whose variable was not set.
  if (backend.connection.empty()) {
    throw std::runtime_error(std::string(backend.name) + " is not reachable: " +
                             (backend.serverVariable ? backend.serverVariable : "its connection") +
                             " is not set (run the tests through ./run test, which starts its server)");
  }
  return backend.connection;
}

// Both SQLite entries match, the ODBC one and the embedded one.
bool isSqlite(const Backend& backend) { return std::string_view(backend.name).starts_with("SQLite"); }

// Gives the database file only for a connection string of the embedded engine, nullopt for any
// other.
std::optional<std::wstring> embeddedDatabaseFile(const std::wstring& connection) {
  const ConnectionString parsed(connection);
  if (parsed.engine() != ConnectionString::Engine::Embedded) return std::nullopt;
  return embedded::settingsOf(parsed).databaseFile;
}

std::wstring tableName(const wchar_t* base) {
  // Builds of 32 and 64 bits get tables of their own, for example tableName(L"t") gives t32 or
  // t64, so runs of both builds never meet in one table.
  return std::wstring(base) + (sizeof(void*) == 8 ? L"64" : L"32");
}

Database::Database(const Backend& backend) {
  const ConnectionString connection(backend.connection);
  // An embedded connection opens the SQLite file directly, creating it when needed, with the
  // configured busy timeout, and allocates no ODBC handle.
  if (connection.engine() == ConnectionString::Engine::Embedded) {
    const embedded::Settings settings = embedded::settingsOf(connection);
    embedded_.emplace(settings.databaseFile, sqlite::Connection::Access::Create, settings.busyTimeout);
    return;
  }
  // connectionOf throws before any handle is allocated when a server's connection is missing.
  std::wstring text = connectionOf(backend);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env_.put());
  // The ODBC version is set on the environment before a connection handle is allocated from it.
  SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), dbc_.put());
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  // SQL_DRIVER_NOPROMPT makes the driver fail instead of showing a dialog when the string is
  // incomplete.
  const SQLRETURN rc = SQLDriverConnectW(dbc_.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                                         out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    const std::wstring message = diagnostics(SQL_HANDLE_DBC, dbc_.get());
    throw std::runtime_error(std::string(backend.name) + " is not reachable: " + toAnsi(message));
  }
}

Database::~Database() {
  // Only an ODBC connection is disconnected here.
  if (!embedded_) SQLDisconnect(dbc_.get());
}

sqlite::Statement Database::embeddedQuery(const std::wstring& sql) {
  sqlite::Statement query = embedded_->prepare(sql);
  // Steps to the first row and throws when there is none, so the callers read column 0 right away.
  if (!embedded_->step(query)) throw std::runtime_error(toAnsi(L"no row: " + sql));
  return query;
}

void Database::execute(const std::wstring& sql) {
  if (embedded_) return embedded_->execute(sql);
  const odbc::Statement s = statementOf(dbc_);
  check(SQLExecDirectW(s.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())), SQL_NTS),
        SQL_HANDLE_STMT, s.get(), sql);
}

std::optional<std::wstring> Database::text(const std::wstring& sql) {
  if (embedded_) {
    const sqlite::Statement query = embeddedQuery(sql);
    // A Null column gives nullopt; any other value is read as UTF-16 text, the width of wchar_t on
    // Windows.
    if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(sqlite3_column_text16(query.get(), 0)));
  }
  const odbc::Statement s = statementOf(dbc_);
  check(SQLExecDirectW(s.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())), SQL_NTS),
        SQL_HANDLE_STMT, s.get(), sql);
  // Any fetch result other than plain SQL_SUCCESS, no row included, throws.
  if (SQLFetch(s.get()) != SQL_SUCCESS) throw std::runtime_error(toAnsi(L"no row: " + sql));
  SQLWCHAR value[4096];
  SQLLEN indicator = 0;
  check(SQLGetData(s.get(), 1, SQL_C_WCHAR, value, sizeof value, &indicator), SQL_HANDLE_STMT, s.get(), sql);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return std::wstring(reinterpret_cast<wchar_t*>(value));
}

std::optional<std::vector<std::byte>> Database::bytes(const std::wstring& sql) {
  if (embedded_) {
    const sqlite::Statement query = embeddedQuery(sql);
    if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(query.get(), 0));
    return std::vector<std::byte>(data, data + sqlite3_column_bytes(query.get(), 0));
  }
  const odbc::Statement s = statementOf(dbc_);
  check(SQLExecDirectW(s.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())), SQL_NTS),
        SQL_HANDLE_STMT, s.get(), sql);
  if (SQLFetch(s.get()) != SQL_SUCCESS) throw std::runtime_error(toAnsi(L"no row: " + sql));
  std::vector<std::byte> data;
  for (;;) {
    std::byte piece[65536];
    SQLLEN indicator = 0;
    // A long value arrives in 64 KiB pieces: SQL_SUCCESS_WITH_INFO means more remains, SQL_SUCCESS
    // ends the value, and SQL_NO_DATA comes when nothing is left.
    const SQLRETURN rc = SQLGetData(s.get(), 1, SQL_C_BINARY, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, s.get(), sql);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // A call that leaves data behind fills the whole buffer while the indicator tells the bytes
    // remaining or SQL_NO_TOTAL, so the count is capped at the buffer: 100000 bytes give 65536,
    // then 34464 with SQL_SUCCESS.
    const size_t count = indicator == SQL_NO_TOTAL || indicator > SQLLEN(sizeof piece) ? sizeof piece : size_t(indicator);
    data.insert(data.end(), piece, piece + count);
    if (rc == SQL_SUCCESS) break;
  }
  return data;
}

std::int64_t Database::number(const std::wstring& sql) {
  const auto value = text(sql);
  // A Null result gives -1; text that is not a number makes std::stoll throw.
  return value ? std::stoll(*value) : -1;
}

// The table counts as existing when a count over it can be prepared (embedded) or executed (ODBC);
// any error means it does not.
bool Database::tableExists(const std::wstring& table) {
  if (embedded_) {
    try {
      embedded_->prepare(L"SELECT COUNT(*) FROM " + table);
      return true;
    } catch (const Failure&) {
      return false;
    }
  }
  const odbc::Statement s = statementOf(dbc_);
  const std::wstring sql = L"SELECT COUNT(*) FROM " + table;
  return SQL_SUCCEEDED(SQLExecDirectW(s.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())), SQL_NTS));
}

void Database::insert(const std::wstring& table, int id, const std::optional<std::vector<std::byte>>& data) {
  if (embedded_) {
    const sqlite::Statement insert = embedded_->prepare(L"INSERT INTO " + table + L" (id, img) VALUES (?1, ?2)");
    sqlite3_bind_int(insert.get(), 1, id);
    if (data) sqlite3_bind_blob64(insert.get(), 2, data->data(), data->size(), SQLITE_TRANSIENT);
    // A value of no bytes is an empty BLOB, which a null pointer would make Null.
    if (data && data->empty()) sqlite3_bind_zeroblob(insert.get(), 2, 0);
    embedded_->step(insert);
    return;
  }
  const odbc::Statement s = statementOf(dbc_);
  const std::wstring sql = L"INSERT INTO " + table + L" (id, img) VALUES (?, ?)";
  check(SQLPrepareW(s.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())), SQL_NTS),
        SQL_HANDLE_STMT, s.get(), sql);
  // The id is bound as a 32-bit signed integer.
  SQLINTEGER key = id;
  SQLLEN keyIndicator = 0;
  check(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyIndicator),
        SQL_HANDLE_STMT, s.get(), sql);
  std::byte empty{};
  // Null is sent as SQL_NULL_DATA; otherwise the indicator is the byte count, 0 for an empty
  // value.
  SQLLEN dataIndicator = data ? SQLLEN(data->size()) : SQL_NULL_DATA;
  // An empty or Null value points at a one-byte local, and the column size below is at least 1, so
  // the bind never gets a null buffer or a size of 0.
  void* buffer = data && !data->empty() ? const_cast<std::byte*>(data->data()) : &empty;
  check(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         data ? std::max<SQLULEN>(data->size(), 1) : 1, 0, buffer,
                         data ? SQLLEN(data->size()) : 0, &dataIndicator),
        SQL_HANDLE_STMT, s.get(), sql);
  check(SQLExecute(s.get()), SQL_HANDLE_STMT, s.get(), sql);
}

// Sets the MariaDB server's max_allowed_packet globally for this object's lifetime, through a
// connection of its own; the destructor sets it to 1073741824.
MariaDbPacketLimit::MariaDbPacketLimit(std::int64_t bytes) : server_(mariadb()) {
  server_.execute(L"SET GLOBAL max_allowed_packet = " + std::to_wstring(bytes));
}

MariaDbPacketLimit::~MariaDbPacketLimit() {
  // A failure is swallowed so that the destructor never throws.
  try {
    server_.execute(L"SET GLOBAL max_allowed_packet = 1073741824");
  } catch (const std::exception&) {
    // The server is gone: it starts with its own setting again.
  }
}

void fillPattern(std::byte* out, std::size_t size, std::uint64_t offset, std::uint32_t seed) {
  // A cheap hash of the position: any offset can be produced on its own.
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t x = (offset + i) * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    out[i] = std::byte(x >> 56);
  }
}

// Equals fillPattern from offset 0, so bytes 4096 onward of a pattern match a piece that
// fillPattern fills at offset 4096 with the same seed, which is how the round-trip helpers check
// large files piece by piece.
std::vector<std::byte> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::byte> data(size);
  fillPattern(data.data(), size, 0, seed);
  return data;
}

std::wstring scratchFolder(const wchar_t* name) {
  // The folder name carries the pointer size, as tableName does, and its slashes become
  // backslashes for the Windows calls below.
  std::wstring folder = L"Z:" + unixDataDir() + L"/" + name + (sizeof(void*) == 8 ? L"64" : L"32");
  for (auto& c : folder) {
    if (c == L'/') c = L'\\';
  }
  // A folder left from an earlier run is kept but emptied of its files, so every caller starts
  // with no leftovers.
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const auto& file : filesIn(folder + L"\\")) DeleteFileW((folder + L"\\" + file).c_str());
  return folder + L"\\";
}

void writeFile(const std::wstring& path, const std::vector<std::byte>& data) {
  const UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(file);
  DWORD written = 0;
  WriteFile(file.get(), data.data(), DWORD(data.size()), &written, nullptr);
  // A short write fails the test at once.
  REQUIRE(written == data.size());
}

// Only the end of the file is moved, so the file gets its size without a byte being written, and
// it reads back as zeros.
void writeSparseFile(const std::wstring& path, std::int64_t size) {
  const UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(file);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  REQUIRE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
  REQUIRE(SetEndOfFile(file.get()));
}

std::optional<std::vector<std::byte>> readFile(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  // A missing file gives nullopt, which the tests use to check that a failed read created no file.
  if (!file) return std::nullopt;
  std::vector<std::byte> data(GetFileSize(file.get(), nullptr));
  DWORD read = 0;
  ReadFile(file.get(), data.data(), DWORD(data.size()), &read, nullptr);
  return data;
}

std::vector<std::wstring> filesIn(const std::wstring& folder) { return entriesOf(folder); }

}  // namespace korvane::test
