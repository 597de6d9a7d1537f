/*
 * Picks a session's backend from the connection string. Embedded SQLite settings are checked
 * first, then a string that converts to ODBC; anything else goes to ADO with the provider that the
 * ODBC check wrote.
 */
#include "transfer/OpenSession.h"

#include "transfer/AdoSession.h"
#include "transfer/ConnectionStrings.h"
#include "transfer/OdbcSession.h"
#include "transfer/SqliteSession.h"

namespace korvane {

std::unique_ptr<DatabaseSession> openSession(std::wstring_view connectionString,
                                             const SessionSource& source) {
  if (auto sqlite = sqliteSettings(connectionString)) return std::make_unique<SqliteSession>(*sqlite, source);
  std::wstring provider;
  if (auto odbc = odbcConnectionString(connectionString, &provider)) {
    return std::make_unique<OdbcSession>(*odbc, source);
  }
  return AdoSession::open(connectionString, provider, source);
}

}  // namespace korvane
