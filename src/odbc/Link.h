// The connection of an ODBC session, what the backend knows of its driver
// once connected, and the dialect of its database.
#pragma once
#include "odbc/Handles.h"
#include "odbc/SqliteLocks.h"
#include "support/ConnectionString.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace korvane::odbc {

class Dialect;

// A connection and what it knows of the driver. A session on SQLite
// connects without the driver's own waits for locks, and waits itself
// (SqliteLocks.h): at once where the connection string names SQLite's
// driver; through a data source, whose driver is known only once connected,
// by connecting a second time. Whatever the first connect waited (the driver
// runs a statement while it connects) counts against the client's busy
// timeout. The members end in the reverse order of their declaration.
//
// A link serves one session at a time (SessionLink): its own, or, kept by a
// caller, one session after another. A session that failed leaves it as a
// fresh connection would be, its transaction rolled back, unless the
// connection was lost: then every later session on it fails at once,
// saying so.
class Link {
 public:
  explicit Link(const ConnectionString& connection);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const Connection& connection() const { return *connection_; }
  const DriverTraits& driver() const { return driver_; }
  const Dialect& dialect() const { return connection_->dialect(); }

  // Calls `call`; a driver's failure in it gets the kind its database's
  // codes give it, and is named as a lost connection when it is one
  // (Connection::classified), which the link then is for good.
  template <class Call>
  auto guarded(Call call) -> std::invoke_result_t<Call> {
    try {
      return call();
    } catch (const DriverFailure& failure) {
      DriverFailure classified = connection_->classified(failure);
      if (classified.kind() == FailureKind::ConnectionLost) lost_ = true;
      throw classified;
    }
  }
  // SQLite's waits for locks; none for another database.
  LockWait* locks() { return locks_ ? &*locks_ : nullptr; }

  // Whether a session holds the link now, and whether its connection was lost.
  bool inSession() const { return inSession_; }
  bool lost() const { return lost_; }

 private:
  friend class SessionLink;

  void connect(const std::wstring& connectionString);

  const ConnectionString client_;
  Environment environment_;
  std::optional<Connection> connection_;
  DriverTraits driver_;
  std::optional<LockWait> locks_;
  bool inSession_ = false;
  bool lost_ = false;
};

// A session's hold on its link, declared first in the session so that it
// ends last: a link of the session's own, made from a connection string, or
// one the caller keeps, lent for the session's life.
class SessionLink {
 public:
  explicit SessionLink(const ConnectionString& connection);
  // Fails, saying so, when the link's connection was lost in an earlier
  // session.
  explicit SessionLink(Link& kept);
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;
  ~SessionLink();

  Link& get() const { return link_; }

 private:
  std::unique_ptr<Link> owned_;
  Link& link_;
};

}  // namespace korvane::odbc
