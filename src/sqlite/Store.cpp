#include "sqlite/Store.h"

#include "sqlite/Connection.h"
#include "sqlite/Rows.h"

namespace korvane::embedded {

void createStore(const Settings& settings, const SqlName& table, const SqlName& imageField, const SqlName& idField) {
  sqlite::Connection connection(settings.databaseFile, sqlite::Connection::Access::Create, settings.busyTimeout);
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
  connection.execute(L"CREATE TABLE IF NOT EXISTS " + sqlOf(table) + L" (" + sqlOf(idField) +
                     L" INTEGER PRIMARY KEY, " + sqlOf(imageField) + L" BLOB)");
  // A table that was there already must serve transfers with these fields.
  locateImageColumn(connection, table, imageField, idField);
  transaction.commit();
}

}  // namespace korvane::embedded
