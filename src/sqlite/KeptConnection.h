// The connection an embedded Database keeps for what is opened on it, one
// after another (database/Database.h): opened when the first needs it, for
// reading or for writing, and again for writing when it was opened for
// reading only. What is opened while the kept connection serves something
// else (a transfer started from the events of another) gets a connection
// of its own for its life, as every transfer had before a connection was
// kept.
#pragma once
#include "sqlite/Connection.h"
#include "sqlite/Settings.h"

#include <memory>
#include <optional>

namespace korvane::embedded {

class KeptConnection {
 public:
  explicit KeptConnection(Settings settings) : settings_(std::move(settings)) {}
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  void beginCall();

 private:
  friend class ConnectionLease;

  const Settings settings_;
  std::optional<sqlite::Connection> connection_;
  sqlite::Connection::Access access_ = sqlite::Connection::Access::Read;
  bool leased_ = false;
};

// A connection for one session or question: the kept one while it holds
// it, or one of its own.
class ConnectionLease {
 public:
  ConnectionLease(const std::shared_ptr<KeptConnection>& kept, sqlite::Connection::Access access);
  ~ConnectionLease();
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  sqlite::Connection& operator*() const { return *connection_; }

 private:
  std::shared_ptr<KeptConnection> kept_;  // while its connection is this lease's
  std::optional<sqlite::Connection> own_;
  sqlite::Connection* connection_ = nullptr;
};

}  // namespace korvane::embedded
