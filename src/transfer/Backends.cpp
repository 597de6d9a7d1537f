/*
 * Turns a client's connection string into a Database, and carries out the listing and store
 * creation that start from one. openDatabase only keeps the text in a NamedDatabase. The string is
 * checked and its engine chosen on the first session, listing or document call, and every later
 * call goes to the embedded, ODBC or ADO database kept then. The ADO database keeps the parsed
 * string and passes it to each of its calls. createStore instead reads the string at once and
 * refuses any engine but the embedded one.
 */
#include "transfer/Backends.h"

#include "ado/Sessions.h"
#include "database/SqlNames.h"
#include "odbc/Database.h"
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
  // A string without a provider is one that went to ODBC, so the message names a driver or data
  // source.
  const std::wstring named = connection.provider().empty()
                                 ? std::wstring(L"an ODBC driver or data source")
                                 : L"the provider \"" + connection.provider() + L"\"";
  std::wstring message = L"A store is created in the embedded engine only (Provider=" +
                         std::wstring(EmbeddedProvider) + L";Data Source=<file>), and this connection string names " +
                         named + L": ";
  // When the provider resembles the embedded one, the message suggests the exact name; any other
  // provider gets pointed to that database's own tools.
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
  // Checked before parsing, so ConnectionString never sees an unpaired surrogate.
  requireWholeCharacters(L"The connection string", text);
  return ConnectionString(text);
}

// ADO's sessions and listings each connect for themselves.
class AdoDatabase final : public Database {
 public:
  explicit AdoDatabase(ConnectionString connection) : connection_(std::move(connection)) {}

  std::unique_ptr<WriteSession> openWriteSession(const TableRows& rows) override {
    return ado::openWriteSession(connection_, rows);
  }
  std::unique_ptr<ReadSession> openReadSession(const KeyedRow& row) override {
    return ado::openReadSession(connection_, row);
  }
  StoredFilesPage listStoredFiles(const StoredFilesQuery& query) override {
    return ado::listStoredFiles(connection_, query);
  }
  std::unique_ptr<DocumentRows> openDocumentRows(const DocumentTable&) override {
    // Thrown for every table, whatever its fields: through ADO there are no document rows.
    throw Failure(FailureKind::BadArgument,
                  L"The document store works on the embedded engine and on ODBC data sources; through ADO, use "
                  L"WriteFileToDatabase and ReadFileFromDatabase");
  }

 private:
  const ConnectionString connection_;
};

// The database of a connection string, read when it is first used: a
// transfer checks its own arguments and its file before the connection
// string is read.
class NamedDatabase final : public Database {
 public:
  explicit NamedDatabase(std::wstring_view connectionString) : connectionString_(connectionString) {}

  std::unique_ptr<WriteSession> openWriteSession(const TableRows& rows) override {
    return engine().openWriteSession(rows);
  }
  std::unique_ptr<ReadSession> openReadSession(const KeyedRow& row) override { return engine().openReadSession(row); }
  StoredFilesPage listStoredFiles(const StoredFilesQuery& query) override { return engine().listStoredFiles(query); }
  std::unique_ptr<DocumentRows> openDocumentRows(const DocumentTable& table) override {
    return engine().openDocumentRows(table);
  }
  void beginCall() override {
    // Before the first use there is no engine to pass the call on to, and the connection string is
    // not read just for this call.
    if (engine_) engine_->beginCall();
  }

 private:
  Database& engine() {
    // If reading the string throws, engine_ stays empty, so the next call reads the string again
    // and fails the same way.
    if (!engine_) engine_ = engineDatabase(readConnection(connectionString_));
    return *engine_;
  }
  static std::unique_ptr<Database> engineDatabase(const ConnectionString& connection) {
    switch (connection.engine()) {
      case ConnectionString::Engine::Embedded: return embedded::openDatabase(embedded::settingsOf(connection));
      case ConnectionString::Engine::Odbc: return odbc::openDatabase(connection);
      // Ado leaves the switch and reaches the AdoDatabase below, which holds its own copy of the
      // parsed string.
      case ConnectionString::Engine::Ado: break;
    }
    return std::make_unique<AdoDatabase>(connection);
  }

  const std::wstring connectionString_;
  std::unique_ptr<Database> engine_;
};

// The key a listing starts after, as a listing gives keys: a text is the
// text itself (a key in apostrophes would be another text), a number is read
// as a read's key.
SqlKey listedKey(const VARIANT& after) {
  // Any key that is not text, such as a number, goes through parseSqlKey as a read's key does.
  // Text is kept exactly as given, so a key written in apostrophes keeps them as characters.
  if (V_VT(&after) != VT_BSTR) return parseSqlKey(after);
  const std::wstring_view text = Bstr::view(V_BSTR(&after));
  requireWholeCharacters(L"AfterKey " + shown(text), text);
  return std::wstring(text);
}

}  // namespace

std::unique_ptr<Database> openDatabase(std::wstring_view connectionString) {
  return std::make_unique<NamedDatabase>(connectionString);
}

StoredFilesPage listStoredFiles(Database& database, std::wstring_view table, std::wstring_view imageField, std::wstring_view idField, const VARIANT& after,
                                long maxRows, const DocumentFields& documents) {
  // Refused before the cast to size_t below, where -1 would become a very large row count.
  if (maxRows < 1) throw Failure(FailureKind::BadArgument, L"MaxRows must be 1 or more");
  // Empty, Null and an optional argument left out (VT_ERROR with DISP_E_PARAMNOTFOUND) all start
  // the listing at the first key.
  const bool fromTheStart = V_VT(&after) == VT_EMPTY || V_VT(&after) == VT_NULL ||
                            (V_VT(&after) == VT_ERROR && V_ERROR(&after) == DISP_E_PARAMNOTFOUND);
  const StoredFilesQuery query{SqlName::parse(L"Table", table), SqlName::parse(L"Field", imageField),
                               SqlName::parse(L"Key field", idField),
                               fromTheStart ? std::nullopt : std::optional(listedKey(after)),
                               static_cast<std::size_t>(maxRows), documents};
  StoredFilesPage page = database.listStoredFiles(query);
  if (page.files.empty() && maxRows == 1) page.rowsWithoutKey = 0;
  return page;
}

void createStore(std::wstring_view connectionString, std::wstring_view table, std::wstring_view imageField,
                 std::wstring_view idField, const DocumentFieldNames& documents) {
  // The names are parsed before the connection string, so a bad name is reported even when the
  // string is bad too.
  const SqlName tableName = SqlName::parse(L"Table", table);
  const SqlName image = SqlName::parse(L"Field", imageField);
  const SqlName id = SqlName::parse(L"Key field", idField);
  const ConnectionString connection = readConnection(connectionString);
  // The engine is chosen here as openDatabase's engine is, but a store is made only in the
  // embedded engine.
  if (connection.engine() != ConnectionString::Engine::Embedded) throw storeRefused(connection);
  embedded::createStore(embedded::settingsOf(connection), tableName, image, id, DocumentFields::named(documents));
}

StoredFilesPage listStoredFiles(std::wstring_view connectionString, std::wstring_view table,
                                std::wstring_view imageField, std::wstring_view idField, const VARIANT& after,
                                long maxRows, const DocumentFields& documents) {
  // The database lives only for this one listing, and its engine is opened by the listing itself.
  const auto database = openDatabase(connectionString);
  return listStoredFiles(*database, table, imageField, idField, after, maxRows, documents);
}

}  // namespace korvane
