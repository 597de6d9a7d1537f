// The ODBC backend's sessions, on the wide ODBC functions, composed of the
// connection and its transaction (Link.h, Handles.h), the rows (Rows.h),
// the field's reader or writer (Rows.h, FieldWriters.h), and what the
// database does in ways of its own, asked of its dialect
// (dialects/Dialect.h), chosen once, from the database the driver names.
//
// A session is one transaction: commit commits, and a session closed or
// failing before commit leaves the database as it was. (A read from SQLite is
// one statement, whose row the driver takes whole: it holds no lock after it.)
// The writer's statement starts at beginWrite; its finish executes it.
//
// Each session opens on a link of its own, made from the connection string
// and closed with it, or on a link the caller keeps open for one session
// after another (Link.h).
//
// Names go into SQL as SqlName renders them, with the driver's identifier
// quote for enclosed parts; the key of a read is a bound parameter.
#pragma once
#include "database/Listing.h"
#include "database/ReadSession.h"
#include "database/WriteSession.h"
#include "support/ConnectionString.h"

#include <memory>

namespace korvane::odbc {

class Link;

// `connection` is the client's string: the driver manager gets its pairs
// without the Provider keyword (ConnectionString::withoutProvider).
std::unique_ptr<WriteSession> openWriteSession(const ConnectionString& connection, const TableRows& rows);
std::unique_ptr<ReadSession> openReadSession(const ConnectionString& connection, const KeyedRow& row);
StoredFilesPage listStoredFiles(const ConnectionString& connection, const StoredFilesQuery& query);

// The same on a link the caller keeps, which must outlive the session.
std::unique_ptr<WriteSession> openWriteSession(Link& link, const TableRows& rows);
std::unique_ptr<ReadSession> openReadSession(Link& link, const KeyedRow& row);
StoredFilesPage listStoredFiles(Link& link, const StoredFilesQuery& query);

}  // namespace korvane::odbc
