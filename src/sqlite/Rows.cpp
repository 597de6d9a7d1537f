#include "sqlite/Rows.h"

#include "support/Assert.h"
#include "support/ByteArray.h"
#include "support/Failure.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>
#include <string_view>

namespace korvane::embedded {
namespace {

using sqlite::fromUtf8;
using sqlite::utf8;

// The kind of a key field from its declared type, the way the SQLite ODBC
// driver reports such columns to ADO.
KeyKind keyKindOf(std::wstring declared) {
  if (declared.empty()) return KeyKind::ByValue;
  std::transform(declared.begin(), declared.end(), declared.begin(), [](wchar_t c) { return std::towupper(c); });
  const auto has = [&](std::wstring_view part) { return declared.find(part) != std::wstring::npos; };
  if (has(L"BIGINT")) return KeyKind::WideInteger;
  if (has(L"SMALLINT")) return KeyKind::SmallInteger;
  if (has(L"TINYINT")) return KeyKind::TinyInteger;
  if (has(L"INT")) return KeyKind::Integer;
  if (has(L"BOOL") || declared == L"BIT") return KeyKind::Boolean;
  if (has(L"REAL") || has(L"FLOA") || has(L"DOUB") || has(L"NUMERIC")) return KeyKind::Real;
  if (has(L"DATE") || has(L"TIMESTAMP")) return KeyKind::Date;
  if (has(L"BLOB") || has(L"BINARY")) return KeyKind::Bytes;
  return KeyKind::Text;
}

KeyKind kindOfStorage(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER: return KeyKind::Integer;
    case SQLITE_FLOAT: return KeyKind::Real;
    case SQLITE_BLOB: return KeyKind::Bytes;
    default: return KeyKind::Text;
  }
}

Variant wideInteger(sqlite3_int64 value) {
  Variant v;
  V_VT(v.get()) = VT_I8;
  V_I8(v.get()) = value;
  return v;
}

// An integer as VT_I4 when it fits, else VT_I8.
Variant integer(sqlite3_int64 value) {
  return value >= LONG_MIN && value <= LONG_MAX ? Variant::integer(static_cast<long>(value)) : wideInteger(value);
}

// An OLE date from a Julian day number. Its whole part counts days from
// 1899-12-30; before that day, the time of day still counts forward.
Variant dateOfJulianDay(double julianDay) {
  const double linear = julianDay - 2415018.5;
  const double day = std::floor(linear);
  Variant v;
  V_VT(v.get()) = VT_DATE;
  V_DATE(v.get()) = linear >= 0 ? linear : day - (linear - day);
  return v;
}

Variant textOf(sqlite3_stmt* row, int column) {
  const auto* text = static_cast<const wchar_t*>(sqlite3_column_text16(row, column));
  return Variant::text(std::wstring_view(text ? text : L"", sqlite3_column_bytes16(row, column) / sizeof(wchar_t)));
}

// The value of `column` as its kind gives it; `julianDay` is the column
// holding the value's Julian day number, for a date.
Variant keyValueOf(sqlite3_stmt* row, int column, int julianDay, KeyKind kind) {
  const int storage = sqlite3_column_type(row, column);
  if (storage == SQLITE_NULL) return Variant::null();
  if (kind == KeyKind::ByValue) kind = kindOfStorage(storage);
  const sqlite3_int64 whole = sqlite3_column_int64(row, column);
  switch (kind) {
    case KeyKind::WideInteger:
      return wideInteger(whole);
    case KeyKind::SmallInteger:
      if (whole >= SHRT_MIN && whole <= SHRT_MAX) {
        Variant v;
        V_VT(v.get()) = VT_I2;
        V_I2(v.get()) = static_cast<SHORT>(whole);
        return v;
      }
      return integer(whole);
    case KeyKind::TinyInteger:
      if (whole >= 0 && whole <= UCHAR_MAX) {
        Variant v;
        V_VT(v.get()) = VT_UI1;
        V_UI1(v.get()) = static_cast<BYTE>(whole);
        return v;
      }
      return integer(whole);
    case KeyKind::Integer:
      return integer(whole);
    case KeyKind::Boolean:
      return Variant::boolean(whole != 0);
    case KeyKind::Real:
      return Variant::real(sqlite3_column_double(row, column));
    case KeyKind::Date:
      if (storage == SQLITE_TEXT && sqlite3_column_type(row, julianDay) != SQLITE_NULL) {
        return dateOfJulianDay(sqlite3_column_double(row, julianDay));
      }
      return textOf(row, column);
    case KeyKind::Bytes: {
      const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(row, column));
      return byteArrayOf({bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column))});
    }
    default:
      return textOf(row, column);
  }
}

