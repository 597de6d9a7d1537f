#include "odbc/FailureKinds.h"

#include <span>

namespace korvane::odbc {
namespace {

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

// What a statement the server gave up on counts as: a deadlock, a lock not
// granted in time, and a statement cancelled by a timeout (or an
// administrator's cancel, which the server reports alike) all say that the
// call may succeed when it is tried again.
constexpr FailureKind GaveUp = FailureKind::DatabaseBusy;

constexpr StateKind OdbcStates[] = {
    {L"42S02", FailureKind::NoSuchTable},
    {L"42S22", FailureKind::NoSuchField},
    // A connection not made: refused, unreachable, the login refused, or a
    // data source or driver the driver manager does not find.
    {L"08001", FailureKind::ConnectionFailed},
    {L"08004", FailureKind::ConnectionFailed},
    {L"28000", FailureKind::ConnectionFailed},
    {L"IM", FailureKind::ConnectionFailed},
    // Any other of class 08: a connection that was made and broke.
    {L"08", FailureKind::ConnectionLost},
    {L"HYT00", GaveUp},
    {L"40001", GaveUp},  // a serialization failure
    {L"25006", FailureKind::DatabaseReadOnly},
};

// The server's own SQLSTATEs, which psqlODBC hands on.
constexpr StateKind PostgresStates[] = {
    {L"42P01", FailureKind::NoSuchTable},       // undefined_table
    {L"42703", FailureKind::NoSuchField},       // undefined_column
    {L"40P01", GaveUp},                         // deadlock_detected
    {L"55P03", GaveUp},                         // lock_not_available: lock_timeout, NOWAIT
    {L"57014", GaveUp},                         // query_canceled: statement_timeout, a cancel request
    {L"25006", FailureKind::DatabaseReadOnly},  // read_only_sql_transaction: a standby, a read-only default
    {L"57P01", FailureKind::ConnectionLost},    // admin_shutdown: the server stops, the backend was ended
    {L"57P02", FailureKind::ConnectionLost},    // crash_shutdown
    {L"57P03", FailureKind::ConnectionFailed},  // cannot_connect_now: starting up, shutting down
    {L"53300", FailureKind::ConnectionFailed},  // too_many_connections
};

// MariaDB's (and MySQL's) error numbers, most of which its driver reports
// under the general SQLSTATE HY000.
constexpr CodeKind MariaDbCodes[] = {
    {1205, GaveUp},                                // ER_LOCK_WAIT_TIMEOUT
    {1213, GaveUp},                                // ER_LOCK_DEADLOCK
    {1969, GaveUp},                                // ER_STATEMENT_TIMEOUT: max_statement_time
    {1317, GaveUp},                                // ER_QUERY_INTERRUPTED: KILL QUERY
    {1290, FailureKind::DatabaseReadOnly},         // ER_OPTION_PREVENTS_STATEMENT: the server's read_only
    {1792, FailureKind::DatabaseReadOnly},         // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    {1146, FailureKind::NoSuchTable},              // ER_NO_SUCH_TABLE
    {1054, FailureKind::NoSuchField},              // ER_BAD_FIELD_ERROR
    {2006, FailureKind::ConnectionLost},           // CR_SERVER_GONE_ERROR
    {2013, FailureKind::ConnectionLost},           // CR_SERVER_LOST
    {1927, FailureKind::ConnectionLost},           // ER_CONNECTION_KILLED
    {4031, FailureKind::ConnectionLost},           // ER_CLIENT_INTERACTION_TIMEOUT
    {2002, FailureKind::ConnectionFailed},         // CR_CONNECTION_ERROR: no server at the socket
    {2003, FailureKind::ConnectionFailed},         // CR_CONN_HOST_ERROR: no server at the host and port
    {2005, FailureKind::ConnectionFailed},         // CR_UNKNOWN_HOST
    {1040, FailureKind::ConnectionFailed},         // ER_CON_COUNT_ERROR: too many connections
    {1045, FailureKind::ConnectionFailed},         // ER_ACCESS_DENIED_ERROR: the login refused
    {1049, FailureKind::ConnectionFailed},         // ER_BAD_DB_ERROR: no such database
};

// SQLite's result codes, which its driver reports as native errors.
constexpr CodeKind SqliteCodes[] = {
    {5, FailureKind::DatabaseBusy},      // SQLITE_BUSY
    {6, FailureKind::DatabaseBusy},      // SQLITE_LOCKED
    {8, FailureKind::DatabaseReadOnly},  // SQLITE_READONLY
};

const StateKind* findState(std::span<const StateKind> table, std::wstring_view state) {
  for (const StateKind& entry : table) {
    if (entry.state == state) return &entry;
  }
  for (const StateKind& entry : table) {
    if (entry.state.size() == 2 && state.starts_with(entry.state)) return &entry;
  }
  return nullptr;
}

const CodeKind* findCode(std::span<const CodeKind> table, SQLINTEGER code) {
  for (const CodeKind& entry : table) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

FailureKind failureKind(Dbms dbms, std::wstring_view sqlState, SQLINTEGER nativeError) {
  const StateKind* byState = nullptr;
  const CodeKind* byCode = nullptr;
  switch (dbms) {
    case Dbms::PostgreSQL: byState = findState(PostgresStates, sqlState); break;
    case Dbms::MariaDB: byCode = findCode(MariaDbCodes, nativeError); break;
    case Dbms::SQLite: byCode = findCode(SqliteCodes, nativeError); break;
    case Dbms::Other: break;
  }
  if (byState) return byState->kind;
  if (byCode) return byCode->kind;
  if (const StateKind* odbc = findState(OdbcStates, sqlState)) return odbc->kind;
  return FailureKind::Unclassified;
}

}  // namespace korvane::odbc
