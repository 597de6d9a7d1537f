/*
 * Hands the kept connection to one lease at a time, reopening it for writing when a write lease
 * needs it. A lease that overlaps another gets a connection of its own.
 */
#include "sqlite/KeptConnection.h"

namespace korvane::embedded {

using sqlite::Connection;

void KeptConnection::beginCall() {
  if (connection_) connection_->beginCall();
}

ConnectionLease::ConnectionLease(const std::shared_ptr<KeptConnection>& kept, Connection::Access access) {
  const Settings& settings = kept->settings_;
  // While another lease holds the kept connection, this one opens its own, which lives only as
  // long as the lease.
  if (kept->leased_) {
    connection_ = &own_.emplace(settings.databaseFile, access, settings.busyTimeout);
    return;
  }
  // A read connection is replaced for a write lease, while a write connection also serves reads.
  if (!kept->connection_ || (access == Connection::Access::Write && kept->access_ != Connection::Access::Write)) {
    kept->connection_.reset();
    kept->connection_.emplace(settings.databaseFile, access, settings.busyTimeout);
    kept->access_ = access;
  }
  kept->leased_ = true;
  kept_ = kept;
  connection_ = &*kept->connection_;
}

ConnectionLease::~ConnectionLease() {
  // Only the lease that took the kept connection frees it.
  if (kept_) kept_->leased_ = false;
}

}  // namespace korvane::embedded