// Refuses a name that is not an ordinary table: the BLOB handles need row
// ids, which views and WITHOUT ROWID tables lack.
void checkOrdinaryTable(sqlite::Connection& connection, const ImageColumn& column, const SqlName& table) {
  const sqlite::Statement kinds = connection.prepare(
      L"SELECT type, wr FROM pragma_table_list WHERE schema = ?1 AND name = ?2");
  sqlite3_bind_text(kinds.get(), 1, column.schema.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(kinds.get(), 2, column.tableName.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = connection.step(kinds);
  const auto* type = found ? sqlite3_column_text(kinds.get(), 0) : nullptr;
  const bool named = sqlite3_stricmp(column.tableName.c_str(), utf8(table.unqualified()).c_str()) == 0;
  if (!found || !named || std::string_view(reinterpret_cast<const char*>(type)) != "table") {
    throw Failure(L"Table " + table.text() + L" is not a table of the database (a view, say): the embedded " +
                  L"engine reads and writes the fields of tables");
  }
  if (sqlite3_column_int(kinds.get(), 1) != 0) {
    throw Failure(L"Table " + table.text() + L" has no row ids (WITHOUT ROWID): the embedded engine streams " +
                  L"values only into tables with row ids");
  }
}

// A name of the row id that no column of the table takes for itself.
std::wstring rowidName(sqlite::Connection& connection, const ImageColumn& column, const SqlName& table) {
  for (const char* name : {"rowid", "_rowid_", "oid"}) {
    const char* declared = nullptr;
    int primaryKey = 0;
    if (sqlite3_table_column_metadata(connection.get(), column.schema.c_str(), column.tableName.c_str(), name,
                                      &declared, nullptr, nullptr, &primaryKey, nullptr) == SQLITE_OK &&
        primaryKey && declared && sqlite3_stricmp(declared, "INTEGER") == 0) {
      return fromUtf8(name);
    }
  }
  throw Failure(L"Table " + table.text() + L" has columns named rowid, _rowid_ and oid, which hide its row ids");
}

// A statement that selects `fields` of `table` (as SQL), prepared and not
// run. A name the engine does not know fails with the kind of what is
// missing, found by asking the engine for the table alone.
sqlite::Statement probeFields(sqlite::Connection& connection, const std::wstring& table, const std::wstring& fields) {
  try {
    return connection.prepare(L"SELECT " + fields + L" FROM " + table);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::Unclassified) throw;
    bool tableKnown = true;
    try {
      connection.prepare(L"SELECT * FROM " + table);
    } catch (const Failure&) {
      tableKnown = false;
    }
    throw Failure(tableKnown ? FailureKind::NoSuchField : FailureKind::NoSuchTable, failure.message(), failure.code());
  }
}

}  // namespace

std::wstring sqlOf(const SqlName& name) { return name.render(L'"'); }

