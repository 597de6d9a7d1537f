// The ODBC backend's sessions, on the wide ODBC functions, composed of the
// connection and its transaction (Handles.h), the rows (Rows.h), the field's
// reader or writer (Rows.h, FieldWriters.h) and what two databases need of
// their own: the waits for SQLite's locks (SqliteLocks.h) and PostgreSQL's
// slices and staging (Postgres.h), chosen once, from the database the
// driver names.
//
// A session is one transaction: commit commits, and a session closed or
// failing before commit leaves the database as it was. (A read from SQLite is
// one statement, whose row the driver takes whole: it holds no lock after it.)
// The writer's statement starts at beginWrite; its finish executes it.
//
// Names go into SQL as SqlName renders them, with the driver's identifier
// quote for enclosed parts; the key of a read is a bound parameter.
#pragma once
#include "database/Listing.h"
#include "database/ReadSession.h"
#include "database/WriteSession.h"

#include <memory>
#include <string>

namespace korvane::odbc {

// `connectionString` is what the driver manager gets: the client's string
// without the Provider keyword (ConnectionString::withoutProvider).
std::unique_ptr<WriteSession> openWriteSession(const std::wstring& connectionString, const TableRows& rows);
std::unique_ptr<ReadSession> openReadSession(const std::wstring& connectionString, const KeyedRow& row);
StoredFilesPage listStoredFiles(const std::wstring& connectionString, const StoredFilesQuery& query);

}  // namespace korvane::odbc
