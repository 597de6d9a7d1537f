#include "transfer/Backends.h"

#include "ado/Sessions.h"
#include "database/SqlNames.h"
#include "odbc/Sessions.h"
#include "sqlite/Sessions.h"
#include "sqlite/Store.h"
#include "support/ConnectionString.h"
#include "support/Failure.h"
#include "transfer/Transfers.h"

namespace korvane {

std::unique_ptr<WriteSession> openWriteSession(std::wstring_view connectionString, const TableRows& rows) {
  const ConnectionString connection(connectionString);
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::openWriteSession(embedded::settingsOf(connection), rows);
    case ConnectionString::Engine::Odbc: return odbc::openWriteSession(connection.withoutProvider(), rows);
    case ConnectionString::Engine::Ado: break;
  }
  return ado::openWriteSession(connection, rows);
}

std::unique_ptr<ReadSession> openReadSession(std::wstring_view connectionString, const KeyedRow& row) {
  const ConnectionString connection(connectionString);
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::openReadSession(embedded::settingsOf(connection), row);
    case ConnectionString::Engine::Odbc: return odbc::openReadSession(connection.withoutProvider(), row);
    case ConnectionString::Engine::Ado: break;
  }
  return ado::openReadSession(connection, row);
}

void createStore(std::wstring_view connectionString, std::wstring_view table, std::wstring_view imageField,
                 std::wstring_view idField) {
  const SqlName tableName = SqlName::parse(L"Table", table);
  const SqlName image = SqlName::parse(L"ImageField", imageField);
  const SqlName id = SqlName::parse(L"IDField", idField);
  const ConnectionString connection(connectionString);
  if (connection.engine() != ConnectionString::Engine::Embedded) {
    throw Failure(FailureKind::BadArgument,
                  L"A store is created in the embedded engine only (Provider=Korvane.SQLite;Data Source=<file>): "
                  L"create the table of another database with that database's own tools");
  }
  embedded::createStore(embedded::settingsOf(connection), tableName, image, id);
}

}  // namespace korvane
