// MariaDB's ODBC driver of this bitness, reached under Wine through the
// build's driver list (scripts/odbc-drivers), against the server that
// scripts/test starts (scripts/mariadb): what a MariaDB backend will stand
// on. A LONGBLOB goes in through data at execution, piece by piece, inside a
// transaction on an InnoDB table, and comes back piece by piece.
#include <windows.h>
#include <doctest/doctest.h>

#include "TestDatabase.h"
#include "TestSupport.h"
#include "odbc/Handles.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace korvane::test;
namespace odbc = korvane::odbc;
using Bytes = std::vector<std::byte>;

// A driver call that failed shows the driver's message.
REGISTER_EXCEPTION_TRANSLATOR(const korvane::Failure& failure) { return toAnsi(failure.message()).c_str(); }

namespace {

// The driver's connection of the test's own, through the project's handles.
struct DriverConnection {
  odbc::Environment environment = [] {
    odbc::Environment e = odbc::allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE);
    SQLSetEnvAttr(e.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  odbc::Connection connection{environment, connectionOf(mariadb())};

  std::wstring info(SQLUSMALLINT type) const {
    SQLWCHAR text[256] = {};
    SQLSMALLINT length = 0;
    odbc::check(SQLGetInfoW(connection.get(), type, text, sizeof text, &length), connection);
    return reinterpret_cast<const wchar_t*>(text);
  }
};

// Inserts (id, data) with the data sent at execution in pieces of `piece`
// bytes, the way a transfer feeds a field.
void insertInPieces(const odbc::Connection& connection, const std::wstring& table, int id, const Bytes& data,
                    std::size_t piece) {
  const odbc::Statement insert = connection.newStatement();
  odbc::check(SQLPrepareW(insert.get(), odbc::sqlText(L"INSERT INTO " + table + L" (id, img) VALUES (?, ?)"), SQL_NTS),
              insert);
  SQLINTEGER key = id;
  SQLLEN keyIndicator = 0, dataIndicator = SQL_DATA_AT_EXEC;
  odbc::check(SQLBindParameter(insert.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyIndicator),
              insert);
  odbc::check(SQLBindParameter(insert.get(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                               reinterpret_cast<SQLPOINTER>(2), 0, &dataIndicator),
              insert);
  REQUIRE(SQLExecute(insert.get()) == SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  REQUIRE(SQLParamData(insert.get(), &token) == SQL_NEED_DATA);
  CHECK(token == reinterpret_cast<SQLPOINTER>(2));
  for (std::size_t offset = 0; offset < data.size(); offset += piece) {
    const std::size_t count = std::min(piece, data.size() - offset);
    odbc::check(SQLPutData(insert.get(), const_cast<std::byte*>(data.data() + offset), SQLLEN(count)), insert);
  }
  odbc::check(SQLParamData(insert.get(), &token), insert);
}

// The field of the row, read with SQLGetData in pieces of `piece` bytes.
Bytes readInPieces(const odbc::Connection& connection, const std::wstring& table, int id, std::size_t piece) {
  const odbc::Statement select = connection.newStatement();
  odbc::check(SQLPrepareW(select.get(), odbc::sqlText(L"SELECT img FROM " + table + L" WHERE id = ?"), SQL_NTS), select);
  SQLINTEGER key = id;
  SQLLEN keyIndicator = 0;
  odbc::check(SQLBindParameter(select.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyIndicator),
              select);
  odbc::check(SQLExecute(select.get()), select);
  REQUIRE(SQLFetch(select.get()) == SQL_SUCCESS);
  Bytes data, buffer(piece);
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(select.get(), 1, SQL_C_BINARY, buffer.data(), SQLLEN(piece), &indicator);
    if (rc == SQL_NO_DATA) break;
    odbc::check(rc, select);
    REQUIRE(indicator != SQL_NULL_DATA);
    // The driver holds the row: the first piece already tells what is left.
    if (data.empty()) CHECK(indicator != SQL_NO_TOTAL);
    const std::size_t count = rc == SQL_SUCCESS ? std::size_t(indicator) : piece;
    data.insert(data.end(), buffer.begin(), buffer.begin() + count);
    if (rc == SQL_SUCCESS) break;
  }
  return data;
}

}  // namespace

TEST_CASE("MariaDB: the driver of this bitness reaches the test server under Wine") {
  const DriverConnection driver;
  CHECK(driver.info(SQL_DBMS_NAME) == L"MariaDB");
  CHECK(driver.info(SQL_DRIVER_NAME).find(L"maodbc") != std::wstring::npos);
  Database db(mariadb());
  CHECK(db.number(L"SELECT @@max_allowed_packet") >= 16 << 20);
}

TEST_CASE("MariaDB: a LONGBLOB sent in pieces inside a transaction comes back in pieces, byte for byte") {
  const DriverConnection driver;
  Database db(mariadb());
  const std::wstring table = tableName(L"driver_smoke");
  db.execute(L"DROP TABLE IF EXISTS " + table);
  db.execute(L"CREATE TABLE " + table + L" (id INTEGER PRIMARY KEY, img LONGBLOB) ENGINE=InnoDB");
  REQUIRE(db.text(L"SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                  table + L"'") == L"InnoDB");

  struct Case {
    int id;
    std::size_t size, piece;
  };
  // A single byte; a few hundred KiB in pieces of 64 KiB, the last one short.
  for (const Case c : {Case{1, 1, 65536}, Case{2, 300 * 1024 + 3, 65536}}) {
    CAPTURE(c.size);
    const Bytes data = pattern(c.size, c.id);
    {
      odbc::DriverTransaction transaction(driver.connection);
      insertInPieces(driver.connection, table, c.id, data, c.piece);
      // Another connection does not see the row before the commit.
      CHECK(db.number(L"SELECT COUNT(*) FROM " + table + L" WHERE id = " + std::to_wstring(c.id)) == 0);
      transaction.commit();
    }
    CHECK(db.number(L"SELECT LENGTH(img) FROM " + table + L" WHERE id = " + std::to_wstring(c.id)) == std::int64_t(c.size));
    CHECK(readInPieces(driver.connection, table, c.id, 10000) == data);
  }

  // A transaction that ends without its commit leaves nothing.
  {
    odbc::DriverTransaction transaction(driver.connection);
    insertInPieces(driver.connection, table, 3, pattern(100000, 3), 65536);
  }
  CHECK(db.number(L"SELECT COUNT(*) FROM " + table + L" WHERE id = 3") == 0);
  db.execute(L"DROP TABLE " + table);
}
