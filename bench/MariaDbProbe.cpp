// The program behind bench/mariadb-probe: measures what MariaDB's ODBC
// driver does under Wine, for the facts a MariaDB backend is built on
// (docs/mariadb-notes.md). Each command prints "name: value" lines.
//
//   MariaDbProbe info <connection>
//       what the driver reports (SQLGetInfo), transactions and autocommit,
//       row identifiers, column types, engines, LAST_INSERT_ID, the row
//       count of an UPDATE that changes nothing
//   MariaDbProbe write <connection> <MiB> <piece>
//       row 1 of probe_blob written through SQLPutData in pieces, in one
//       transaction: seconds, peak resident memory, the driver's answer
//   MariaDbProbe read <connection> <piece> [cursor=forward|static|dynamic|keyset] [maxlength=N] [slice=N]
//       row 1 read back through SQLGetData in pieces, checked (slice=N:
//       only SUBSTRING(img, 1, N))
//   MariaDbProbe slices <connection> <slice>
//       row 1 read back in SUBSTRING slices, one statement each, in one
//       transaction WITH CONSISTENT SNAPSHOT, checked
//   MariaDbProbe consistency <connection>
//       slices read while a second connection commits a new value
//   MariaDbProbe lockwait <connection> <seconds>
//       a second connection meets the first one's row lock
//   MariaDbProbe pause <write|read|slices> <connection> <folder> <MiB>
//       a transfer that stops after its first quarter until <folder>\go
//       exists (it makes <folder>\ready first; the server is stopped
//       meanwhile), then goes on: what each call answers
//
// The row's bytes are a function of their offset and a seed (contentAt), so
// reads are checked without a copy of the value. Memory is the Wine
// process's resident size, as Linux counts it: the driver allocates on the
// Unix side. Each command runs in a process of its own, so that its peak is
// its transfer's.
#include <windows.h>
#include <psapi.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ measuring

class Stopwatch {
 public:
  // Starts timing at construction; seconds() reports the time since then, so each command makes
  // its Stopwatch just before the work it times.
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  // Ticks elapsed divided by ticks per second: 3,000,000 ticks at a frequency of 10,000,000 give
  // 0.300 s.
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  // Ticks per second and the tick count at construction, both fixed once the constructor has run.
  LARGE_INTEGER frequency_, start_;
};

// The working set in MiB, now and at its peak. Under Wine these are the
// process's resident sizes as Linux counts them (VmRSS, VmHWM), which include
// what the driver allocates on the Unix side.
double residentMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  // Bytes to MiB: 1048576 is 2^20, so 52428800 bytes print as 50.0.
  return static_cast<double>(counters.WorkingSetSize) / 1048576.0;
}

// The peak is the process's high-water mark since it started, not since any earlier reading;
// printMemory subtracts the reading taken before a transfer to get what the transfer added.
double peakResidentMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

void printMemory(double before) {
  std::printf("resident before: %.1f MiB\npeak resident: %.1f MiB\npeak above before: %.1f MiB\n", before,
              peakResidentMiB(), peakResidentMiB() - before);
}

// ------------------------------------------------------------ content

std::uint64_t mix(std::uint64_t x) {
  // Scrambles x through xor-shifts and multiplies; the result depends only on x, which is what
  // lets contentAt regenerate the same bytes on every read.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The bytes at `offset` of the value made with `seed`.
void contentAt(unsigned char* out, std::size_t size, std::uint64_t offset, std::uint32_t seed) {
  // One 64-bit word per aligned group of 8 offsets, made by mix from the group index and the seed;
  // byte b of the word, counted from the low byte, is the byte at offset 8×group+b. A start inside
  // a group begins at that byte, so any offset and size give the bytes of one pass from 0: offset
  // 13, size 5 takes bytes 5 to 7 of group 1, then bytes 0 and 1 of group 2.
  for (std::size_t i = 0; i < size;) {
    const std::uint64_t at = offset + i;
    const std::uint64_t word = mix((at >> 3) * 0x9E3779B97F4A7C15ull + seed);
    for (unsigned b = unsigned(at & 7); b < 8 && i < size; ++b, ++i) out[i] = static_cast<unsigned char>(word >> (8 * b));
  }
}

// Regenerates the expected bytes for the same offset and seed and compares them; a size of 0
// always matches.
bool contentMatches(const unsigned char* data, std::size_t size, std::uint64_t offset, std::uint32_t seed) {
  std::vector<unsigned char> expected(size);
  contentAt(expected.data(), size, offset, seed);
  return std::memcmp(expected.data(), data, size) == 0;
}

// ------------------------------------------------------------ ODBC

// "SQLSTATE native text" of each diagnostic record, joined with " | ".
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // Records are numbered from 1; SQLGetDiagRecW stops succeeding after the last one, which ends
  // the loop.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {}, message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, state, &native, message, 1024, &length))) break;
    char line[2200];
    // snprintf cuts a record longer than the line buffer instead of overflowing it; the separator
    // goes before every record but the first.
    std::snprintf(line, sizeof line, "%s%ls %ld %ls", text.empty() ? "" : " | ", reinterpret_cast<wchar_t*>(state),
                  static_cast<long>(native), reinterpret_cast<wchar_t*>(message));
    text += line;
  }
  // Empty text means there was no record at all.
  return text.empty() ? "(no diagnostics)" : text;
}

// Names the ODBC return codes these commands meet; any other code prints as "other".
const char* returnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    default: return "other";
  }
}

// The return code, with the diagnostics when there are any to tell.
std::string outcome(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  std::string text = returnName(rc);
  // Only error and with-info answers carry diagnostic records worth reading; success, need-data
  // and no-data print their name alone.
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) text += " " + diagnostics(type, handle);
  return text;
}

// Exit code 2, the same as usage(), so a calling script can tell a run that could not proceed from
// a transfer that reported failure with exit code 1.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "MariaDbProbe: %s\n", what.c_str());
  std::exit(2);
}

// The ODBC wide calls take non-const SQLWCHAR pointers; the string's own buffer is passed as is.
SQLWCHAR* sqlText(const std::wstring& text) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(text.c_str())); }

class Statement;

