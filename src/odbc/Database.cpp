/*
 * Implements Database by handing each session either the one kept link or, when that is busy, a
 * connection of its own made from the stored connection string. freeLink builds the kept link
 * lazily and rebuilds it once its connection is lost. Listing and document rows always use the
 * connection string.
 */
#include "odbc/Database.h"

#include "odbc/Documents.h"
#include "odbc/Link.h"
#include "odbc/Sessions.h"

#include <optional>

namespace korvane::odbc {
namespace {

class OdbcDatabase final : public Database {
 public:
  explicit OdbcDatabase(const ConnectionString& connection) : connection_(connection) {}

  std::unique_ptr<WriteSession> openWriteSession(const TableRows& rows) override {
    // A free kept link serves the session; otherwise the session connects by itself.
    if (Link* link = freeLink()) return odbc::openWriteSession(*link, rows);
    return odbc::openWriteSession(connection_, rows);
  }
  std::unique_ptr<ReadSession> openReadSession(const KeyedRow& row) override {
    if (Link* link = freeLink()) return odbc::openReadSession(*link, row);
    return odbc::openReadSession(connection_, row);
  }
  StoredFilesPage listStoredFiles(const StoredFilesQuery& query) override {
    return odbc::listStoredFiles(connection_, query);
  }
  std::unique_ptr<DocumentRows> openDocumentRows(const DocumentTable& table) override {
    return odbc::openDocumentRows(connection_, table);
  }

 private:
  // The kept link, made or made anew where needed; none while it serves a
  // session.
  Link* freeLink() {
    // Returning null while the kept link is in a session makes the caller open a separate
    // connection.
    if (kept_ && kept_->inSession()) return nullptr;
    if (!kept_ || kept_->lost()) {
      // The lost link is destroyed before the new connection is made.
      kept_.reset();
      kept_.emplace(connection_);
    }
    return &*kept_;
  }

  // Kept as a copy, so every later connection uses the same string.
  const ConnectionString connection_;
  std::optional<Link> kept_;
};

}  // namespace

std::unique_ptr<Database> openDatabase(const ConnectionString& connection) {
  return std::make_unique<OdbcDatabase>(connection);
}

}  // namespace korvane::odbc
