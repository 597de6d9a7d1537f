// What a session on SQLite reads from the client's connection string before
// it connects: whether it can connect once without the driver's waits, and
// the busy timeout the driver would have read.
#include <windows.h>
#include <doctest/doctest.h>

#include "odbc/SqliteLocks.h"

#include <cwchar>
#include <string>

using korvane::odbc::busyTimeout;
using korvane::odbc::namesSqliteDriver;

// Each row pairs a connection string with whether it should name SQLite's driver. The keyword's
// case and the braces around the driver name vary. Any DSN or FILEDSN key makes the answer false
// wherever it stands, before or after DRIVER. A driver other than SQLite's, or no DRIVER key at
// all, is false too.
TEST_CASE("a connection string names SQLite's driver only without a data source") {
  const struct {
    const wchar_t* connection;
    bool named;
  } cases[] = {
      {L"DRIVER={SQLite3};Database=C:\\data\\files.db", true},
      {L"driver={SQLite3 ODBC Driver};database=files.db;Timeout=5000", true},
      {L"Driver=SQLITE3;Database=files.db", true},
      {L"DSN=Files;DRIVER={SQLite3}", false},
      {L"DRIVER={SQLite3};dsn=Files", false},
      {L"FILEDSN=files.dsn;DRIVER={SQLite3}", false},
      {L"DSN=SQLite3", false},
      {L"DRIVER={PostgreSQL Unicode};Server=localhost", false},
      {L"Database=files.db", false},
  };
  for (const auto& c : cases) {
    // CAPTURE wants a narrow string, so each wide character is cut to a char. That keeps these
    // all-ASCII cases readable in a failure report.
    CAPTURE(std::string(c.connection, c.connection + std::wcslen(c.connection)));
    CHECK(namesSqliteDriver(korvane::ConnectionString(c.connection)) == c.named);
  }
}

// From the table: with no Timeout the value is 100000. With two Timeouts only the first counts, so
// "Timeout=2000;...;Timeout=50" gives 2000. "0x10" is read as hexadecimal and gives 16. Both 0 and
// 5000000 come out as 1000000. Text that is no number, such as "soon", falls back to 100000.
TEST_CASE("the busy timeout is the first Timeout of the string, read as the driver reads it") {
  const struct {
    const wchar_t* connection;
    long long milliseconds;
  } cases[] = {
      {L"DRIVER={SQLite3};Database=a.db", 100000},
      {L"DRIVER={SQLite3};Database=a.db;Timeout=2000", 2000},
      {L"Timeout=2000;DRIVER={SQLite3};Timeout=50", 2000},
      {L"DRIVER={SQLite3};Timeout=0x10", 16},
      {L"DRIVER={SQLite3};Timeout=0", 1000000},
      {L"DRIVER={SQLite3};Timeout=5000000", 1000000},
      {L"DRIVER={SQLite3};Timeout=soon", 100000},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.connection, c.connection + std::wcslen(c.connection)));
    // busyTimeout returns a duration whose count() is compared with the expected milliseconds.
    CHECK(busyTimeout(korvane::ConnectionString(c.connection)).count() == c.milliseconds);
  }
}
