// A database as the transfers, the listing and the document store reach it:
// what they open on it, one after another. A backend decides what a
// connection lives for: the embedded engine and ODBC keep one for as long as
// the Database lives, so that a document store's transfers share it; ADO
// connects for each session.
//
// What is opened on a Database ends before it.
#pragma once
#include "database/DocumentRows.h"
#include "database/Listing.h"
#include "database/ReadSession.h"
#include "database/WriteSession.h"

#include <memory>

namespace korvane {

class Database {
 public:
  virtual ~Database() = default;

  virtual std::unique_ptr<WriteSession> openWriteSession(const TableRows& rows) = 0;
  virtual std::unique_ptr<ReadSession> openReadSession(const KeyedRow& row) = 0;
  virtual StoredFilesPage listStoredFiles(const StoredFilesQuery& query) = 0;
  // The store's questions about the rows of a table, which has the key and
  // binary fields named.
  virtual std::unique_ptr<DocumentRows> openDocumentRows(const DocumentTable& table) = 0;
  // A new call of the client begins: what the database waits for locks is
  // counted anew (each call waits at most its busy timeout in all).
  virtual void beginCall() {}
};

}  // namespace korvane
