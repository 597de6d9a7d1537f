// How a driver's SQLSTATE and native error number become a failure's kind,
// per database, read through the dialect the database's name chooses.
#include <windows.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "odbc/dialects/Dialect.h"

using korvane::FailureKind;
using korvane::odbc::dialectNamed;

namespace {
// The names the drivers give their databases (SQL_DBMS_NAME); any other
// name is served by the generic dialect.
namespace Dbms {
constexpr const wchar_t* PostgreSQL = L"PostgreSQL";
constexpr const wchar_t* MariaDB = L"MariaDB";
constexpr const wchar_t* SQLite = L"SQLite";
constexpr const wchar_t* Other = L"Microsoft SQL Server";
}  // namespace Dbms
}  // namespace

TEST_CASE("a driver's SQLSTATE and native error number give the failure's kind, by the database's own codes first") {
  const struct {
    const wchar_t* dbms;
    const wchar_t* state;
    SQLINTEGER native;
    FailureKind kind;
  } cases[] = {
      // PostgreSQL: the server's SQLSTATEs, as psqlODBC hands them on.
      {Dbms::PostgreSQL, L"40P01", 7, FailureKind::DatabaseBusy},        // deadlock
      {Dbms::PostgreSQL, L"55P03", 7, FailureKind::DatabaseBusy},        // lock_timeout, NOWAIT
      {Dbms::PostgreSQL, L"57014", 7, FailureKind::DatabaseBusy},        // statement_timeout, cancel
      {Dbms::PostgreSQL, L"40001", 7, FailureKind::DatabaseBusy},        // serialization, a standby's recovery conflict
      {Dbms::PostgreSQL, L"25006", 7, FailureKind::DatabaseReadOnly},    // standby, read-only transaction
      {Dbms::PostgreSQL, L"08001", 101, FailureKind::ConnectionFailed},  // no server
      {Dbms::PostgreSQL, L"08006", 35, FailureKind::ConnectionLost},     // the connection broke
      {Dbms::PostgreSQL, L"08S01", 35, FailureKind::ConnectionLost},
      {Dbms::PostgreSQL, L"57P01", 7, FailureKind::ConnectionLost},      // the backend was ended
      {Dbms::PostgreSQL, L"57P03", 7, FailureKind::ConnectionFailed},    // the server is starting
      {Dbms::PostgreSQL, L"42P01", 7, FailureKind::NoSuchTable},
      {Dbms::PostgreSQL, L"42703", 7, FailureKind::NoSuchField},
      {Dbms::PostgreSQL, L"23505", 7, FailureKind::Unclassified},        // a unique key violated
      {Dbms::PostgreSQL, L"HY000", 1205, FailureKind::Unclassified},     // MariaDB's number means nothing here
      // MariaDB: its error numbers, mostly under the general HY000.
      {Dbms::MariaDB, L"HY000", 1205, FailureKind::DatabaseBusy},        // lock wait timeout
      {Dbms::MariaDB, L"40001", 1213, FailureKind::DatabaseBusy},        // deadlock
      {Dbms::MariaDB, L"70100", 1969, FailureKind::DatabaseBusy},        // max_statement_time
      {Dbms::MariaDB, L"HY000", 1290, FailureKind::DatabaseReadOnly},    // --read-only
      {Dbms::MariaDB, L"25006", 1792, FailureKind::DatabaseReadOnly},    // a read-only transaction
      {Dbms::MariaDB, L"08S01", 2006, FailureKind::ConnectionLost},      // server has gone away
      {Dbms::MariaDB, L"HY000", 2006, FailureKind::ConnectionLost},
      {Dbms::MariaDB, L"HY000", 2013, FailureKind::ConnectionLost},      // lost connection during a query
      {Dbms::MariaDB, L"08S01", 2003, FailureKind::ConnectionFailed},    // no server at the port
      {Dbms::MariaDB, L"28000", 1045, FailureKind::ConnectionFailed},    // the login refused
      {Dbms::MariaDB, L"42S02", 1146, FailureKind::NoSuchTable},
      {Dbms::MariaDB, L"HY000", 1105, FailureKind::Unclassified},        // a value over max_allowed_packet
      {Dbms::MariaDB, L"55P03", 0, FailureKind::Unclassified},           // PostgreSQL's SQLSTATE means nothing here
      // A Galera cluster: a certification conflict, a node out of the
      // cluster, a commit the cluster failed.
      {Dbms::MariaDB, L"40001", 1213, FailureKind::DatabaseBusy},
      {Dbms::MariaDB, L"08S01", 1047, FailureKind::ConnectionLost},
      {Dbms::MariaDB, L"HY000", 1047, FailureKind::ConnectionLost},
      {Dbms::MariaDB, L"HY000", 1180, FailureKind::DatabaseBusy},
      {Dbms::SQLite, L"HY000", 1047, FailureKind::Unclassified},         // MariaDB's numbers mean nothing to SQLite
      // SQLite's driver: SQLite's result codes.
      {Dbms::SQLite, L"HY000", 5, FailureKind::DatabaseBusy},
      {Dbms::SQLite, L"HY000", 6, FailureKind::DatabaseBusy},
      {Dbms::SQLite, L"HY000", 8, FailureKind::DatabaseReadOnly},
      {Dbms::SQLite, L"HY000", 1, FailureKind::Unclassified},
      // Any other driver: the SQLSTATEs of the ODBC standard alone.
      {Dbms::Other, L"42S02", 208, FailureKind::NoSuchTable},
      {Dbms::Other, L"42S22", 207, FailureKind::NoSuchField},
      {Dbms::Other, L"IM002", 0, FailureKind::ConnectionFailed},
      {Dbms::Other, L"08004", 0, FailureKind::ConnectionFailed},
      {Dbms::Other, L"08S01", 0, FailureKind::ConnectionLost},
      {Dbms::Other, L"HYT00", 0, FailureKind::DatabaseBusy},
      {Dbms::Other, L"25006", 0, FailureKind::DatabaseReadOnly},
      {Dbms::Other, L"HY000", 1205, FailureKind::Unclassified},
      {Dbms::Other, L"40P01", 0, FailureKind::Unclassified},
      {Dbms::Other, L"", 0, FailureKind::Unclassified},
  };
  for (const auto& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.dbms));
    CAPTURE(korvane::test::toAnsi(c.state));
    CAPTURE(c.native);
    CHECK(dialectNamed(c.dbms).failureKind(c.state, c.native) == c.kind);
  }
}