// One connection: environment, connection and its disconnection.
class Connection {
 public:
  // The ODBC version must be set on the environment before a connection handle is allocated from
  // it. A failed connect ends the program, so every Connection that exists is connected.
  explicit Connection(const std::wstring& connection) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::wstring text = connection;
    // SQL_DRIVER_NOPROMPT: the driver opens no dialog, and a connection string missing what it
    // needs fails instead.
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, sqlText(text), SQL_NTS, nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) fail("SQLDriverConnect: " + diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Disconnect before freeing the connection handle, and free that before the environment it was
  // allocated from.
  ~Connection() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  SQLHDBC get() const { return dbc_; }

  // Any answer other than success or success-with-info ends the program with the connection's
  // diagnostics.
  void require(SQLRETURN rc, const char* what) const {
    if (!SQL_SUCCEEDED(rc)) fail(std::string(what) + ": " + diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  // Switching autocommit off leaves the next statement to open a transaction that lasts until
  // endTransaction; switching it back on is how each command returns the connection to one
  // transaction per statement.
  void autocommit(bool on) const {
    require(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
            "SQL_ATTR_AUTOCOMMIT");
  }
  // Returns the raw code so callers can ignore it or print it; transactions() also calls it with
  // autocommit on, when no transaction is open.
  SQLRETURN endTransaction(SQLSMALLINT completion) const { return SQLEndTran(SQL_HANDLE_DBC, dbc_, completion); }
  std::string endTransactionOutcome(SQLSMALLINT completion) const {
    return outcome(endTransaction(completion), SQL_HANDLE_DBC, dbc_);
  }

  // Runs a statement; fails the program when it fails.
  void execute(const std::wstring& sql) const;
  // The first column of the first row as text ("NULL" for Null).
  std::string text(const std::wstring& sql) const;

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

// One statement handle on a connection, freed at the end of its scope; the Connection must outlive
// it.
class Statement {
 public:
  explicit Statement(const Connection& connection) { SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), &stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  SQLHSTMT get() const { return stmt_; }

  // Lets need-data and no-data through as well as success, since the data-at-execution and fetch
  // loops branch on them, and returns the code for that branching.
  SQLRETURN require(SQLRETURN rc, const std::string& what) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA && rc != SQL_NO_DATA) fail(what + ": " + diagnostics(SQL_HANDLE_STMT, stmt_));
    return rc;
  }
  std::string outcomeOf(SQLRETURN rc) const { return outcome(rc, SQL_HANDLE_STMT, stmt_); }
  void prepare(const std::wstring& sql) const { require(SQLPrepareW(stmt_, sqlText(sql), SQL_NTS), "SQLPrepare"); }
  // Bound by address: the driver reads *value at each SQLExecute, so changing the variable between
  // executions sends the new number without binding again.
  void bindInteger(SQLUSMALLINT number, SQLINTEGER* value) const {
    require(SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr),
            "SQLBindParameter");
  }
  // A binary parameter sent at execution; its token is its number.
  void bindAtExecution(SQLUSMALLINT number, SQLLEN* indicator) const {
    *indicator = SQL_DATA_AT_EXEC;
    // The value pointer carries the parameter number instead of a buffer; SQLParamData hands it
    // back as the token naming the parameter that wants data. The indicator is also read at
    // execution, so it must live until the statement has run.
    require(SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(number)), 0, indicator),
            "SQLBindParameter");
  }
  // The columns of the current result set, one line per row ("a | b | c").
  std::vector<std::string> rows() const {
    // Each cell is read as wide text into 512 characters, so a longer value is cut, and the
    // 1100-byte buffer caps its printed form. Rows end when SQLFetch stops succeeding, at the end
    // of the result or on an error.
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    std::vector<std::string> result;
    while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR value[512] = {};
        SQLLEN indicator = 0;
        SQLGetData(stmt_, c, SQL_C_WCHAR, value, sizeof value, &indicator);
        char cell[1100];
        std::snprintf(cell, sizeof cell, "%s%ls", c > 1 ? " | " : "",
                      indicator == SQL_NULL_DATA ? L"NULL" : reinterpret_cast<wchar_t*>(value));
        row += cell;
      }
      result.push_back(row);
    }
    return result;
  }

 private:
  SQLHSTMT stmt_ = nullptr;
};

// The statement is freed on return, discarding any result set; a failure exits with the SQL text
// in the message.
void Connection::execute(const std::wstring& sql) const {
  const Statement s(*this);
  s.require(SQLExecDirectW(s.get(), sqlText(sql), SQL_NTS), "SQLExecDirect " + std::string(sql.begin(), sql.end()));
}

// The first row's columns are joined with " | "; an empty result gives "(no row)", which
// readSlices' strtoull, like "NULL", turns into 0.
std::string Connection::text(const std::wstring& sql) const {
  const Statement s(*this);
  s.require(SQLExecDirectW(s.get(), sqlText(sql), SQL_NTS), "SQLExecDirect " + std::string(sql.begin(), sql.end()));
  const auto rows = s.rows();
  return rows.empty() ? "(no row)" : rows.front();
}

// Sends `total` bytes of the seed's content as the statement's parameter at
// execution, in pieces; `afterPiece` runs after each piece with its number.
// Prints which call failed, if one did. Returns whether all calls succeeded.
bool putContent(const Statement& statement, std::uint64_t total, std::size_t piece, std::uint32_t seed,
                const std::function<void(std::uint64_t)>& afterPiece = {}) {
  // SQLExecute answers need-data for a data-at-execution parameter; any other answer means the
  // statement never reached the data phase, so nothing is sent.
  SQLPOINTER token = nullptr;
  SQLRETURN rc = SQLExecute(statement.get());
  if (rc != SQL_NEED_DATA) {
    std::printf("SQLExecute: %s\n", statement.outcomeOf(rc).c_str());
    return false;
  }
  // The first SQLParamData names the wanted parameter through the token and must answer need-data
  // before any SQLPutData.
  rc = SQLParamData(statement.get(), &token);
  if (rc != SQL_NEED_DATA) {
    std::printf("SQLParamData (first): %s\n", statement.outcomeOf(rc).c_str());
    return false;
  }
  std::vector<unsigned char> buffer(piece);
  std::uint64_t sent = 0, number = 0;
  bool allSucceeded = true;
  // Each piece is generated at its own offset, so the stored value is the same whatever the piece
  // size: 300000 bytes in 65536-byte pieces go as four full pieces and one of 37856.
  while (sent < total) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - sent));
    contentAt(buffer.data(), count, sent, seed);
    rc = SQLPutData(statement.get(), buffer.data(), static_cast<SQLLEN>(count));
    ++number;
    // With-info answers are printed but the loop goes on; only a failed piece stops it.
    if (rc != SQL_SUCCESS) {
      std::printf("SQLPutData piece %llu (after %llu bytes): %s\n", static_cast<unsigned long long>(number),
                  static_cast<unsigned long long>(sent), statement.outcomeOf(rc).c_str());
      if (!SQL_SUCCEEDED(rc)) {
        allSucceeded = false;
        break;
      }
    }
    sent += count;
    if (afterPiece) afterPiece(number);
  }
  // The closing SQLParamData runs even after a failed piece, so the printed end answer shows what
  // the driver does with a half-sent value; with a total of 0 it follows the first one directly,
  // with no SQLPutData.
  rc = SQLParamData(statement.get(), &token);
  std::printf("SQLParamData (end): %s\n", statement.outcomeOf(rc).c_str());
  return allSucceeded && SQL_SUCCEEDED(rc);
}

// Row 1 of this table is what write stores, and what read, slices and pause read back and check
// against seed 1.
const wchar_t* const blobTable = L"probe_blob";

// IF NOT EXISTS keeps the table and its rows across runs; read and slices depend on a row 1 left
// by an earlier write.
void makeBlobTable(const Connection& connection) {
  connection.execute(std::wstring(L"CREATE TABLE IF NOT EXISTS ") + blobTable +
                     L" (id INTEGER PRIMARY KEY, img LONGBLOB) ENGINE=InnoDB");
}

// ------------------------------------------------------------ info

std::string infoText(const Connection& connection, SQLUSMALLINT type) {
  // SQLGetInfoW takes the buffer length in bytes, hence sizeof rather than the 256-character
  // count. The answer is printed in quotes so an empty one shows as "".
  SQLWCHAR text[256] = {};
  SQLSMALLINT length = 0;
  connection.require(SQLGetInfoW(connection.get(), type, text, sizeof text, &length), "SQLGetInfo");
  char out[600];
  std::snprintf(out, sizeof out, "\"%ls\"", reinterpret_cast<wchar_t*>(text));
  return out;
}

