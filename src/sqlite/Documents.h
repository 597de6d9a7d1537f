// The document fields in the embedded engine (database/Documents.h): which
// a table has, found by preparing a statement that names them (no row is
// read); the values a write stores, set in its transaction; the texts a
// read checks; and the store's questions about rows (DocumentRows).
#pragma once
#include "database/DocumentRows.h"
#include "database/Documents.h"
#include "sqlite/Connection.h"
#include "sqlite/Rows.h"
#include "sqlite/Settings.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane::embedded {

DocumentFields presentDocumentFields(sqlite::Connection& connection, const std::wstring& table,
                                     const DocumentFields& wanted);
void setDocumentValues(sqlite::Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                       const DocumentFields& fields, const DocumentValues& values);
std::optional<std::wstring> textOfRow(sqlite::Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                                      const SqlName& field);

// The text in column `column` of a statement's current row; none for Null.
std::optional<std::wstring> textAt(sqlite3_stmt* row, int column);

std::unique_ptr<DocumentRows> openDocumentRows(const Settings& settings, const DocumentTable& table);

}  // namespace korvane::embedded
