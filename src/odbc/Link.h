// The connection of an ODBC session, and what the backend knows of its
// driver once connected.
#pragma once
#include "odbc/Handles.h"
#include "odbc/SqliteLocks.h"

#include <optional>
#include <string>
#include <type_traits>

namespace korvane::odbc {

// The connection of a session and what it knows of the driver. A session on
// SQLite connects without the driver's own waits for locks, and waits itself
// (SqliteLocks.h): at once where the connection string names SQLite's
// driver; through a data source, whose driver is known only once connected,
// by connecting a second time. Whatever the first connect waited (the driver
// runs a statement while it connects) counts against the client's busy
// timeout. The members end in the reverse order of their declaration.
class Link {
 public:
  explicit Link(const std::wstring& connectionString);

  const Connection& connection() const { return *connection_; }
  const DriverTraits& driver() const { return driver_; }
  Dbms dbms() const { return driver_.dbms; }

  // Calls `call`; a driver's failure in it gets the kind its database's
  // codes give it, and is named as a lost connection when it is one
  // (Connection::classified).
  template <class Call>
  auto guarded(Call call) const -> std::invoke_result_t<Call> {
    try {
      return call();
    } catch (const DriverFailure& failure) {
      throw connection_->classified(failure);
    }
  }
  // SQLite's waits for locks; none for another database.
  LockWait* locks() { return locks_ ? &*locks_ : nullptr; }

 private:
  void connect(const std::wstring& connectionString);

  Environment environment_;
  std::optional<Connection> connection_;
  DriverTraits driver_;
  std::optional<LockWait> locks_;
};

}  // namespace korvane::odbc
