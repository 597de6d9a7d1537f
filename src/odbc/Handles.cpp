/*
 * Makes and owns the ODBC handles. allocate creates environment, connection and statement handles
 * and turns a failed allocation into the parent's diagnostics. Connection connects without
 * prompting, then keeps the completed string, the time taken and the dialect chosen from the
 * database's name. driverFailure reads every diagnostic record of a handle into one failure, whose
 * kind comes only from ODBC's SQLSTATEs; Connection::classified later reads it again through the
 * dialect's codes and the connection's state. DriverTransaction turns autocommit off for its life
 * and rolls back unless committed.
 */
#include "odbc/Handles.h"

#include "odbc/dialects/Dialect.h"
#include "support/Failure.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace korvane::odbc {
namespace {

// MariaDB's client library found no server where the connection string
// points (CR_CONNECTION_ERROR on a socket, CR_CONN_HOST_ERROR on a host and
// port): what to check, which its own message leaves unsaid.
bool foundNoMariaDbServer(SQLINTEGER nativeError) { return nativeError == 2002 || nativeError == 2003; }
// Appended to the driver's own message, hence the leading colon.
constexpr std::wstring_view NoMariaDbServerAdvice =
    L": no server answers at that host and port. Start the server, or check Server and Port in the connection "
    L"string (MariaDB and MySQL listen on 3306 unless told otherwise)";

}  // namespace

template <SQLSMALLINT Type>
Handle<Type> allocate(SQLHANDLE parent) {
  Handle<Type> result;
  const SQLRETURN rc = SQLAllocHandle(Type, parent, result.put());
  if (!SQL_SUCCEEDED(rc)) {
    // An environment has no parent whose diagnostics could be read.
    if (parent == SQL_NULL_HANDLE) {
      throw Failure(FailureKind::ConnectionFailed, L"The ODBC driver manager cannot be used");
    }
    // A statement's diagnostics are read from its connection, a connection's from its environment.
    check(rc, Type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent);
  }
  return result;
}

// The template is defined only here, so only these three types can be allocated elsewhere.
template Environment allocate<SQL_HANDLE_ENV>(SQLHANDLE);
template Handle<SQL_HANDLE_DBC> allocate<SQL_HANDLE_DBC>(SQLHANDLE);
template Statement allocate<SQL_HANDLE_STMT>(SQLHANDLE);

Connection::Connection(const Environment& environment, const std::wstring& connectionString)
    : dbc_(allocate<SQL_HANDLE_DBC>(environment.get())) {
  SQLWCHAR completed[1024];
  SQLSMALLINT completedLength = 0;
  // Copied because SQLDriverConnectW takes a pointer that is not const.
  std::wstring text = connectionString;
  const auto started = std::chrono::steady_clock::now();
  const SQLRETURN rc = SQLDriverConnectW(dbc_.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                         static_cast<SQLSMALLINT>(text.size()), completed,
                                         sizeof completed / sizeof *completed, &completedLength, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // Whatever stops a connection from being made, it was not made.
    const DriverFailure failure = driverFailure(rc, SQL_HANDLE_DBC, dbc_.get());
    std::wstring message = failure.message();
    if (foundNoMariaDbServer(failure.nativeError())) message += NoMariaDbServerAdvice;
    throw DriverFailure(FailureKind::ConnectionFailed, message, failure.sqlState(), failure.nativeError());
  }
  connectTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The driver reports the full length even when it truncated, and the length could be negative:
  // e.g. 1500 gives 1023 characters, the buffer less its terminator.
  const auto length = std::min<size_t>(std::max<SQLSMALLINT>(completedLength, 0), sizeof completed / sizeof *completed - 1);
  completed_.assign(reinterpret_cast<const wchar_t*>(completed), length);
  SQLWCHAR name[32] = {};
  SQLSMALLINT nameLength = 0;
  // SQLGetInfoW takes a string buffer's length in bytes, here 64.
  const bool named = SQL_SUCCEEDED(SQLGetInfoW(dbc_.get(), SQL_DBMS_NAME, name, sizeof name, &nameLength));
  dialect_ = &dialectNamed(named ? reinterpret_cast<const wchar_t*>(name) : L"");
}