ImageColumn locateImageColumn(sqlite::Connection& connection, const SqlName& table, const SqlName& field,
                              const std::optional<SqlName>& keyField) {
  ImageColumn column;
  column.table = sqlOf(table);
  column.field = sqlOf(field);
  std::wstring fields = column.field;
  if (keyField) fields += L", " + sqlOf(*keyField);
  const sqlite::Statement probe = probeFields(connection, column.table, fields);
  const char* schema = sqlite3_column_database_name(probe.get(), 0);
  const char* tableName = sqlite3_column_table_name(probe.get(), 0);
  const char* fieldName = sqlite3_column_origin_name(probe.get(), 0);
  if (!schema || !tableName || !fieldName) {
    throw Failure(FailureKind::NoSuchField,
                  L"ImageField " + field.text() + L" is not a column of table " + table.text());
  }
  column.schema = schema;
  column.tableName = tableName;
  column.fieldName = fieldName;
  checkOrdinaryTable(connection, column, table);
  column.rowid = rowidName(connection, column, table);
  return column;
}

RowCursor::RowCursor(sqlite::Connection& connection, const ImageColumn& column, const SqlName& keyField)
    : connection_(connection) {
  const std::wstring key = sqlOf(keyField);
  rows_ = connection_.prepare(L"SELECT " + column.rowid + L", " + key + L" FROM " + column.table);
  const auto* declared = static_cast<const wchar_t*>(sqlite3_column_decltype16(rows_.get(), 1));
  kind_ = keyKindOf(declared ? declared : L"");
  // A date column also gives each value's Julian day, which the engine reads
  // from every spelling of a date it knows.
  if (kind_ == KeyKind::Date) {
    rows_ = connection_.prepare(L"SELECT " + column.rowid + L", " + key + L", julianday(" + key + L") FROM " +
                                column.table);
  }
  next();
}

void RowCursor::next() { onRow_ = connection_.step(rows_); }

Variant RowCursor::key() const {
  KORVANE_ASSERT(onRow_);
  return keyValueOf(rows_.get(), 1, 2, kind_);
}

sqlite3_int64 RowCursor::rowid() const {
  KORVANE_ASSERT(onRow_);
  return sqlite3_column_int64(rows_.get(), 0);
}

void RowCursor::close() {
  rows_.reset();
  onRow_ = false;
}

KeyedField::KeyedField(sqlite::Connection& connection, ImageColumn column, const KeyedRow& row)
    : connection_(connection), column_(std::move(column)) {
  const sqlite::Statement select = connection_.prepare(
      L"SELECT " + column_.rowid + L", typeof(" + column_.field + L"), length(" + column_.field + L") FROM " +
      column_.table + L" WHERE " + sqlOf(row.keyField) + L" = ?1");
  if (const auto* whole = std::get_if<std::int64_t>(&row.key)) {
    connection_.check(sqlite3_bind_int64(select.get(), 1, *whole));
  } else if (const auto* real = std::get_if<double>(&row.key)) {
    connection_.check(sqlite3_bind_double(select.get(), 1, *real));
  } else {
    const auto& text = std::get<std::wstring>(row.key);
    connection_.check(sqlite3_bind_text16(select.get(), 1, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)),
                                          SQLITE_TRANSIENT));
  }
  if (!connection_.step(select)) return;
  rowid_ = sqlite3_column_int64(select.get(), 0);
  const std::string_view type = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
  if (type == "null") {
    stored_ = {StoredField::State::Null, 0};
    return;
  }
  bytes_ = type == "blob";
  stored_ = {StoredField::State::Value, sqlite3_column_int64(select.get(), 2)};
}

std::optional<std::size_t> KeyedField::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(stored_.state == StoredField::State::Value);
  if (!bytes_) return std::nullopt;
  if (!blob_) {
    connection_.check(sqlite3_blob_open(connection_.get(), column_.schema.c_str(), column_.tableName.c_str(),
                                        column_.fieldName.c_str(), rowid_, 0, blob_.put()));
  }
  const auto count = static_cast<int>(std::min<std::int64_t>(stored_.bytes - offset_, buffer.size()));
  if (count <= 0) return 0;
  connection_.check(sqlite3_blob_read(blob_.get(), buffer.data(), count, static_cast<int>(offset_)));
  offset_ += count;
  return static_cast<std::size_t>(count);
}

}  // namespace korvane::embedded
