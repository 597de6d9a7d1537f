// What the database tells of its tables and fields through the driver: a
// probe of a table's fields (a statement that reads no row, whose result
// describes the columns), the names as stored, the columns that tell a row
// from every other (the driver's catalog functions), and a failure on a name
// the database does not have, told with what it has instead.
#pragma once
#include "database/SqlNames.h"
#include "odbc/Handles.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane::odbc {

// A table as the database's catalog names it: the name as stored, with its
// catalog and schema where the driver tells them (empty otherwise).
struct StoredTable {
  std::wstring catalog;
  std::wstring schema;
  std::wstring name;
};
// `probe` is a probe of the table's fields (probeFields), whose result tells
// the names as stored; `table` is the client's name, whose last part serves
// where the driver does not say.
StoredTable storedTable(const Statement& probe, const SqlName& table);
// The name as stored of the probe's first field, or `field`'s last part.
std::wstring storedField(const Statement& probe, const SqlName& field);

// A descriptor field of the first column of a result, as text (empty when
// the driver does not tell it).
std::wstring columnAttribute(const Statement& statement, SQLUSMALLINT which);

// Asks the database for `fields` of `table` without reading a row: a wrong
// name fails here. The statement answers questions about the result's
// columns afterwards.
Statement probeFields(const Connection& connection, const std::wstring& table, const std::wstring& fields);
// The same, nothing where the database refuses the statement (a name it
// does not have, but also any other failure, which the caller's next
// statement meets again).
std::optional<Statement> probeFieldsIfKnown(const Connection& connection, const std::wstring& table,
                                            const std::wstring& fields);

// The failure of a statement on `fields` of `table` (names as SQL), with the
// kind of the name it misses and what there is instead. Where the driver
// gives only a general error (SQLite's driver answers HY000 for every
// failure), the kind is found by asking for the table alone, then for the
// fields.
DriverFailure naming(const Connection& connection, const std::wstring& table, const std::wstring& fields,
                     const DriverFailure& failure);

// The columns, as SQL, that tell one row of `table` from every other: the
// driver's best row identifier, else the primary key. `probe` is a probe of
// the table's fields (probeFields), which tells the table's name as stored.
std::vector<std::wstring> rowIdentifierColumns(const Connection& connection, wchar_t quote, const Statement& probe,
                                               const SqlName& table);
// The same, empty for a table that has neither.
std::vector<std::wstring> rowIdentifierColumnsIfAny(const Connection& connection, wchar_t quote,
                                                    const Statement& probe, const SqlName& table);

}  // namespace korvane::odbc
