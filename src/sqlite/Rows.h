// The rows a session of the embedded engine works on. The names the client
// gave reach SQL as SqlName renders them; the image field is then reached
// through BLOB handles, which name the schema, table and column as the
// engine resolved them and the row by its row id.
//
// A write by key walks the table's rows (RowCursor), each with its row id
// and its key field, so that the row found is changed by its row id and of
// rows with equal keys only that one is written. A read selects the row with
// the key bound as a parameter (KeyedField) and streams the field from it.
//
// Only tables with row ids are served: a WITHOUT ROWID table is refused with
// a message that says so, as its values cannot be streamed.
#pragma once
#include "sqlite/Connection.h"
#include "database/ReadSession.h"
#include "database/SqlNames.h"
#include "support/Variant.h"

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
};

// Asks the engine for `field` (and `keyField`) of `table` without reading a
// row: a wrong name fails here. A field that is not a column of the table
// (a view's expression, say) and a table without row ids are refused.
ImageColumn locateImageColumn(sqlite::Connection& connection, const SqlName& table, const SqlName& field,
                              const std::optional<SqlName>& keyField);

// A name as the engine's SQL takes it.
std::wstring sqlOf(const SqlName& name);

// What a key field's values are made, by the field's declared type: each
// value by its storage class for a field declared without a type.
enum class KeyKind { ByValue, Integer, SmallInteger, TinyInteger, WideInteger, Boolean, Real, Date, Bytes, Text };

// The table's rows, each with its row id and the value of its key field.
class RowCursor {
 public:
  RowCursor(sqlite::Connection& connection, const ImageColumn& column, const SqlName& keyField);

  bool onRow() const { return onRow_; }
  void next();
  // The key field of the current row, typed as ADO types the column.
  Variant key() const;
  sqlite3_int64 rowid() const;
  // Ends the walk: the cursor no longer reads the table.
  void close();

 private:
  sqlite::Connection& connection_;
  sqlite::Statement rows_;
  KeyKind kind_ = KeyKind::ByValue;
  bool onRow_ = false;
};

// The image field of the first row whose key field equals a key.
class KeyedField {
 public:
  KeyedField(sqlite::Connection& connection, ImageColumn column, const KeyedRow& row);

  StoredField field() const { return stored_; }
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
