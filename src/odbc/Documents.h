// The document fields through ODBC (database/Documents.h): which a table
// has, found by probing each (no row is read); the values a write stores,
// set through the row's identifier in the write's transaction; the texts a
// read checks; and the store's questions about rows (DocumentRows), on a
// connection of their own. PostgreSQL's large objects go with the rows
// deleted, under the rule a replaced row's object goes by (the dialect's
// releaseObject: Postgres.h).
#pragma once
#include "database/DocumentRows.h"
#include "database/Documents.h"
#include "database/ReadSession.h"
#include "odbc/Handles.h"
#include "odbc/Rows.h"
#include "support/ConnectionString.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane::odbc {

class Link;

// Which of `wanted` `table` (as SQL) has.
DocumentFields presentDocumentFields(const Connection& connection, wchar_t quote, const std::wstring& table,
                                     const DocumentFields& wanted);

// Stores `values` in `fields` of the row of `table` (as SQL) that `row`
// identifies.
void setDocumentValues(const Connection& connection, wchar_t quote, const std::wstring& table, const RowIdentity& row,
                       const DocumentFields& fields, const DocumentValues& values);

// The text of `field` in the first row whose key field equals the row's
// key, as a read finds it; none for Null or when no row has the key.
std::optional<std::wstring> textOfKeyedRow(const Connection& connection, wchar_t quote, const KeyedRow& row,
                                           const SqlName& field);

// On a link of their own, made from `connection` as Sessions.h takes it, or
// on a link the caller keeps, which must outlive them.
std::unique_ptr<DocumentRows> openDocumentRows(const ConnectionString& connection, const DocumentTable& table);
std::unique_ptr<DocumentRows> openDocumentRows(Link& link, const DocumentTable& table);

}  // namespace korvane::odbc
