#include "sqlite/Rows.h"

#include "database/FieldTypes.h"
#include "sqlite/TableRules.h"
#include "support/Assert.h"
#include "support/Failure.h"
#include "support/UnicodeText.h"

#include <algorithm>
#include <string_view>
#include <variant>

namespace korvane::embedded {
namespace {

// A statement of the rows of `column`'s table whose `keyField` equals a
// key, which is bound to its parameter 1; `what` is the statement's list of
// what it selects.
sqlite::Statement rowsWithKey(sqlite::Connection& connection, const ImageColumn& column, const SqlName& keyField,
                              const SqlKey& key, const std::wstring& what) {
  sqlite::Statement select = connection.prepare(L"SELECT " + what + L" FROM " + column.table + L" WHERE " +
                                                sqlOf(keyField) + L" = ?1");
  bindKey(connection, select, 1, key);
  return select;
}

// Refuses a name that is not an ordinary table: the BLOB handles need row
// ids, which views and WITHOUT ROWID tables lack. The table's rules are
// asked in the same statement when `askRules`. The table's name as an
// argument lists that table only, not every table of the database.
void checkOrdinaryTable(sqlite::Connection& connection, ImageColumn& column, const SqlName& table, bool askRules) {
  const sqlite::Statement kinds =
      connection.prepare(L"SELECT type, wr" + (askRules ? L", " + rulesQuestion(column) : std::wstring()) +
                         L" FROM pragma_table_list(?2) WHERE schema = ?1");
  connection.check(sqlite3_bind_text(kinds.get(), 1, column.schema.c_str(), -1, SQLITE_TRANSIENT));
  connection.check(sqlite3_bind_text(kinds.get(), 2, column.tableName.c_str(), -1, SQLITE_TRANSIENT));
  if (askRules) connection.check(sqlite3_bind_text(kinds.get(), 3, column.fieldName.c_str(), -1, SQLITE_TRANSIENT));
  const bool found = connection.step(kinds);
  const auto* type = found ? sqlite3_column_text(kinds.get(), 0) : nullptr;
  const bool named = sqlite3_stricmp(column.tableName.c_str(), utf8(table.unqualified()).c_str()) == 0;
  if (!found || !named || std::string_view(reinterpret_cast<const char*>(type)) != "table") {
    throw Failure(FailureKind::BadArgument,
                  L"Table " + table.text() + L" is not a table of the database (a view, say): the embedded " +
                  L"engine reads and writes the fields of tables");
  }
  if (sqlite3_column_int(kinds.get(), 1) != 0) {
    throw Failure(FailureKind::BadArgument,
                  L"Table " + table.text() + L" has no row ids (WITHOUT ROWID): the embedded engine streams " +
                  L"values only into tables with row ids");
  }
  if (askRules) column.rulesReadValues = rulesReadValues(kinds.get(), 2);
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
  throw Failure(FailureKind::BadArgument,
                L"Table " + table.text() + L" has columns named rowid, _rowid_ and oid, which hide its row ids");
}

// The texts of the first column of what `select` gives, joined by commas.
std::wstring joinedNames(sqlite::Connection& connection, const sqlite::Statement& select) {
  std::wstring names;
  while (connection.step(select)) {
    const auto* name = static_cast<const wchar_t*>(sqlite3_column_text16(select.get(), 0));
    names += (names.empty() ? L"" : L", ") + std::wstring(name ? name : L"");
  }
  return names;
}

// What the database has instead of a table it does not have.
std::wstring tablesThere(sqlite::Connection& connection) {
  const sqlite::Statement tables = connection.prepare(
      L"SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      L"ORDER BY name");
  const std::wstring names = joinedNames(connection, tables);
  if (names.empty()) return L"; the database has no tables yet: CreateStore (korvane init) makes one";
  return L"; the database's tables are " + names;
}

// What a table that lacks a field has: the columns of `all`, a statement
// that selects all of them.
std::wstring fieldsThere(const sqlite::Statement& all) {
  std::wstring names;
  for (int column = 0; column < sqlite3_column_count(all.get()); ++column) {
    names += (column ? L", " : L"") + std::wstring(static_cast<const wchar_t*>(sqlite3_column_name16(all.get(), column)));
  }
  return L"; the table's fields are " + names;
}

// A statement that selects `fields` of `table` (as SQL), prepared and not
// run. A name the engine does not know fails with the kind of what is
// missing, found by asking the engine for the table alone, and the message
// says what there is instead.
sqlite::Statement probeFields(sqlite::Connection& connection, const std::wstring& table, const std::wstring& fields) {
  try {
    return connection.prepare(L"SELECT " + fields + L" FROM " + table);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::Unclassified) throw;
    const sqlite::Statement all = connection.prepareIfKnown(L"SELECT * FROM " + table);
    if (!all) throw Failure(FailureKind::NoSuchTable, failure.message() + tablesThere(connection), failure.code());
    throw Failure(FailureKind::NoSuchField, failure.message() + fieldsThere(all), failure.code());
  }
}

}  // namespace

std::wstring sqlOf(const SqlName& name) { return name.render(L'"'); }

ImageColumn locateImageColumn(sqlite::Connection& connection, const SqlName& table, const SqlName& field,
                              const std::optional<SqlName>& keyField, bool forWrite) {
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
                  L"Field " + field.text() + L" is not a column of table " + table.text());
  }
  column.schema = schema;
  column.tableName = tableName;
  column.fieldName = fieldName;
  const auto* declared = static_cast<const wchar_t*>(sqlite3_column_decltype16(probe.get(), 0));
  column.declaredType = declared ? declared : L"";
  if (forWrite && hasSqliteTextAffinity(column.declaredType)) throw textFieldRefused(table, field, column.declaredType);
  checkOrdinaryTable(connection, column, table, forWrite);
  column.rowid = rowidName(connection, column, table);
  return column;
}

