#include "odbc/Link.h"

#include "odbc/dialects/Dialect.h"
#include "support/Assert.h"

namespace korvane::odbc {
namespace {

// An environment for ODBC 3 behaviour.
Environment newEnvironment() {
  Environment environment = allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE);
  check(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment.get());
  return environment;
}

// This process's bitness, and the ODBC Data Source Administrator that keeps
// the data sources and drivers of programs of that bitness.
struct OdbcAdministrator {
  const wchar_t* bitness;
  const wchar_t* program;
};
OdbcAdministrator administratorOfThisProcess() {
  if (sizeof(void*) == 8) return {L"64-bit", L"%SystemRoot%\\System32\\odbcad32.exe"};
  BOOL onWow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &onWow64);
  return {L"32-bit", onWow64 ? L"%SystemRoot%\\SysWOW64\\odbcad32.exe" : L"%SystemRoot%\\System32\\odbcad32.exe"};
}

// What to do when the driver manager finds neither the data source nor the
// driver that a connection string names: data sources and drivers are kept
// apart for 32-bit and 64-bit programs.
std::wstring missingSourceAdvice(const ConnectionString& connection) {
  const OdbcAdministrator administrator = administratorOfThisProcess();
  const std::wstring where = std::wstring(L" for ") + administrator.bitness + L" programs, which find theirs in the " +
                             administrator.bitness + L" ODBC Data Source Administrator (" + administrator.program +
                             L")";
  if (const auto dsn = connection.value(L"DSN")) {
    return L"The ODBC data source \"" + *dsn + L"\" is not defined" + where +
           L": define it there, or name the driver instead (DRIVER={...};...)";
  }
  if (const auto driver = connection.value(L"Driver")) {
    return L"The ODBC driver " + *driver + L" is not installed" + where + L": install the driver of that bitness";
  }
  return L"The connection string names no ODBC data source (DSN=...) or driver (DRIVER={...})";
}

}  // namespace

Link::Link(const ConnectionString& connection) : client_(connection), environment_(newEnvironment()) {
  const std::wstring driverString = client_.withoutProvider();
  const bool sqliteNamed = namesSqliteDriver(client_);
  connect(sqliteNamed ? withoutDriverWaits(driverString) : driverString);
  if (sqliteNamed && dialect().waitsForLocks()) {
    locks_.emplace(busyTimeout(client_), connection_->connectTime());
    return;
  }
  // A driver whose name only looked like SQLite's gets the string as the
  // client wrote it.
  if (sqliteNamed) connect(driverString);
  if (dialect().waitsForLocks()) {
    locks_.emplace(busyTimeout(ConnectionString(connection_->completed())), connection_->connectTime());
    connect(withoutDriverWaits(driverString));
  }
}

void Link::connect(const std::wstring& connectionString) {
  connection_.reset();
  try {
    connection_.emplace(environment_, connectionString);
  } catch (const DriverFailure& failure) {
    if (failure.sqlState() != L"IM002") throw;
    throw DriverFailure(failure.kind(), missingSourceAdvice(client_) + L" (" + failure.message() + L")",
                        failure.sqlState(), failure.nativeError());
  }
  driver_ = driverTraits(*connection_);
}

SessionLink::SessionLink(const ConnectionString& connection)
    : owned_(std::make_unique<Link>(connection)), link_(*owned_) {
  link_.inSession_ = true;
}

SessionLink::SessionLink(Link& kept) : link_(kept) {
  KORVANE_ASSERT(!link_.inSession_);
  if (link_.lost_) {
    throw Failure(FailureKind::ConnectionLost,
                  L"The connection to the database was lost in an earlier call on it: connect again");
  }
  link_.inSession_ = true;
}

SessionLink::~SessionLink() { link_.inSession_ = false; }

}  // namespace korvane::odbc
