// The document fields in the embedded engine (database/Documents.h): which
// a table has, found by preparing a statement that names them (no row is
// read); the values a write stores, set in its transaction; the texts a
// read checks; and the store's questions about rows (DocumentRows).
#pragma once
#include "database/DocumentRows.h"
#include "database/Documents.h"
#include "sqlite/Connection.h"
#include "sqlite/KeptConnection.h"
#include "sqlite/Rows.h"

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

// The document fields a write sets with the statement that sizes its value,
// before the bytes. Set afterwards by a statement of their own, they would
// make the engine read the whole value back into memory to write the row
// again. The checksum, known only at the end, is a placeholder of its
// final length there, which writeChecksumInPlace overwrites.
struct DocumentPrefill {
  DocumentFields fields;
  DocumentValues values;

  // `, "Name" = ?3, ...` for an UPDATE, and `, "Name", ...` with
  // `, ?3, ...` for an INSERT: the parameters numbered from `first`.
  std::wstring assignments(int first) const;
  std::wstring columns() const;
  std::wstring parameters(int first) const;
  // Binds the values, with `size` as the file's size.
  void bind(sqlite::Connection& connection, const sqlite::Statement& statement, int first, std::int64_t size) const;
};

// Overwrites the placeholder checksum of the row, through a BLOB handle.
// False where that cannot be done (an indexed field, a database whose text
// is not UTF-8, another value there): the caller then sets the fields by a
// statement of their own.
bool writeChecksumInPlace(sqlite::Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                          const SqlName& field, const std::wstring& sha256);

// The text in column `column` of a statement's current row; none for Null.
std::optional<std::wstring> textAt(sqlite3_stmt* row, int column);

// Each question runs on the kept connection (or one of its own, see
// KeptConnection.h), in a transaction of its own.
std::unique_ptr<DocumentRows> openDocumentRows(const std::shared_ptr<KeptConnection>& kept, const DocumentTable& table);

}  // namespace korvane::embedded
