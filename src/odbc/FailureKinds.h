// What a driver's failure is about, read from its first diagnostic record:
// by the table of codes its database's dialect holds (dialects/: the
// server's SQLSTATEs for PostgreSQL, MariaDB's native error numbers,
// SQLite's result codes), then by the SQLSTATEs of the ODBC standard, which
// every driver uses.
#pragma once
#include <windows.h>
#include <sql.h>

#include <span>
#include <string_view>

#include "support/Failure.h"

namespace korvane::odbc {

// A SQLSTATE and its kind; an entry of two characters stands for the
// SQLSTATE's whole class, which a full entry overrides.
struct StateKind {
  std::wstring_view state;
  FailureKind kind;
};

// A native error number and its kind.
struct CodeKind {
  SQLINTEGER code;
  FailureKind kind;
};

// One database's own codes: its SQLSTATEs, read first, and its native error
// numbers.
struct FailureTable {
  std::span<const StateKind> states;
  std::span<const CodeKind> codes;
};

// What a statement the server gave up on counts as: a deadlock, a lock not
// granted in time, and a statement cancelled by a timeout (or an
// administrator's cancel, which the server reports alike) all say that the
// call may succeed when it is tried again.
inline constexpr FailureKind GaveUp = FailureKind::DatabaseBusy;

// The kind of a failure reported with `sqlState` and `nativeError`: `own`
// first, then ODBC's SQLSTATEs; Unclassified where neither names it.
FailureKind failureKind(const FailureTable& own, std::wstring_view sqlState, SQLINTEGER nativeError);

}  // namespace korvane::odbc
