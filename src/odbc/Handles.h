// Owners of ODBC handles (wide functions only: Wine's odbc32 has no ANSI
// ones), and the check that turns a failed call into a DriverFailure
// carrying the driver's own diagnostics.
#pragma once
#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <string>
#include <utility>

#include "odbc/FailureKinds.h"
#include "support/Failure.h"
#include "support/Unique.h"

namespace korvane::odbc {

template <SQLSMALLINT Type>
void freeHandle(SQLHANDLE handle) {
  SQLFreeHandle(Type, handle);
}

// An ODBC handle of the type, freed with SQLFreeHandle.
template <SQLSMALLINT Type>
using Handle = Unique<SQLHANDLE, &freeHandle<Type>>;
using Environment = Handle<SQL_HANDLE_ENV>;
using Statement = Handle<SQL_HANDLE_STMT>;

// A new handle of the type under `parent` (SQL_NULL_HANDLE for an
// environment); throws Failure with the parent's diagnostics.
template <SQLSMALLINT Type>
Handle<Type> allocate(SQLHANDLE parent);

class DriverFailure;
class Dialect;

// A connection handle that is connected: disconnected before it is freed.
class Connection {
 public:
  Connection(const Environment& environment, const std::wstring& connectionString);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  SQLHDBC get() const { return dbc_.get(); }
  Statement newStatement() const;
  // The dialect of the database the driver names (SQL_DBMS_NAME), chosen
  // once, as the connection is made: what that database needs of the
  // backend (dialects/Dialect.h).
  const Dialect& dialect() const { return *dialect_; }

  // Whether the driver holds the connection for lost (SQL_ATTR_CONNECTION_DEAD,
  // which drivers answer from the state their last call left, or by asking
  // the server).
  bool dead() const;
  // `failure`, of a call on this connection, with the kind its database's
  // codes give it (failureKind; its own kind where they give none), and
  // named as a lost connection when it is one: a message that says so
  // before the driver's, whose own words (psqlODBC: "internal SAVEPOINT
  // failed") may not. Called once, where a session's failure leaves it.
  DriverFailure classified(const DriverFailure& failure) const;

  // The connection string the driver completed (its own keywords, with the
  // values it used), and how long connecting took.
  const std::wstring& completed() const { return completed_; }
  std::chrono::milliseconds connectTime() const { return connectTime_; }

 private:
  Handle<SQL_HANDLE_DBC> dbc_;
  const Dialect* dialect_ = nullptr;
  std::wstring completed_;
  std::chrono::milliseconds connectTime_{};
};

// What a connection does while the guard lives is one transaction, rolled
// back unless commit is called.
class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  virtual ~Transaction() = default;

  virtual void commit() = 0;
};

// The driver's transaction: autocommit off for the guard's life.
class DriverTransaction final : public Transaction {
 public:
  explicit DriverTransaction(const Connection& connection);
  ~DriverTransaction() override;

  void commit() override;

 private:
  const Connection& connection_;
  bool committed_ = false;
};

// What a session needs to know of a connection's driver.
struct DriverTraits {
  // How the driver encloses a name that is to keep its spelling.
  wchar_t identifierQuote = L'"';
  // Whether the driver must be told the whole length of a long value before
  // its first byte (SQL_NEED_LONG_DATA_LEN).
  bool needsLongDataLength = false;
};
DriverTraits driverTraits(const Connection& connection);

// SQL text as the wide ODBC functions take it: they do not write to it.
inline SQLWCHAR* sqlText(const wchar_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(text)); }
inline SQLWCHAR* sqlText(const std::wstring& text) { return sqlText(text.c_str()); }

// A failure that the driver reported: its diagnostic records joined into
// one message, and the first record's SQLSTATE and native error code, which
// its kind is read from: by ODBC's SQLSTATEs alone where it is made, by its
// database's codes too once its connection has classified it.
class DriverFailure : public Failure {
 public:
  DriverFailure(FailureKind kind, std::wstring message, std::wstring sqlState, SQLINTEGER nativeError)
      : Failure(kind, std::move(message)), sqlState_(std::move(sqlState)), nativeError_(nativeError) {}

  const std::wstring& sqlState() const noexcept { return sqlState_; }
  SQLINTEGER nativeError() const noexcept { return nativeError_; }

 private:
  std::wstring sqlState_;
  SQLINTEGER nativeError_;
};

// The failure that the diagnostics of a handle describe (a call on it has
// just answered `rc`, which did not succeed).
DriverFailure driverFailure(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle);

// Throws the driver's failure unless `rc` succeeded.
inline void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  if (!SQL_SUCCEEDED(rc)) throw driverFailure(rc, type, handle);
}
inline void check(SQLRETURN rc, const Statement& statement) {
  check(rc, SQL_HANDLE_STMT, statement.get());
}
inline void check(SQLRETURN rc, const Connection& connection) {
  check(rc, SQL_HANDLE_DBC, connection.get());
}

}  // namespace korvane::odbc
