#include "sqlite/Store.h"

#include "sqlite/Connection.h"
#include "sqlite/Rows.h"
#include "support/Failure.h"
#include "support/UnicodeText.h"

#include <string>
#include <utility>

namespace korvane::embedded {
namespace {

// The database file a call made, removed again unless the call keeps it.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  void own(std::wstring path) { path_ = std::move(path); }
  void keep() { path_.clear(); }

 private:
  std::wstring path_;
};

// Refuses a table of the connection's temporary schema (temp.Files), which
// is gone when the connection closes, before the next call.
void refuseTemporary(const ImageColumn& column, const SqlName& table) {
  if (column.schema == "temp") {
    throw Failure(FailureKind::BadArgument, L"Table " + table.text() +
                                                L" is a temporary table, gone as soon as the call ends: a store is "
                                                L"a table of the database file");
  }
}

// Refuses a table that a write cannot add a row to: a new row gets a value
// for the image field only, so every other column must take Null, have a
// default, be computed, or be the row id, which the engine numbers.
void refuseColumnsWithoutValue(sqlite::Connection& connection, const ImageColumn& column, const SqlName& table,
                               const SqlName& imageField) {
  const sqlite::Statement columns = connection.prepare(
      L"SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE \"notnull\" AND dflt_value IS NULL AND hidden = 0 "
      L"AND name <> ?3 AND NOT (pk = 1 AND upper(type) = 'INTEGER' "
      L"AND (SELECT COUNT(*) FROM pragma_table_info(?1, ?2) WHERE pk > 0) = 1) ORDER BY cid");
  connection.check(sqlite3_bind_text(columns.get(), 1, column.tableName.c_str(), -1, SQLITE_TRANSIENT));
  connection.check(sqlite3_bind_text(columns.get(), 2, column.schema.c_str(), -1, SQLITE_TRANSIENT));
  connection.check(sqlite3_bind_text(columns.get(), 3, column.fieldName.c_str(), -1, SQLITE_TRANSIENT));
  std::wstring names;
  int count = 0;
  while (connection.step(columns)) {
    if (count++) names += L", ";
    names += fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
  }
  if (count == 0) return;
  throw Failure(FailureKind::BadArgument,
                L"Table " + table.text() + L" cannot take a file in a new row: " + (count == 1 ? L"column " : L"columns ") +
                    names + (count == 1 ? L" is" : L" are") + L" NOT NULL without a default value, and a new row " +
                    L"gets a value for " + imageField.text() + L" only");
}

}  // namespace

void createStore(const Settings& settings, const SqlName& table, const SqlName& imageField, const SqlName& idField,
                 const DocumentFields& documents) {
  NewFile made;  // before the connection, which closes the file before it is removed
  sqlite::Connection connection(settings.databaseFile, sqlite::Connection::Access::Create, settings.busyTimeout);
  if (connection.createdFile()) made.own(connection.finalPath());
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
  std::wstring documentColumns;
  const auto add = [&](const std::optional<SqlName>& field, const wchar_t* type) {
    if (field) documentColumns += L", " + sqlOf(*field) + L" " + type;
  };
  add(documents.name, L"TEXT");
  add(documents.size, L"INTEGER");
  add(documents.modified, L"TEXT");
  add(documents.sha256, L"TEXT");
  const bool existed = connection.prepareIfKnown(L"SELECT * FROM " + sqlOf(table)).get() != nullptr;
  // The file's field comes last: the engine writes a value of zeros without
  // making it in memory only at the end of a row.
  connection.execute(L"CREATE TABLE IF NOT EXISTS " + sqlOf(table) + L" (" + sqlOf(idField) + L" INTEGER PRIMARY KEY" +
                     documentColumns + L", " + sqlOf(imageField) + L" BLOB)");
  // Files are found by name: a new table gets an index on it. (An index of
  // a table in another schema takes that schema in its own name: such a
  // table gets none.)
  if (!existed && documents.name && table.text() == table.unqualified()) {
    connection.execute(L"CREATE INDEX " + sqlOf(SqlName::fromCatalog(table.unqualified() + L"_" +
                                                                     documents.name->unqualified())) +
                       L" ON " + sqlOf(table) + L" (" + sqlOf(*documents.name) + L")");
  }
  // A table that was there already must serve transfers with these fields.
  const ImageColumn column = locateImageColumn(connection, table, imageField, idField);
  refuseTemporary(column, table);
  refuseColumnsWithoutValue(connection, column, table, imageField);
  transaction.commit();
  made.keep();
}

}  // namespace korvane::embedded
