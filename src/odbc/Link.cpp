#include "odbc/Link.h"

namespace korvane::odbc {
namespace {

// An environment for ODBC 3 behaviour.
Environment newEnvironment() {
  Environment environment = allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE);
  check(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment.get());
  return environment;
}

}  // namespace

Link::Link(const std::wstring& connectionString) : environment_(newEnvironment()) {
  const bool sqliteNamed = namesSqliteDriver(connectionString);
  connect(sqliteNamed ? withoutDriverWaits(connectionString) : connectionString);
  if (sqliteNamed && driver_.dbms == Dbms::SQLite) {
    locks_.emplace(busyTimeout(connectionString), connection_->connectTime());
    return;
  }
  // A driver whose name only looked like SQLite's gets the string as the
  // client wrote it.
  if (sqliteNamed) connect(connectionString);
  if (driver_.dbms == Dbms::SQLite) {
    locks_.emplace(busyTimeout(connection_->completed()), connection_->connectTime());
    connect(withoutDriverWaits(connectionString));
  }
}

void Link::connect(const std::wstring& connectionString) {
  connection_.reset();
  connection_.emplace(environment_, connectionString);
  driver_ = driverTraits(*connection_);
}

}  // namespace korvane::odbc
