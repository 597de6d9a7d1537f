// A listing of a table's stored files through ODBC (database/Listing.h), on
// a connection a session made or a caller keeps. Each database is asked for
// a field's size in its own terms (its dialect's sizeQuestion), none of
// which reads the field into the client: length() of a BLOB in SQLite
// (which reads a text to count its bytes, in the driver's process),
// octet_length() and a large object's end in PostgreSQL, OCTET_LENGTH() in
// MariaDB, the ODBC function elsewhere. A PostgreSQL row that names a large
// object that does not exist is listed as such, on its row.
#pragma once
#include "database/Listing.h"
#include "odbc/Link.h"

namespace korvane::odbc {

// SQLite's waits for locks, where the link has them, wait for another
// connection's lock on each statement.
StoredFilesPage listPage(Link& link, const StoredFilesQuery& query);

}  // namespace korvane::odbc
