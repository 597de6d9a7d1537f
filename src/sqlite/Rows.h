// The rows a session of the embedded engine works on. The names the client
// gave reach SQL as SqlName renders them; the image field is then reached
// through BLOB handles, which name the schema, table and column as the
// engine resolved them and the row by its row id.
//
// A row is found by its key the same way for a write and a read: the first
// row the engine finds whose key field equals the key, bound as a parameter.
// A write keeps the row's id (findKeyedRow), so that the row found is
// changed by it and of rows with equal keys only that one is written; a read
// streams the field from it (KeyedField).
//
// Only tables with row ids are served: a WITHOUT ROWID table is refused with
// a message that says so, as its values cannot be streamed.
#pragma once
#include "database/ReadSession.h"
#include "database/SqlNames.h"
#include "sqlite/Connection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane::embedded {

// The image field of a table, as SQL and as BLOB handles name it.
struct ImageColumn {
  std::wstring table;     // as SQL
  std::wstring field;     // as SQL
  std::wstring rowid;     // a name that reaches the row id in SQL
  std::string schema;     // as the engine names them (UTF-8)
  std::string tableName;
  std::string fieldName;
  std::wstring declaredType;  // the field's, as the table declares it
  // Whether the table has rules that read the values written (TableRules.h);
  // asked for a write only.
  bool rulesReadValues = false;
};

// Asks the engine for `field` (and `keyField`) of `table` without reading a
// row: a wrong name fails here. A field that is not a column of the table
// (a view's expression, say) and a table without row ids are refused; so is
// a text field when the column is to be written (`forWrite`), whose table's
// rules are then asked for too.
ImageColumn locateImageColumn(sqlite::Connection& connection, const SqlName& table, const SqlName& field,
                              const std::optional<SqlName>& keyField, bool forWrite = false);

// A name as the engine's SQL takes it.
std::wstring sqlOf(const SqlName& name);

// The first row of `column`'s table whose `keyField` equals a key: its row
// id, and the type its image field's value has there (the engine's
// typeof(): "null", "blob", "text", "integer", "real"), asked without
// reading the value.
struct FoundRow {
  sqlite3_int64 rowid;
  std::string valueType;
};

// The first row of `column`'s table whose `keyField` equals `key`; none when
// no row has it.
std::optional<FoundRow> findKeyedRow(sqlite::Connection& connection, const ImageColumn& column,
                                     const SqlName& keyField, const SqlKey& key);

// The value of `keyField` in the row with the row id `rowid`, as a key:
// nothing when the table has no such field or the value is Null or bytes.
std::optional<SqlKey> keyOfRow(sqlite::Connection& connection, const ImageColumn& column, const SqlName& keyField,
                               sqlite3_int64 rowid);

// Binds `key` to parameter `number` of `statement`.
void bindKey(sqlite::Connection& connection, const sqlite::Statement& statement, int number, const SqlKey& key);

// A key as a statement's column `column` of its current row holds it:
// nothing for Null and bytes.
std::optional<SqlKey> keyAt(sqlite3_stmt* row, int column);

// The image field of the first row whose key field equals a key.
class KeyedField {
 public:
  KeyedField(sqlite::Connection& connection, ImageColumn column, const KeyedRow& row);

  StoredField field() const { return stored_; }
  // The row found; called only when there is one.
  sqlite3_int64 rowid() const { return rowid_; }
  const ImageColumn& column() const { return column_; }
  std::optional<std::size_t> read(std::span<std::byte> buffer);

 private:
  sqlite::Connection& connection_;
  ImageColumn column_;
  StoredField stored_;
  bool bytes_ = false;        // whether the value is a BLOB
  sqlite3_int64 rowid_ = 0;
  sqlite::Blob blob_;         // opened at the first read
  std::int64_t offset_ = 0;   // bytes read so far
};

}  // namespace korvane::embedded
