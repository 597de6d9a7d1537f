// Making a store for the transfers in the embedded engine: the database file
// when it is missing, and a table of files when it is missing.
#pragma once
#include "database/Documents.h"
#include "database/SqlNames.h"
#include "sqlite/Settings.h"

namespace korvane::embedded {

// Creates the database file of `settings` when it is missing (its folder
// must exist), and the table `table` when it is missing, with `idField`
// INTEGER PRIMARY KEY and `imageField` BLOB. A table that exists must have
// both fields, serve the transfers and take a file in a new row; it keeps
// its rows. Refused as a write refuses them: a device, a read-only database
// file; and a temporary table (temp.Files), gone once the call ends. A call
// that fails leaves the database as it was, and no file it made.
// A new table also gets `documents`, the document fields (database/Documents.h):
// text, and an integer for the size.
void createStore(const Settings& settings, const SqlName& table, const SqlName& imageField, const SqlName& idField,
                 const DocumentFields& documents);

}  // namespace korvane::embedded
