// The connection string of the SQLite engine compiled into the library:
//   Provider=Korvane.SQLite;Data Source=<database file>[;Timeout=<ms>]
// The database file is a Windows path. Timeout is the longest a call waits,
// in all, for locks that other connections hold.
#pragma once
#include "support/ConnectionString.h"

#include <chrono>
#include <string>

namespace korvane::embedded {

// Long enough for writers that queue behind each other's files of hundreds
// of megabytes, and no longer than the half minute after which an ADO
// command gives up by default: a lock held beyond it is a lock to report.
inline constexpr std::chrono::milliseconds DefaultBusyTimeout{30000};

struct Settings {
  std::wstring databaseFile;
  std::chrono::milliseconds busyTimeout = DefaultBusyTimeout;
};

// The settings of a connection string for the engine (its engine() is
// Embedded). A string the engine cannot take is refused with a Failure that
// names what is wrong: a keyword other than Provider, Data Source and
// Timeout, one given twice, a pair without '=', a missing or empty Data
// Source, a Timeout that is not a whole number of milliseconds from 0 to
// 2147483647.
Settings settingsOf(const ConnectionString& connection);

}  // namespace korvane::embedded
