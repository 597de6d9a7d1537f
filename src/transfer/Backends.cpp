#include "transfer/Backends.h"

#include "ado/Sessions.h"
#include "database/SqlNames.h"
#include "odbc/Documents.h"
#include "odbc/Sessions.h"
#include "sqlite/Documents.h"
#include "sqlite/Sessions.h"
#include "sqlite/Store.h"
#include "support/Assert.h"
#include "support/Bstr.h"
#include "support/ConnectionString.h"
#include "support/Failure.h"
#include "support/UnicodeText.h"
#include "transfer/Transfers.h"

namespace korvane {
namespace {

// Why CreateStore does not make a store for `connection`, which names
// another engine than the embedded one, and what it names.
Failure storeRefused(const ConnectionString& connection) {
  const std::wstring named = connection.provider().empty()
                                 ? std::wstring(L"an ODBC driver or data source")
                                 : L"the provider \"" + connection.provider() + L"\"";
  std::wstring message = L"A store is created in the embedded engine only (Provider=" +
                         std::wstring(EmbeddedProvider) + L";Data Source=<file>), and this connection string names " +
                         named + L": ";
  if (resemblesEmbeddedProvider(connection.provider())) {
    message += L"did you mean Provider=" + std::wstring(EmbeddedProvider) + L"?";
  } else {
    message += L"create the table of another database with that database's own tools";
  }
  return Failure(FailureKind::BadArgument, message);
}

// The client's connection string, read. One with half of a character
// would reach the engine or the driver manager as another string, naming
// another file, data source or server.
ConnectionString readConnection(std::wstring_view text) {
  requireWholeCharacters(L"The connection string", text);
  return ConnectionString(text);
}

// A page of the listing from the engine the connection string names.
StoredFilesPage listPage(const ConnectionString& connection, const StoredFilesQuery& query) {
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::listStoredFiles(embedded::settingsOf(connection), query);
    case ConnectionString::Engine::Odbc: return odbc::listStoredFiles(connection.withoutProvider(), query);
    case ConnectionString::Engine::Ado: break;
  }
  return ado::listStoredFiles(connection, query);
}

// The key a listing starts after, as a listing gives keys: a text is the
// text itself (a key in apostrophes would be another text), a number is read
// as a read's key.
SqlKey listedKey(const VARIANT& after) {
  if (V_VT(&after) != VT_BSTR) return parseSqlKey(after);
  const std::wstring_view text = Bstr::view(V_BSTR(&after));
  requireWholeCharacters(L"AfterKey " + shown(text), text);
  return std::wstring(text);
}

}  // namespace

std::unique_ptr<WriteSession> openWriteSession(std::wstring_view connectionString, const TableRows& rows) {
  KORVANE_ASSERT(rows.newRow || rows.keyField);  // a write by key names the field it compares
  const ConnectionString connection = readConnection(connectionString);
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::openWriteSession(embedded::settingsOf(connection), rows);
    case ConnectionString::Engine::Odbc: return odbc::openWriteSession(connection.withoutProvider(), rows);
    case ConnectionString::Engine::Ado: break;
  }
  return ado::openWriteSession(connection, rows);
}

std::unique_ptr<ReadSession> openReadSession(std::wstring_view connectionString, const KeyedRow& row) {
  const ConnectionString connection = readConnection(connectionString);
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::openReadSession(embedded::settingsOf(connection), row);
    case ConnectionString::Engine::Odbc: return odbc::openReadSession(connection.withoutProvider(), row);
    case ConnectionString::Engine::Ado: break;
  }
  return ado::openReadSession(connection, row);
}

StoredFilesPage listStoredFiles(std::wstring_view connectionString, std::wstring_view table,
                                std::wstring_view imageField, std::wstring_view idField, const VARIANT& after,
                                long maxRows, const DocumentFields& documents) {
  if (maxRows < 1) throw Failure(FailureKind::BadArgument, L"MaxRows must be 1 or more");
  const bool fromTheStart = V_VT(&after) == VT_EMPTY || V_VT(&after) == VT_NULL ||
                            (V_VT(&after) == VT_ERROR && V_ERROR(&after) == DISP_E_PARAMNOTFOUND);
  const StoredFilesQuery query{SqlName::parse(L"Table", table), SqlName::parse(L"Field", imageField),
                               SqlName::parse(L"Key field", idField),
                               fromTheStart ? std::nullopt : std::optional(listedKey(after)),
                               static_cast<std::size_t>(maxRows), documents};
  StoredFilesPage page = listPage(readConnection(connectionString), query);
  if (page.files.empty() && maxRows == 1) page.rowsWithoutKey = 0;
  return page;
}

void createStore(std::wstring_view connectionString, std::wstring_view table, std::wstring_view imageField,
                 std::wstring_view idField, const DocumentFieldNames& documents) {
  const SqlName tableName = SqlName::parse(L"Table", table);
  const SqlName image = SqlName::parse(L"Field", imageField);
  const SqlName id = SqlName::parse(L"Key field", idField);
  const ConnectionString connection = readConnection(connectionString);
  if (connection.engine() != ConnectionString::Engine::Embedded) throw storeRefused(connection);
  embedded::createStore(embedded::settingsOf(connection), tableName, image, id, DocumentFields::named(documents));
}

std::unique_ptr<DocumentRows> openDocumentRows(std::wstring_view connectionString, const DocumentTable& table) {
  const ConnectionString connection = readConnection(connectionString);
  switch (connection.engine()) {
    case ConnectionString::Engine::Embedded: return embedded::openDocumentRows(embedded::settingsOf(connection), table);
    case ConnectionString::Engine::Odbc: return odbc::openDocumentRows(connection.withoutProvider(), table);
    case ConnectionString::Engine::Ado: break;
  }
  throw Failure(FailureKind::BadArgument,
                L"The document store works on the embedded engine and on ODBC data sources; through ADO, use "
                L"WriteFileToDatabase and ReadFileFromDatabase");
}

}  // namespace korvane
