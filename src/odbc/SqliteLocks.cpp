#include "odbc/SqliteLocks.h"

#include "support/Failure.h"
#include "support/ConnectionString.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace korvane::odbc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// SQLite's result codes for a database that another connection has locked,
// which the driver reports as the native error.
constexpr SQLINTEGER Busy = 5;
constexpr SQLINTEGER Locked = 6;

// The driver's default and greatest busy timeouts.
constexpr milliseconds DriverDefaultTimeout{100000};
constexpr milliseconds DriverLongestTimeout{1000000};

// A pause between two tries: the driver's own give up at once when the lock
// is one it will not wait for.
constexpr milliseconds Pause{10};

// Whether a call on `statement` that answered `rc` met another connection's lock.
bool metLock(SQLRETURN rc, const Statement& statement) {
  if (rc != SQL_ERROR) return false;
  const SQLINTEGER code = driverFailure(rc, SQL_HANDLE_STMT, statement.get()).nativeError();
  return code == Busy || code == Locked;
}

}  // namespace

LockWait::LockWait(milliseconds timeout, milliseconds spent)
    : timeout_(timeout), left_(std::max(timeout - spent, milliseconds{0})) {}

SQLRETURN LockWait::retry(const Statement& statement, const std::function<SQLRETURN()>& attempt) {
  const auto started = steady_clock::now();
  for (;;) {
    const auto tried = steady_clock::now();
    const SQLRETURN rc = attempt();
    if (!metLock(rc, statement)) {
      left_ -= std::min(left_, std::chrono::duration_cast<milliseconds>(tried - started));
      return rc;
    }
    const auto waited = steady_clock::now() - started;
    if (waited >= left_) {
      left_ = milliseconds{0};
      throw Failure(FailureKind::DatabaseBusy,
                    L"[SQLite]database is locked: another connection held it for the whole busy timeout (" +
                    std::to_wstring(timeout_.count()) + L" ms)");
    }
    // The last pause ends with the budget, and one more try follows it.
    const auto rest = std::chrono::ceil<milliseconds>(left_ - waited);
    Sleep(static_cast<DWORD>(std::clamp(rest, milliseconds{1}, Pause).count()));
  }
}

void LockWait::execute(const Connection& connection, const std::wstring& sql) {
  const Statement statement = connection.newStatement();
  check(retry(statement, [&] { return SQLExecDirectW(statement.get(), sqlText(sql), SQL_NTS); }), statement);
}

milliseconds busyTimeout(const ConnectionString& connection) {
  // The driver's own reading of its Timeout keyword: a whole number of
  // milliseconds, out-of-range values taken as its longest.
  const std::wstring setting = connection.value(L"Timeout").value_or(L"");
  wchar_t* end = nullptr;
  const long long value = std::wcstoll(setting.c_str(), &end, 0);
  if (setting.empty() || *end != 0) return DriverDefaultTimeout;
  if (value < 1 || value > DriverLongestTimeout.count()) return DriverLongestTimeout;
  return milliseconds{value};
}

bool namesSqliteDriver(const ConnectionString& connection) {
  for (const auto& pair : connection.pairs()) {
    if (sameKeyword(pair.keyword, L"DSN") || sameKeyword(pair.keyword, L"FILEDSN")) return false;
  }
  std::wstring driver = connection.value(L"Driver").value_or(L"");
  std::transform(driver.begin(), driver.end(), driver.begin(), [](wchar_t c) { return std::towlower(c); });
  return driver.find(L"sqlite") != std::wstring::npos;
}

std::wstring withoutDriverWaits(const std::wstring& connectionString) {
  // The driver takes the first value of a keyword it finds.
  return L"Timeout=1;" + connectionString;
}

ImmediateTransaction::ImmediateTransaction(const Connection& connection, LockWait& locks)
    : connection_(connection), locks_(locks) {
  locks_.execute(connection_, L"BEGIN IMMEDIATE");
}

ImmediateTransaction::~ImmediateTransaction() {
  if (committed_) return;
  Statement rollback;
  if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_.get(), rollback.put()))) {
    SQLExecDirectW(rollback.get(), sqlText(L"ROLLBACK"), SQL_NTS);
  }
}

void ImmediateTransaction::commit() {
  locks_.execute(connection_, L"COMMIT");
  committed_ = true;
}

}  // namespace korvane::odbc
