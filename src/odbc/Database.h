// The ODBC backend's Database (database/Database.h): one link kept for the
// sessions opened on it one after another, so that a document store's
// transfers connect once. A link whose connection was lost is replaced by a
// new one at the next session (the server restarted, or a host list now
// reaches another server); a session opened while the kept link serves
// another (a transfer started from the events of another) gets a link of its
// own. The store's row questions and the listing connect for themselves.
// What is opened on it ends before it.
#pragma once
#include "database/Database.h"
#include "support/ConnectionString.h"

#include <memory>

namespace korvane::odbc {

std::unique_ptr<Database> openDatabase(const ConnectionString& connection);

}  // namespace korvane::odbc