template <class Number>
unsigned long infoNumber(const Connection& connection, SQLUSMALLINT type) {
  // Number must match the width the info type returns: SQLUSMALLINT for SQL_TXN_CAPABLE and
  // SQL_CURSOR_COMMIT_BEHAVIOR, SQLUINTEGER for the others asked here. It is widened to unsigned
  // long for printing.
  Number value = 0;
  connection.require(SQLGetInfoW(connection.get(), type, &value, sizeof value, nullptr), "SQLGetInfo");
  return static_cast<unsigned long>(value);
}

// A failed catalog or query call prints its answer in place of the rows.
void printRows(const char* title, const Statement& statement, SQLRETURN rc) {
  if (!SQL_SUCCEEDED(rc)) {
    std::printf("%s: %s\n", title, statement.outcomeOf(rc).c_str());
    return;
  }
  const auto rows = statement.rows();
  std::printf("%s: %zu rows\n", title, rows.size());
  for (const auto& row : rows) std::printf("  %s\n", row.c_str());
}

// Each statement lives in its own block, so the first result set is freed before the second
// catalog call.
void printCatalog(const Connection& connection, const std::wstring& table) {
  std::wstring name = table;
  {
    const Statement s(connection);
    const std::string title = "SQLSpecialColumns(SQL_BEST_ROWID, SQL_SCOPE_TRANSACTION) of " + std::string(table.begin(), table.end()) +
                              " [SCOPE | COLUMN_NAME | DATA_TYPE | TYPE_NAME | COLUMN_SIZE | BUFFER_LENGTH | DECIMAL_DIGITS | PSEUDO_COLUMN]";
    // SQL_NULLABLE asks for identifying columns even when they can hold Null.
    printRows(title.c_str(), s,
              SQLSpecialColumnsW(s.get(), SQL_BEST_ROWID, nullptr, 0, nullptr, 0, sqlText(name), SQL_NTS,
                                 SQL_SCOPE_TRANSACTION, SQL_NULLABLE));
  }
  {
    const Statement s(connection);
    const std::string title = "SQLPrimaryKeys of " + std::string(table.begin(), table.end()) +
                              " [TABLE_CAT | TABLE_SCHEM | TABLE_NAME | COLUMN_NAME | KEY_SEQ | PK_NAME]";
    printRows(title.c_str(), s, SQLPrimaryKeysW(s.get(), nullptr, 0, nullptr, 0, sqlText(name), SQL_NTS));
  }
}

// Counts the rows of a table as another connection sees them.
std::string countSeen(const Connection& other, const wchar_t* table) {
  // Runs on the other connection, so the count shows what the first connection's changes look like
  // from outside its transaction.
  return other.text(std::wstring(L"SELECT COUNT(*) FROM ") + table);
}

