// SQLite's locks, met through its ODBC driver, waited for within one busy
// timeout for the whole session.
//
// The driver waits its busy timeout (its Timeout keyword) inside SQLite when a
// statement meets another connection's lock, and then as long again in a
// loop of its own that runs the statement once more: one statement may wait
// two timeouts, and a write, which meets locks at several statements, more.
// Worse, the statement run again has lost the data supplied at its
// execution, and stores Null in their place. So a session on SQLite
// connects with the driver's waiting cut to a millisecond and waits itself:
// a statement that meets a lock runs again until the client's busy timeout,
// counted over the whole session, is spent. A write takes the write lock
// before anything else (BEGIN IMMEDIATE): two writers never each hold what
// the other waits for, and the statement that carries the field meets no
// lock. Only its COMMIT may still wait, for readers to finish.
#pragma once
#include "odbc/Handles.h"
#include "support/ConnectionString.h"

#include <chrono>
#include <functional>
#include <string>

namespace korvane::odbc {

class LockWait {
 public:
  // `timeout`: the client's busy timeout, of which `spent` has gone already.
  LockWait(std::chrono::milliseconds timeout, std::chrono::milliseconds spent);

  // Calls `attempt`, an ODBC call on `statement`, again while it fails
  // because the database is locked: its first other answer, or a Failure once
  // the budget is spent.
  SQLRETURN retry(const Statement& statement, const std::function<SQLRETURN()>& attempt);
  // Executes `sql` on a statement of its own the same way.
  void execute(const Connection& connection, const std::wstring& sql);

 private:
  const std::chrono::milliseconds timeout_;
  std::chrono::milliseconds left_;
};

// The busy timeout a connection string gives the driver, as the driver reads
// it (its default when none is given): the client's string where it holds
// all of the driver's settings, the string the driver completed where a
// data source holds some.
std::chrono::milliseconds busyTimeout(const ConnectionString& connection);

// Whether the connection string names SQLite's driver and no data source:
// then all of the driver's settings are in the string, and a session can
// connect once, without the driver's waits, before the driver has told who
// it is.
bool namesSqliteDriver(const ConnectionString& connection);

// The client's connection string with the driver's own waiting for locks cut
// to a millisecond.
std::wstring withoutDriverWaits(const std::wstring& connectionString);

// A write's transaction: the write lock taken at once, within the budget;
// COMMIT waits within what is left of it; ROLLBACK unless committed.
class ImmediateTransaction final : public Transaction {
 public:
  ImmediateTransaction(const Connection& connection, LockWait& locks);
  ~ImmediateTransaction() override;

  void commit() override;

 private:
  const Connection& connection_;
  LockWait& locks_;
  bool committed_ = false;
};

}  // namespace korvane::odbc
