// A listing of a table's stored files through ODBC (database/Listing.h), on
// a connection a session made. Each database is asked for a field's size in
// its own terms, none of which reads the field into the client:
// length() of a BLOB in SQLite (which reads a text to count its bytes, in the
// driver's process), octet_length() and a large object's end in
// PostgreSQL, OCTET_LENGTH() in MariaDB, the ODBC function elsewhere. A
// PostgreSQL row that names a large object that does not exist is listed
// as such, on its row.
#pragma once
#include "database/Listing.h"
#include "odbc/Handles.h"
#include "odbc/SqliteLocks.h"

namespace korvane::odbc {

// `locks`, when given, waits for another connection's lock on each
// statement.
StoredFilesPage listPage(const Connection& connection, const DriverTraits& driver, LockWait* locks,
                         const StoredFilesQuery& query);

}  // namespace korvane::odbc