void transactions(const Connection& connection, const Connection& other) {
  // All three are dropped first, so tables left by a run that stopped midway do not get in the way
  // of the CREATEs.
  connection.execute(L"DROP TABLE IF EXISTS probe_txn, probe_myisam, probe_ddl");
  connection.execute(L"CREATE TABLE probe_txn (id INTEGER PRIMARY KEY) ENGINE=InnoDB");
  connection.execute(L"CREATE TABLE probe_myisam (id INTEGER PRIMARY KEY) ENGINE=MyISAM");

  SQLULEN autocommit = 0;
  SQLGetConnectAttrW(connection.get(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
  std::printf("SQL_ATTR_AUTOCOMMIT after connecting: %s\n", autocommit == SQL_AUTOCOMMIT_ON ? "on" : "off");
  // Both ends of a transaction are asked for with autocommit on, when none is open; the answers
  // show whether the driver accepts them.
  std::printf("SQLEndTran(SQL_COMMIT) with autocommit on: %s\n", connection.endTransactionOutcome(SQL_COMMIT).c_str());
  std::printf("SQLEndTran(SQL_ROLLBACK) with autocommit on: %s\n", connection.endTransactionOutcome(SQL_ROLLBACK).c_str());
  connection.execute(L"INSERT INTO probe_txn VALUES (1)");
  std::printf("autocommit on, INSERT: rows another connection sees: %s\n", countSeen(other, L"probe_txn").c_str());

  // From here on, the first connection's INSERTs stay in its transaction until an SQLEndTran.
  connection.autocommit(false);
  const std::string inTransaction = connection.text(L"SELECT @@in_transaction");
  std::printf("@@autocommit with SQL_AUTOCOMMIT_OFF: %s; @@in_transaction before a statement: %s\n",
              connection.text(L"SELECT @@autocommit").c_str(), inTransaction.c_str());
  connection.execute(L"INSERT INTO probe_txn VALUES (2)");
  std::printf("autocommit off, INSERT: rows another connection sees: %s (@@in_transaction %s)\n",
              countSeen(other, L"probe_txn").c_str(), connection.text(L"SELECT @@in_transaction").c_str());
  // Each end of a transaction before the count that follows it: the
  // arguments of one call are evaluated in no fixed order.
  std::string ended = connection.endTransactionOutcome(SQL_COMMIT);
  std::printf("SQLEndTran(SQL_COMMIT): %s; rows another connection sees: %s\n", ended.c_str(),
              countSeen(other, L"probe_txn").c_str());
  // Row 3 is inserted and then rolled back: the count after it shows whether
  // SQLEndTran(SQL_ROLLBACK) undid it.
  connection.execute(L"INSERT INTO probe_txn VALUES (3)");
  ended = connection.endTransactionOutcome(SQL_ROLLBACK);
  std::printf("SQLEndTran(SQL_ROLLBACK) after an INSERT: %s; rows: %s\n", ended.c_str(),
              countSeen(other, L"probe_txn").c_str());

  connection.execute(L"INSERT INTO probe_txn VALUES (4)");
  // A CREATE TABLE between the INSERT and the rollback: whether row 4 outlives the rollback shows
  // whether the DDL committed the open transaction.
  connection.execute(L"CREATE TABLE probe_ddl (id INTEGER)");
  std::printf("INSERT then CREATE TABLE, uncommitted: rows another connection sees: %s (@@in_transaction %s)\n",
              countSeen(other, L"probe_txn").c_str(), connection.text(L"SELECT @@in_transaction").c_str());
  // The answer is not kept; only the count after it is printed.
  connection.endTransaction(SQL_ROLLBACK);
  std::printf("... after SQLEndTran(SQL_ROLLBACK): %s\n", countSeen(other, L"probe_txn").c_str());

  // The same INSERT and rollback on a MyISAM table, whose rows do not take part in transactions,
  // for comparison with probe_txn.
  connection.execute(L"INSERT INTO probe_myisam VALUES (1)");
  std::printf("MyISAM, autocommit off, INSERT: rows another connection sees: %s\n",
              countSeen(other, L"probe_myisam").c_str());
  ended = connection.endTransactionOutcome(SQL_ROLLBACK);
  std::printf("MyISAM SQLEndTran(SQL_ROLLBACK): %s; rows: %s\n", ended.c_str(), countSeen(other, L"probe_myisam").c_str());
  // Back to autocommit before the cleanup DROP and before lastInsertId, which starts from
  // autocommit.
  connection.autocommit(true);
  // Reports the engine the server gave each table, to confirm the ENGINE clauses the comparison
  // relies on.
  std::printf("engines: %s\n",
              connection
                  .text(L"SELECT GROUP_CONCAT(CONCAT(TABLE_NAME, '=', ENGINE) ORDER BY TABLE_NAME) FROM "
                        L"information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN "
                        L"('probe_txn', 'probe_myisam')")
                  .c_str());
  connection.execute(L"DROP TABLE probe_txn, probe_myisam, probe_ddl");
}

// An INSERT with its binary parameter at execution into a table with an
// AUTO_INCREMENT key: what LAST_INSERT_ID() and SQLRowCount say after it.
void lastInsertId(const Connection& connection) {
  // The two plain rows come first, so the data-at-execution inserts are not the table's first and
  // their rid can be set against what LAST_INSERT_ID() reports.
  connection.execute(L"DROP TABLE IF EXISTS probe_auto");
  connection.execute(L"CREATE TABLE probe_auto (rid INTEGER AUTO_INCREMENT PRIMARY KEY, id INTEGER, img LONGBLOB)");
  connection.execute(L"INSERT INTO probe_auto (id) VALUES (10), (11)");
  // Autocommit off: the text queries run on the same connection, so they see its own uncommitted
  // rows.
  connection.autocommit(false);
  for (int round = 0; round < 2; ++round) {
    const Statement insert(connection);
    insert.prepare(L"INSERT INTO probe_auto (id, img) VALUES (?, ?)");
    // ids 20 and 21, each sent as 300000 bytes of seed 1 in 65536-byte pieces, five SQLPutData
    // calls.
    SQLINTEGER id = 20 + round;
    SQLLEN indicator = 0;
    insert.bindInteger(1, &id);
    insert.bindAtExecution(2, &indicator);
    putContent(insert, 300000, 65536, 1);
    // Starting at -2, a count that SQLRowCount leaves unwritten shows as -2.
    SQLLEN count = -2;
    SQLRowCount(insert.get(), &count);
    std::printf("insert %d: SQLRowCount %ld; LAST_INSERT_ID() %s; the row's rid %s\n", round + 1,
                static_cast<long>(count), connection.text(L"SELECT LAST_INSERT_ID()").c_str(),
                connection.text(L"SELECT rid FROM probe_auto WHERE id = " + std::to_wstring(id)).c_str());
  }
  connection.endTransaction(SQL_COMMIT);

  // No piece at all, and one empty piece.
  for (const bool emptyPiece : {false, true}) {
    const Statement insert(connection);
    insert.prepare(L"INSERT INTO probe_auto (id, img) VALUES (?, ?)");
    // 30 gets no SQLPutData at all, 31 one call of length 0; the query after shows what each
    // stored.
    SQLINTEGER id = emptyPiece ? 31 : 30;
    SQLLEN indicator = 0;
    insert.bindInteger(1, &id);
    insert.bindAtExecution(2, &indicator);
    SQLPOINTER token = nullptr;
    // require lets need-data through, so these two calls go on into the data phase and exit only
    // on an error.
    insert.require(SQLExecute(insert.get()), "SQLExecute");
    insert.require(SQLParamData(insert.get(), &token), "SQLParamData");
    unsigned char none = 0;
    if (emptyPiece) insert.require(SQLPutData(insert.get(), &none, 0), "SQLPutData");
    const SQLRETURN rc = SQLParamData(insert.get(), &token);
    const std::string answer = insert.outcomeOf(rc);
    // A statement left waiting for data holds the connection: SQLCancel ends the wait.
    if (rc == SQL_NEED_DATA || !SQL_SUCCEEDED(rc)) SQLCancel(insert.get());
    std::printf("data at execution with %s: %s; stored LENGTH(img), img IS NULL: %s\n",
                emptyPiece ? "one empty SQLPutData" : "no SQLPutData", answer.c_str(),
                connection.text(L"SELECT CONCAT(COALESCE(LENGTH(img), 'NULL'), ', ', img IS NULL) FROM probe_auto WHERE id = " +
                                std::to_wstring(id))
                    .c_str());
  }
  // Commits rows 30 and 31 before autocommit comes back on.
  connection.endTransaction(SQL_COMMIT);
  connection.autocommit(true);
  connection.execute(L"DROP TABLE probe_auto");
}

// What SQLRowCount says of an UPDATE that finds its row but changes
// nothing, by default and with the driver's FOUND_ROWS option bit (2).
void unchangedUpdate(const std::wstring& connectionString) {
  // A fresh connection for each option string, since the option is part of the connection string
  // and takes effect at connect; the first runs with the string as given.
  for (const wchar_t* option : {L"", L";OPTION=2"}) {
    const Connection connection(connectionString + option);
    connection.execute(L"DROP TABLE IF EXISTS probe_rows");
    connection.execute(L"CREATE TABLE probe_rows (id INTEGER PRIMARY KEY, n INTEGER)");
    connection.execute(L"INSERT INTO probe_rows VALUES (1, 5)");
    // 5 is the value the row already has, so the first UPDATE matches the row without changing it;
    // 6 changes it.
    for (const int value : {5, 6}) {
      const Statement update(connection);
      update.require(SQLExecDirectW(update.get(), sqlText(L"UPDATE probe_rows SET n = " + std::to_wstring(value) + L" WHERE id = 1"),
                                    SQL_NTS),
                     "UPDATE");
      // Starts at -2 so an unwritten count shows.
      SQLLEN count = -2;
      SQLRowCount(update.get(), &count);
      std::printf("UPDATE of the one row %s, connection option \"%ls\": SQLRowCount %ld\n",
                  value == 5 ? "to the value it has" : "to another value", option, static_cast<long>(count));
    }
    connection.execute(L"DROP TABLE probe_rows");
  }
}

int info(const std::wstring& connectionString) {
  // The second connection only watches the first one's transactions in transactions().
  const Connection connection(connectionString), other(connectionString);
  // 32 or 64 from the pointer size, which tells whether a 32- or a 64-bit driver answered, since a
  // process loads only drivers of its own bitness.
  std::printf("bitness: %d\n", static_cast<int>(sizeof(void*) * 8));
  const struct {
    const char* name;
    SQLUSMALLINT type;
  } texts[] = {{"SQL_DBMS_NAME", SQL_DBMS_NAME},
               {"SQL_DBMS_VER", SQL_DBMS_VER},
               {"SQL_DRIVER_NAME", SQL_DRIVER_NAME},
               {"SQL_DRIVER_VER", SQL_DRIVER_VER},
               {"SQL_DRIVER_ODBC_VER", SQL_DRIVER_ODBC_VER},
               {"SQL_IDENTIFIER_QUOTE_CHAR", SQL_IDENTIFIER_QUOTE_CHAR},
               {"SQL_NEED_LONG_DATA_LEN", SQL_NEED_LONG_DATA_LEN},
               {"SQL_MULTIPLE_ACTIVE_TXN", SQL_MULTIPLE_ACTIVE_TXN}};
  // Each string attribute is printed quoted; for SQL_NEED_LONG_DATA_LEN and
  // SQL_MULTIPLE_ACTIVE_TXN the answer is "Y" or "N".
  for (const auto& t : texts) std::printf("%s: %s\n", t.name, infoText(connection, t.type).c_str());
  // The ODBC constants are printed beside each number so the answer can be read without a header
  // at hand.
  std::printf("SQL_TXN_CAPABLE: %lu (SQL_TC_ALL=%d, SQL_TC_DDL_COMMIT=%d)\n",
              infoNumber<SQLUSMALLINT>(connection, SQL_TXN_CAPABLE), SQL_TC_ALL, SQL_TC_DDL_COMMIT);
  std::printf("SQL_DEFAULT_TXN_ISOLATION: %lu (SQL_TXN_REPEATABLE_READ=%d)\n",
              infoNumber<SQLUINTEGER>(connection, SQL_DEFAULT_TXN_ISOLATION), static_cast<int>(SQL_TXN_REPEATABLE_READ));
  // A bit mask, hence hexadecimal.
  std::printf("SQL_GETDATA_EXTENSIONS: 0x%lx\n", infoNumber<SQLUINTEGER>(connection, SQL_GETDATA_EXTENSIONS));
  std::printf("SQL_CURSOR_COMMIT_BEHAVIOR: %lu (SQL_CB_PRESERVE=%d)\n",
              infoNumber<SQLUSMALLINT>(connection, SQL_CURSOR_COMMIT_BEHAVIOR), SQL_CB_PRESERVE);
  std::printf("server variables [max_allowed_packet | innodb_lock_wait_timeout | tx_isolation | "
              "default_storage_engine | innodb_rollback_on_timeout | version]: %s\n",
              connection
                  .text(L"SELECT @@max_allowed_packet, @@innodb_lock_wait_timeout, @@tx_isolation, "
                        L"@@default_storage_engine, @@innodb_rollback_on_timeout, VERSION()")
                  .c_str());

  connection.execute(L"DROP TABLE IF EXISTS probe_pk, probe_unique, probe_none, probe_types");
  // Three tables that differ only in how id identifies a row: a primary key, a unique not-null
  // column, and nothing.
  connection.execute(L"CREATE TABLE probe_pk (id INTEGER PRIMARY KEY, img LONGBLOB)");
  connection.execute(L"CREATE TABLE probe_unique (id INTEGER NOT NULL UNIQUE, img LONGBLOB)");
  connection.execute(L"CREATE TABLE probe_none (id INTEGER, img LONGBLOB)");
  for (const wchar_t* table : {L"probe_pk", L"probe_unique", L"probe_none"}) printCatalog(connection, table);

  connection.execute(
      L"CREATE TABLE probe_types (t TINYBLOB, b BLOB, m MEDIUMBLOB, l LONGBLOB, v VARBINARY(100), x LONGTEXT)");
  {
    const Statement s(connection);
    std::wstring name = L"probe_types";
    const SQLRETURN rc = SQLColumnsW(s.get(), nullptr, 0, nullptr, 0, sqlText(name), SQL_NTS, nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) {
      std::printf("SQLColumns: %s\n", s.outcomeOf(rc).c_str());
    } else {
      std::printf("SQLColumns of probe_types [COLUMN_NAME | DATA_TYPE | TYPE_NAME | COLUMN_SIZE | BUFFER_LENGTH]:\n");
      for (const auto& row : s.rows()) {
        // Columns 4 to 8 of the catalog's row.
        std::size_t start = 0;
        // Skipping three separators reaches column 4; in "def | db | probe_types | t | -4 | ..."
        // start lands on "t".
        for (int skip = 0; skip < 3; ++skip) start = row.find(" | ", start) + 3;
        std::size_t end = start;
        // Each find after the first steps over the 3 characters of the separator just found; after
        // five finds, end sits at the separator after column 8, or at npos when the row has no
        // more, and then the rest of the row is kept.
        for (int keep = 0; keep < 5 && end != std::string::npos; ++keep) end = row.find(" | ", end + (keep ? 3 : 0));
        std::printf("  %s\n", row.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
      }
    }
  }
  {
    const Statement s(connection);
    const SQLRETURN rc = SQLExecDirectW(
        s.get(),
        sqlText(L"SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH FROM "
                L"information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'probe_types' ORDER BY "
                L"ORDINAL_POSITION"),
        SQL_NTS);
    printRows("information_schema.COLUMNS of probe_types [COLUMN_NAME | DATA_TYPE | COLUMN_TYPE | "
              "CHARACTER_MAXIMUM_LENGTH | CHARACTER_OCTET_LENGTH]",
              s, rc);
  }
  // Dropped before the transaction, insert-id and row-count probes, each of which makes and drops
  // its own tables.
  connection.execute(L"DROP TABLE probe_pk, probe_unique, probe_none, probe_types");
  transactions(connection, other);
  lastInsertId(connection);
  unchangedUpdate(connectionString);
  return 0;
}

// ------------------------------------------------------------ transfers

int write(const std::wstring& connectionString, std::uint64_t mib, std::size_t piece) {
  const Connection connection(connectionString);
  makeBlobTable(connection);
  // Row 1 is deleted in autocommit before the timed part, so the INSERT of id 1 does not meet the
  // primary key and the delete's cost is not counted.
  connection.execute(std::wstring(L"DELETE FROM ") + blobTable + L" WHERE id = 1");
  // Memory and time are counted from here, after connecting and the table setup, so "peak above
  // before" belongs to the transfer.
  const double before = residentMiB();
  const Stopwatch watch;
  connection.autocommit(false);
  const Statement insert(connection);
  insert.prepare(std::wstring(L"INSERT INTO ") + blobTable + L" (id, img) VALUES (1, ?)");
  SQLLEN indicator = 0;
  insert.bindAtExecution(1, &indicator);
  // mib << 20 bytes of seed 1: 64 MiB gives 67108864 bytes, and read and slices check against seed
  // 1.
  const bool sent = putContent(insert, mib << 20, piece, 1);
  // Commits only when every call succeeded, and prints the end's own answer.
  std::printf("SQLEndTran(%s): %s\n", sent ? "SQL_COMMIT" : "SQL_ROLLBACK",
              connection.endTransactionOutcome(sent ? SQL_COMMIT : SQL_ROLLBACK).c_str());
  std::printf("seconds: %.3f\n", watch.seconds());
  printMemory(before);
  // Exit code 1 marks a transfer that failed, apart from the 2 of fail().
  return sent ? 0 : 1;
}

// Reads the field of the statement's current row with SQLGetData in pieces,
// checking each against the seed's content; `afterPiece` runs after each.
// Prints what it read; returns the bytes read.
std::uint64_t getContent(const Statement& select, std::size_t piece, std::uint32_t seed,
                         const std::function<void(std::uint64_t)>& afterPiece = {}) {
  std::vector<unsigned char> buffer(piece);
  std::uint64_t read = 0, number = 0;
  bool matches = true;
  SQLLEN firstIndicator = 0;
  for (;;) {
    SQLLEN indicator = 0;
    // Each call asks for column 1 again and the driver continues where the previous one stopped,
    // answering with-info while more remains, success on the last piece and no-data after that.
    const SQLRETURN rc = SQLGetData(select.get(), 1, SQL_C_BINARY, buffer.data(), static_cast<SQLLEN>(piece), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      std::printf("SQLGetData piece %llu (after %llu bytes): %s\n", static_cast<unsigned long long>(number + 1),
                  static_cast<unsigned long long>(read), select.outcomeOf(rc).c_str());
      break;
    }
    // The first indicator is the whole length when the driver knows it, or SQL_NO_TOTAL; printed
    // to show which.
    if (number == 0) firstIndicator = indicator;
    if (indicator == SQL_NULL_DATA) {
      std::printf("SQLGetData: Null\n");
      break;
    }
    // The indicator counts the bytes left before this call: 300000 bytes in 65536-byte pieces give
    // 300000, 234464, 168928, 103392 and 37856, so the last piece takes 37856 and the others a
    // full buffer.
    const std::size_t count =
        indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(piece) ? piece : static_cast<std::size_t>(indicator);
    // Each piece is checked at its own offset; once one differs, the && skips comparing the rest.
    matches = matches && contentMatches(buffer.data(), count, read, seed);
    read += count;
    ++number;
    if (afterPiece) afterPiece(number);
    // Success means the value is complete; stopping here saves the call that would answer no-data.
    if (rc == SQL_SUCCESS) break;
  }
  std::printf("first indicator: %ld\nbytes read: %llu in %llu pieces, content %s\n", static_cast<long>(firstIndicator),
              static_cast<unsigned long long>(read), static_cast<unsigned long long>(number),
              matches ? "as written" : "DIFFERENT");
  return read;
}

// Runs before prepare, since the cursor type can only be set on a statement not yet prepared.
void applyStatementOption(const Statement& select, const std::wstring& option) {
  const auto equals = option.find(L'=');
  // The name is the text before the first '='; an option without '=' has an empty value.
  const std::wstring name = option.substr(0, equals), value = equals == std::wstring::npos ? L"" : option.substr(equals + 1);
  SQLRETURN rc = SQL_ERROR;
  if (name == L"cursor") {
    // Any value but static, dynamic or keyset, "forward" included, asks for a forward-only cursor.
    const SQLULEN type = value == L"static" ? SQL_CURSOR_STATIC
                         : value == L"dynamic" ? SQL_CURSOR_DYNAMIC
                         : value == L"keyset" ? SQL_CURSOR_KEYSET_DRIVEN
                                              : SQL_CURSOR_FORWARD_ONLY;
    rc = SQLSetStmtAttrW(select.get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
  } else if (name == L"slice") {
    return;  // chosen by read()
  } else if (name == L"maxlength") {
    // wcstoul reads a missing or non-numeric value as 0.
    rc = SQLSetStmtAttrW(select.get(), SQL_ATTR_MAX_LENGTH,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::wcstoul(value.c_str(), nullptr, 10))), 0);
  } else {
    fail("unknown read option");
  }
  // A refused option is printed, and the read goes on without it.
  std::printf("%ls: %s\n", option.c_str(), select.outcomeOf(rc).c_str());
}

int read(const std::wstring& connectionString, std::size_t piece, const std::vector<std::wstring>& options) {
  const Connection connection(connectionString);
  const double before = residentMiB();
  const Stopwatch watch;
  const Statement select(connection);
  for (const auto& option : options) applyStatementOption(select, option);
  // slice=N reads SUBSTRING(img, 1, N) instead of the whole field.
  std::wstring field = L"img";
  for (const auto& option : options) {
    // The last slice= option wins. SUBSTRING from position 1 gives a prefix of the value, so
    // getContent still checks it against seed 1 from offset 0.
    if (option.rfind(L"slice=", 0) == 0) field = L"SUBSTRING(img, 1, " + option.substr(6) + L")";
  }
  select.prepare(L"SELECT " + field + L" FROM " + blobTable + L" WHERE id = 1");
  const SQLRETURN executed = SQLExecute(select.get());
  if (!SQL_SUCCEEDED(executed)) {
    std::printf("SQLExecute: %s\n", select.outcomeOf(executed).c_str());
    return 1;
  }
  // Time and peak after SQLExecute and again after SQLFetch show which call brings the value into
  // memory before any SQLGetData.
  std::printf("SQLExecute done after: %.3f s, peak resident %.1f MiB\n", watch.seconds(), peakResidentMiB());
  const SQLRETURN fetched = SQLFetch(select.get());
  // With-info still leaves a row to read; no-data, when row 1 is missing, and errors end with exit
  // code 1.
  if (fetched != SQL_SUCCESS) {
    std::printf("SQLFetch: %s\n", select.outcomeOf(fetched).c_str());
    if (!SQL_SUCCEEDED(fetched)) return 1;
  }
  std::printf("SQLFetch done after: %.3f s, peak resident %.1f MiB\n", watch.seconds(), peakResidentMiB());
  getContent(select, piece, 1);
  std::printf("seconds: %.3f\n", watch.seconds());
  printMemory(before);
  return 0;
}

// Reads row `id` of the table in slices with one SUBSTRING statement each;
// `afterSlice` runs after each slice. Prints the seed each slice matched
// (0: neither of `seeds`). Returns false when a statement failed.
bool readSlices(const Connection& connection, const wchar_t* table, int id, std::size_t slice,
                const std::vector<std::uint32_t>& seeds, const std::function<void(std::uint64_t)>& afterSlice = {}) {
  // LENGTH is read first; a Null value gives "NULL" and a missing row "(no row)", both parsed as
  // 0, so no slice is read.
  const std::string length = connection.text(std::wstring(L"SELECT LENGTH(img) FROM ") + table +
                                             L" WHERE id = " + std::to_wstring(id));
  const std::uint64_t total = std::strtoull(length.c_str(), nullptr, 10);
  const Statement select(connection);
  // One prepared statement, executed once per slice with new values in the bound variables.
  select.prepare(std::wstring(L"SELECT SUBSTRING(img, ?, ?) FROM ") + table + L" WHERE id = ?");
  // count stays the full slice size; at the end SUBSTRING returns only what is left.
  SQLINTEGER from = 1, count = static_cast<SQLINTEGER>(slice), key = id;
  select.bindInteger(1, &from);
  select.bindInteger(2, &count);
  select.bindInteger(3, &key);
  std::vector<unsigned char> buffer(slice);
  std::string matched;
  std::uint64_t number = 0;
  // A total of 4194404 bytes (4 MiB + 100) in 1 MiB slices reads from positions 1, 1048577,
  // 2097153, 3145729 and 4194305; the fifth returns 100 bytes.
  for (std::uint64_t offset = 0; offset < total; offset += slice) {
    // SUBSTRING counts positions from 1, offsets count from 0.
    from = static_cast<SQLINTEGER>(offset + 1);
    SQLRETURN rc = SQLExecute(select.get());
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(select.get());
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(select.get(), 1, SQL_C_BINARY, buffer.data(), static_cast<SQLLEN>(slice), &indicator);
    if (!SQL_SUCCEEDED(rc)) {
      std::printf("slice %llu: %s\n", static_cast<unsigned long long>(number + 1), select.outcomeOf(rc).c_str());
      return false;
    }
    // A slice that did not fit the buffer, or came back Null, is printed with its indicator.
    if (rc == SQL_SUCCESS_WITH_INFO || indicator == SQL_NULL_DATA)
      std::printf("slice %llu: %s, indicator %ld\n", static_cast<unsigned long long>(number + 1),
                  select.outcomeOf(rc).c_str(), static_cast<long>(indicator));
    // Closes the cursor so the same statement can be executed again for the next slice; its
    // preparation and bindings stay.
    SQLFreeStmt(select.get(), SQL_CLOSE);
    // Negative indicators (Null or no total) count as 0 bytes, which matches no seed.
    const std::size_t got = indicator < 0 ? 0 : static_cast<std::size_t>(std::min<SQLLEN>(indicator, slice));
    std::uint32_t which = 0;
    for (const std::uint32_t seed : seeds) {
      // A seed counts only when the full expected length came back and matches at this offset; the
      // first of `seeds` to match is printed, and 0 when none does.
      if (!which && got == std::min<std::uint64_t>(slice, total - offset) && contentMatches(buffer.data(), got, offset, seed))
        which = seed;
    }
    matched += (matched.empty() ? "" : " ") + std::to_string(which);
    ++number;
    if (afterSlice) afterSlice(number);
  }
  std::printf("slices: %llu of %llu bytes; content seed of each slice: %s\n", static_cast<unsigned long long>(number),
              static_cast<unsigned long long>(total), matched.c_str());
  return true;
}

int slices(const std::wstring& connectionString, std::size_t slice) {
  const Connection connection(connectionString);
  const double before = residentMiB();
  const Stopwatch watch;
  // The snapshot is taken when START TRANSACTION runs, so every slice reads the value as of that
  // moment until the commit below.
  connection.autocommit(false);
  connection.execute(L"START TRANSACTION WITH CONSISTENT SNAPSHOT");
  readSlices(connection, blobTable, 1, slice, {1});
  connection.endTransaction(SQL_COMMIT);
  std::printf("seconds: %.3f\n", watch.seconds());
  printMemory(before);
  return 0;
}

// Replaces row 2's value with the seed's content from another connection,
// in that connection's own transaction.
void replaceValue(const Connection& writer, const wchar_t* table, std::uint64_t size, std::uint32_t seed) {
  writer.autocommit(false);
  const Statement update(writer);
  update.prepare(std::wstring(L"UPDATE ") + table + L" SET img = ? WHERE id = 2");
  SQLLEN indicator = 0;
  update.bindAtExecution(1, &indicator);
  const Stopwatch watch;
  // 1 MiB pieces, timed together with the commit.
  putContent(update, size, 1 << 20, seed);
  const std::string committed = writer.endTransactionOutcome(SQL_COMMIT);
  std::printf("  the other connection's UPDATE and COMMIT: %s, %.3f s\n", committed.c_str(), watch.seconds());
  // Back to autocommit, so the writer's later DROP, CREATE and INSERT each commit on their own.
  writer.autocommit(true);
}

int consistency(const std::wstring& connectionString) {
  const Connection reader(connectionString), writer(connectionString);
  const wchar_t* const table = L"probe_consistency";
  // 4 MiB in 1 MiB slices makes four slices, with the change committed after the first; a printout
  // of "1 1 1 1" means the reader kept its first view, "1 2 2 2" that later slices saw the new
  // value.
  const std::uint64_t size = 4 << 20;
  struct Mode {
    const char* name;
    const wchar_t* isolation;  // for the reader's next transaction
    bool autocommit;
    const wchar_t* start;  // the statement that opens the reader's transaction, or nullptr
  };
  const Mode modes[] = {
      {"START TRANSACTION WITH CONSISTENT SNAPSHOT, REPEATABLE READ", L"REPEATABLE READ", false,
       L"START TRANSACTION WITH CONSISTENT SNAPSHOT"},
      {"autocommit off, REPEATABLE READ, no explicit start", L"REPEATABLE READ", false, nullptr},
      {"autocommit off, READ COMMITTED", L"READ COMMITTED", false, nullptr},
      {"autocommit on (each slice its own transaction)", L"REPEATABLE READ", true, nullptr},
  };
  for (const Mode& mode : modes) {
    std::printf("%s:\n", mode.name);
    // Each mode starts from a fresh table whose row 2 holds seed 1's content.
    writer.execute(std::wstring(L"DROP TABLE IF EXISTS ") + table);
    writer.execute(std::wstring(L"CREATE TABLE ") + table + L" (id INTEGER PRIMARY KEY, img LONGBLOB) ENGINE=InnoDB");
    writer.execute(std::wstring(L"INSERT INTO ") + table + L" (id) VALUES (2)");
    replaceValue(writer, table, size, 1);
    // SET SESSION TRANSACTION applies to the session's transactions that start after it, so it
    // runs before the autocommit change and the mode's start statement.
    reader.execute(std::wstring(L"SET SESSION TRANSACTION ISOLATION LEVEL ") + mode.isolation);
    reader.autocommit(mode.autocommit);
    // Without a start statement and with autocommit off, readSlices' first statement, its LENGTH
    // query, opens the transaction.
    if (mode.start) reader.execute(mode.start);
    // After the first of four slices, the other connection commits a new value.
    readSlices(reader, table, 2, 1 << 20, {1, 2}, [&](std::uint64_t number) {
      if (number == 1) replaceValue(writer, table, size, 2);
    });
    // Only the modes with autocommit off have a transaction to end.
    if (!mode.autocommit) reader.endTransaction(SQL_COMMIT);
    reader.autocommit(true);
  }
  writer.execute(std::wstring(L"DROP TABLE ") + table);
  return 0;
}

int lockwait(const std::wstring& connectionString, int seconds) {
  const Connection holder(connectionString), waiter(connectionString);
  holder.execute(L"DROP TABLE IF EXISTS probe_lock");
  holder.execute(L"CREATE TABLE probe_lock (id INTEGER PRIMARY KEY, n INTEGER, img LONGBLOB) ENGINE=InnoDB");
  holder.execute(L"INSERT INTO probe_lock VALUES (1, 0, NULL), (2, 0, NULL)");
  // With autocommit off, the holder's UPDATE keeps row 1 locked until the rollback at the end.
  holder.autocommit(false);
  holder.execute(L"UPDATE probe_lock SET n = n + 1 WHERE id = 1");
  std::printf("the first connection holds row 1 (UPDATE, not committed)\n");

  // A session value only, so the wait lasts `seconds` without changing the server's default; both
  // values are printed.
  waiter.execute(L"SET SESSION innodb_lock_wait_timeout = " + std::to_wstring(seconds));
  std::printf("@@innodb_lock_wait_timeout of the second connection: %s (global %s)\n",
              waiter.text(L"SELECT @@SESSION.innodb_lock_wait_timeout").c_str(),
              waiter.text(L"SELECT @@GLOBAL.innodb_lock_wait_timeout").c_str());
  waiter.autocommit(false);
  // The waiter first changes row 2, which nobody holds, so its transaction has work of its own;
  // the later read of row 2 shows whether a lock timeout threw that work away too.
  waiter.execute(L"UPDATE probe_lock SET n = n + 1 WHERE id = 2");
  {
    const Stopwatch watch;
    // A plain SELECT is a non-locking read; its time shows whether it waits for the held row.
    const std::string n = waiter.text(L"SELECT n FROM probe_lock WHERE id = 1");
    std::printf("plain SELECT of row 1: n = %s, %.3f s\n", n.c_str(), watch.seconds());
  }
  // Each attempt gets a fresh statement and is timed from just before the call; a failure is
  // printed, not fatal.
  const auto attempt = [&](const char* what, const std::wstring& sql) {
    const Statement s(waiter);
    const Stopwatch watch;
    const SQLRETURN rc = SQLExecDirectW(s.get(), sqlText(sql), SQL_NTS);
    std::printf("%s: %s after %.3f s\n", what, s.outcomeOf(rc).c_str(), watch.seconds());
  };
  attempt("UPDATE of row 1", L"UPDATE probe_lock SET n = n + 1 WHERE id = 1");
  std::printf("  then: @@in_transaction %s; the second connection's own UPDATE of row 2 kept: n = %s\n",
              waiter.text(L"SELECT @@in_transaction").c_str(), waiter.text(L"SELECT n FROM probe_lock WHERE id = 2").c_str());
  attempt("SELECT ... FOR UPDATE of row 1", L"SELECT n FROM probe_lock WHERE id = 1 FOR UPDATE");
  {
    const Statement update(waiter);
    update.prepare(L"UPDATE probe_lock SET img = ? WHERE id = 1");
    SQLLEN indicator = 0;
    update.bindAtExecution(1, &indicator);
    const Stopwatch watch;
    std::printf("UPDATE of row 1 with 4 MiB at execution in 1 MiB pieces:\n");
    // Timing each piece shows at which call the lock wait is felt: while pieces are sent, or at
    // the final SQLParamData.
    putContent(update, 4 << 20, 1 << 20, 1, [&](std::uint64_t number) {
      std::printf("  piece %llu sent after %.3f s\n", static_cast<unsigned long long>(number), watch.seconds());
    });
    std::printf("  done after %.3f s\n", watch.seconds());
  }
  std::printf("the second connection's SQLEndTran(SQL_COMMIT): %s\n", waiter.endTransactionOutcome(SQL_COMMIT).c_str());
  // The holder rolls back, releasing row 1; its read of row 2 runs in autocommit and shows what
  // the waiter's commit kept.
  holder.endTransaction(SQL_ROLLBACK);
  holder.autocommit(true);
  std::printf("row 2 after the second connection's commit: n = %s\n", holder.text(L"SELECT n FROM probe_lock WHERE id = 2").c_str());
  holder.execute(L"DROP TABLE probe_lock");
  return 0;
}

// ------------------------------------------------------------ a stopped server

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Says it is ready and waits (up to a minute) until the script says go.
void waitForGo(const std::wstring& folder) {
  // CREATE_ALWAYS makes an empty file, replacing one left by an earlier run; the handle is closed
  // at once because the file's existence is the signal.
  const HANDLE ready = CreateFileW((folder + L"\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(ready);
  // 1200 checks 50 ms apart, a minute at most; the line after prints either way, after a go or a
  // timeout.
  for (int i = 0; i < 1200 && !fileExists(folder + L"\\go"); ++i) Sleep(50);
  std::printf("-- the server was stopped here --\n");
}

int pause(const std::wstring& what, const std::wstring& connectionString, const std::wstring& folder, std::uint64_t mib) {
  const Connection connection(connectionString);
  makeBlobTable(connection);
  // Writes, reads and slices all move 1 MiB at a time, so the piece count equals MiB: 8 MiB pauses
  // after piece 2. With fewer than 4 MiB the quarter is 0, which no piece number, counted from 1,
  // reaches, so the transfer does not stop.
  const std::uint64_t pieces = mib;  // of 1 MiB
  const auto pauseAtQuarter = [&](std::uint64_t number) {
    if (number == pieces / 4) waitForGo(folder);
  };
  // The transfer runs in one transaction, ended by the rollback below.
  connection.autocommit(false);
  if (what == L"write") {
    // The write uses row 3, leaving row 1 for read and slices.
    connection.execute(std::wstring(L"DELETE FROM ") + blobTable + L" WHERE id = 3");
    const Statement insert(connection);
    insert.prepare(std::wstring(L"INSERT INTO ") + blobTable + L" (id, img) VALUES (3, ?)");
    SQLLEN indicator = 0;
    insert.bindAtExecution(1, &indicator);
    putContent(insert, mib << 20, 1 << 20, 1, pauseAtQuarter);
  } else if (what == L"read") {
    const Statement select(connection);
    select.prepare(std::wstring(L"SELECT img FROM ") + blobTable + L" WHERE id = 1");
    // The read form reads row 1, so a write must have stored it; a failed execute or fetch exits
    // before any pause.
    select.require(SQLExecute(select.get()), "SQLExecute");
    select.require(SQLFetch(select.get()), "SQLFetch");
    getContent(select, 1 << 20, 1, pauseAtQuarter);
  } else {
    connection.execute(L"START TRANSACTION WITH CONSISTENT SNAPSHOT");
    readSlices(connection, blobTable, 1, 1 << 20, {1}, pauseAtQuarter);
  }
  // Runs whatever the transfer answered, to show what a rollback says after the server was stopped
  // and started again.
  std::printf("SQLEndTran(SQL_ROLLBACK): %s\n", connection.endTransactionOutcome(SQL_ROLLBACK).c_str());
  // Two attempts on the same connection, with a raw handle so that a failed allocation is printed
  // instead of going unnoticed; the second shows the answer once the first has been tried.
  for (const char* attempt : {"SELECT 1 on the same connection", "SELECT 1 again"}) {
    SQLHSTMT statement = nullptr;
    const SQLRETURN allocated = SQLAllocHandle(SQL_HANDLE_STMT, connection.get(), &statement);
    if (!SQL_SUCCEEDED(allocated)) {
      std::printf("%s: SQLAllocHandle(SQL_HANDLE_STMT) %s\n", attempt,
                  outcome(allocated, SQL_HANDLE_DBC, connection.get()).c_str());
      continue;
    }
    const SQLRETURN rc = SQLExecDirectW(statement, sqlText(L"SELECT 1"), SQL_NTS);
    std::printf("%s: %s\n", attempt, outcome(rc, SQL_HANDLE_STMT, statement).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: MariaDbProbe info <connection>\n"
               "       MariaDbProbe write <connection> <MiB> <piece>\n"
               "       MariaDbProbe read <connection> <piece> [cursor=forward|static|dynamic|keyset] [maxlength=N] [slice=N]\n"
               "       MariaDbProbe slices <connection> <slice>\n"
               "       MariaDbProbe consistency <connection>\n"
               "       MariaDbProbe lockwait <connection> <seconds>\n"
               "       MariaDbProbe pause write|read|slices <connection> <folder> <MiB>\n");
  // 2, the same exit code as fail().
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Unbuffered stdout: each line reaches the caller as soon as it is printed, so a script watching
  // the output while the server is stopped sees the lines so far.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 3) return usage();
  const std::wstring command = argv[1];
  // wcstoull turns a non-numeric argument into 0.
  const auto number = [&](int index) { return std::wcstoull(argv[index], nullptr, 10); };
  // Each command needs its exact argument count, except read, which takes any number of options
  // after the piece size; anything else prints the usage.
  if (command == L"info" && argc == 3) return info(argv[2]);
  if (command == L"write" && argc == 5) return write(argv[2], number(3), number(4));
  if (command == L"read" && argc >= 4) return read(argv[2], number(3), std::vector<std::wstring>(argv + 4, argv + argc));
  if (command == L"slices" && argc == 4) return slices(argv[2], number(3));
  if (command == L"consistency" && argc == 3) return consistency(argv[2]);
  if (command == L"lockwait" && argc == 4) return lockwait(argv[2], static_cast<int>(number(3)));
  if (command == L"pause" && argc == 6) return pause(argv[2], argv[3], argv[4], number(5));
  return usage();
}