std::optional<FoundRow> findKeyedRow(sqlite::Connection& connection, const ImageColumn& column,
                                     const SqlName& keyField, const SqlKey& key) {
  const sqlite::Statement rows =
      rowsWithKey(connection, column, keyField, key, column.rowid + L", typeof(" + column.field + L")");
  if (!connection.step(rows)) return std::nullopt;
  return FoundRow{sqlite3_column_int64(rows.get(), 0), reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1))};
}

void bindKey(sqlite::Connection& connection, const sqlite::Statement& statement, int number, const SqlKey& key) {
  if (const auto* whole = std::get_if<std::int64_t>(&key)) {
    connection.check(sqlite3_bind_int64(statement.get(), number, *whole));
  } else if (const auto* real = std::get_if<double>(&key)) {
    connection.check(sqlite3_bind_double(statement.get(), number, *real));
  } else if (const auto* above = std::get_if<std::uint64_t>(&key)) {
    // SQLite's integers are signed: a number above them it stores as a real.
    connection.check(sqlite3_bind_double(statement.get(), number, static_cast<double>(*above)));
  } else {
    const auto& text = std::get<std::wstring>(key);
    connection.check(sqlite3_bind_text16(statement.get(), number, text.data(),
                                         static_cast<int>(text.size() * sizeof(wchar_t)), SQLITE_TRANSIENT));
  }
}

std::optional<SqlKey> keyAt(sqlite3_stmt* row, int column) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER: return SqlKey(std::int64_t{sqlite3_column_int64(row, column)});
    case SQLITE_FLOAT: return SqlKey(sqlite3_column_double(row, column));
    case SQLITE_TEXT: {
      const auto* text = static_cast<const wchar_t*>(sqlite3_column_text16(row, column));
      return SqlKey(std::wstring(text, static_cast<std::size_t>(sqlite3_column_bytes16(row, column)) / sizeof(wchar_t)));
    }
    default: return std::nullopt;
  }
}

std::optional<SqlKey> keyOfRow(sqlite::Connection& connection, const ImageColumn& column, const SqlName& keyField,
                               sqlite3_int64 rowid) {
  const sqlite::Statement select = connection.prepareIfKnown(L"SELECT " + sqlOf(keyField) + L" FROM " +
                                                             column.table + L" WHERE " + column.rowid + L" = ?1");
  if (!select) return std::nullopt;
  connection.check(sqlite3_bind_int64(select.get(), 1, rowid));
  if (!connection.step(select)) return std::nullopt;
  return keyAt(select.get(), 0);
}

KeyedField::KeyedField(sqlite::Connection& connection, ImageColumn column, const KeyedRow& row)
    : connection_(connection), column_(std::move(column)) {
  const sqlite::Statement select =
      rowsWithKey(connection_, column_, row.keyField, row.key,
                  column_.rowid + L", typeof(" + column_.field + L"), length(" + column_.field + L")");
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
