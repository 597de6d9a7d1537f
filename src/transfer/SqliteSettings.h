// The connection string of the SQLite engine embedded in the library:
//   Provider=Korvane.SQLite;Data Source=<database file>[;Timeout=<ms>]
// The database file is a Windows path. Timeout is the longest a call waits,
// in all, for locks that other connections hold.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Long enough for writers that queue behind each other's files of hundreds
// of megabytes, and no longer than the half minute after which an ADO
// command gives up by default: a lock held beyond it is a lock to report.
inline constexpr std::chrono::milliseconds DefaultBusyTimeout{30000};

struct SqliteSettings {
  std::wstring databaseFile;
  std::chrono::milliseconds busyTimeout = DefaultBusyTimeout;
};

// The settings of a connection string that names Provider=Korvane.SQLite, or
// nothing for one that names another provider or none. A string for the
// engine is refused with a Failure that names what is wrong: a keyword
// other than Provider, Data Source and Timeout, one given twice, a pair
// without '=', a missing or empty Data Source, a Timeout that is not a whole
// number of milliseconds from 0 to 2147483647.
std::optional<SqliteSettings> sqliteSettings(std::wstring_view connectionString);

}  // namespace korvane
