// Creating a store: the embedded engine's database file and a table of files.
#include "sqlite/Connection.h"
#include "support/Failure.h"
#include "transfer/SqliteRows.h"
#include "transfer/SqliteSettings.h"
#include "transfer/SqlNames.h"
#include "transfer/Transfers.h"

namespace korvane {

void createStore(std::wstring_view connectionString, std::wstring_view table, std::wstring_view imageField,
                 std::wstring_view idField) {
  const SqlName tableName = SqlName::parse(L"Table", table);
  const SqlName image = SqlName::parse(L"ImageField", imageField);
  const SqlName id = SqlName::parse(L"IDField", idField);
  const auto settings = sqliteSettings(connectionString);
  if (!settings) {
    throw Failure(L"A store is created in the embedded engine only (Provider=Korvane.SQLite;Data Source=<file>): "
                  L"create the table of another database with that database's own tools");
  }
  sqlite::Connection connection(settings->databaseFile, sqlite::Connection::Access::Create, settings->busyTimeout);
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
  connection.execute(L"CREATE TABLE IF NOT EXISTS " + embedded::sqlOf(tableName) + L" (" + embedded::sqlOf(id) +
                     L" INTEGER PRIMARY KEY, " + embedded::sqlOf(image) + L" BLOB)");
  // A table that was there already must serve transfers with these fields.
  embedded::locateImageColumn(connection, tableName, image, id);
  transaction.commit();
}

}  // namespace korvane
