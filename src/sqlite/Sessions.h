// The embedded engine's sessions (Provider=Korvane.SQLite), composed of the
// connection and its transaction (Connection.h), the rows (Rows.h) and the
// field writer (FieldWriter.h).
//
// A write takes the database's write lock before it looks for its row
// (BEGIN IMMEDIATE), so that writers queue for each other instead of
// deadlocking, and the database exclusively before it takes in a value
// larger than the engine's cache (Connection::lockExclusivelyFor). Its field
// is written in place, or in one statement when the table has rules that
// read values (FieldWriter.h, TableRules.h). commit commits, and anything
// before it rolls back. A read
// takes its row and every chunk of the field in one read transaction, so it
// reads one whole version of the field, chunk by chunk into the caller's
// buffer.
//
// The Database keeps one connection for all that is opened on it
// (KeptConnection.h): a document store's calls share it.
#pragma once
#include "database/Database.h"
#include "sqlite/Settings.h"

#include <memory>

namespace korvane::embedded {

std::unique_ptr<Database> openDatabase(const Settings& settings);

}  // namespace korvane::embedded