Connection::~Connection() { SQLDisconnect(dbc_.get()); }

Statement Connection::newStatement() const { return allocate<SQL_HANDLE_STMT>(dbc_.get()); }

bool Connection::dead() const {
  SQLUINTEGER state = SQL_CD_FALSE;
  // SQL_CD_FALSE stays where the call succeeds without writing.
  const SQLRETURN rc = SQLGetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &state, 0, nullptr);
  // A driver that cannot even answer this has lost its connection too.
  return !SQL_SUCCEEDED(rc) || state == SQL_CD_TRUE;
}

DriverFailure Connection::classified(const DriverFailure& failure) const {
  // The dialect's codes are read before ODBC's.
  FailureKind kind = dialect_->failureKind(failure.sqlState(), failure.nativeError());
  // Where the codes do not tell, the kind the caller found out stays (a
  // missing table that SQLite's driver reports as a general error).
  if (kind == FailureKind::Unclassified) kind = failure.kind();
  // dead() is asked only when the codes do not already say ConnectionLost; e.g. a failure of class
  // 42 on a connection the driver holds for dead still becomes ConnectionLost, with the explaining
  // prefix.
  if (kind != FailureKind::ConnectionLost && !dead()) {
    return DriverFailure(kind, failure.message(), failure.sqlState(), failure.nativeError());
  }
  return DriverFailure(FailureKind::ConnectionLost,
                       L"The connection to the database server was lost: " + failure.message(), failure.sqlState(),
                       failure.nativeError());
}

DriverTransaction::DriverTransaction(const Connection& connection) : connection_(connection) {
  // Autocommit off starts the transaction with the next statement.
  check(SQLSetConnectAttrW(connection.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        connection);
}

DriverTransaction::~DriverTransaction() {
  // Autocommit again only once nothing of the transaction is open, as
  // switching it on commits what is. Where it stays off (a connection that
  // failed), the connection is on its way to be closed.
  if (committed_ || SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK))) {
    SQLSetConnectAttrW(connection_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }
}

void DriverTransaction::commit() {
  check(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_COMMIT), connection_);
  // Set only after the commit succeeded, so a failed commit is rolled back by the destructor.
  committed_ = true;
}

DriverTraits driverTraits(const Connection& connection) {
  DriverTraits traits;
  SQLWCHAR text[8] = {};
  SQLSMALLINT length = 0;
  // A space means the driver does not quote names; the default quote then stays.
  if (SQL_SUCCEEDED(SQLGetInfoW(connection.get(), SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length)) &&
      text[0] != L' ' && text[0] != 0) {
    traits.identifierQuote = text[0];
  }
  if (SQL_SUCCEEDED(SQLGetInfoW(connection.get(), SQL_NEED_LONG_DATA_LEN, text, sizeof text, &length))) {
    // The driver answers "Y" or "N"; any other answer counts as no.
    traits.needsLongDataLength = text[0] == L'Y';
  }
  return traits;
}

DriverFailure driverFailure(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  std::wstring text;
  std::wstring firstState;
  SQLINTEGER firstNative = 0;
  // Records are read until SQLGetDiagRecW fails, which it does past the last one.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    // A longer message comes back truncated to this size.
    SQLWCHAR message[SQL_MAX_MESSAGE_LENGTH];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, state, &native, message,
                                      sizeof message / sizeof *message, &length))) {
      break;
    }
    if (record == 1) {
      firstState = reinterpret_cast<const wchar_t*>(state);
      firstNative = native;
    } else {
      text += L"\n";
    }
    text += reinterpret_cast<const wchar_t*>(message);
  }
  // Without any record only the return code is left, e.g. -2 for an invalid handle.
  if (text.empty()) text = L"The ODBC call failed with code " + std::to_wstring(rc);
  // An empty table leaves ODBC's SQLSTATEs alone: "08S01" matches no full entry, then the class
  // "08", so ConnectionLost.
  const FailureKind kind = failureKind(FailureTable{}, firstState, firstNative);
  return DriverFailure(kind, std::move(text), std::move(firstState), firstNative);
}

}  // namespace korvane::odbc
