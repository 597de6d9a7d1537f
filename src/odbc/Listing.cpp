#include "odbc/Listing.h"

#include "odbc/Documents.h"
#include "odbc/Rows.h"
#include "odbc/Values.h"
#include "odbc/dialects/Dialect.h"
#include "support/Assert.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::odbc {
namespace {

// A statement run with keys bound to its parameters: the keys' lengths
// stay while the statement does, and the keys (the caller's) must too.
struct BoundStatement {
  std::vector<SQLLEN> indicators;
  Statement statement;
};

// The statements of one listing, each prepared and run with SQLite's waits
// for locks where there are.
class ListingStatements {
 public:
  ListingStatements(const Connection& connection, LockWait* locks) : connection_(connection), locks_(locks) {}

  // Runs `sql` with `keys` bound to its parameters in order.
  BoundStatement run(const std::wstring& sql, std::vector<SqlKey>& keys) {
    BoundStatement run{std::vector<SQLLEN>(keys.size()), connection_.newStatement()};
    const Statement& statement = run.statement;
    waiting(statement, [&] { return SQLPrepareW(statement.get(), sqlText(sql), SQL_NTS); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bindKey(statement, static_cast<SQLUSMALLINT>(i + 1), keys[i], run.indicators[i]);
    }
    waiting(statement, [&] { return SQLExecute(statement.get()); });
    return run;
  }

 private:
  void waiting(const Statement& statement, const std::function<SQLRETURN()>& call) {
    check(locks_ ? locks_->retry(statement, call) : call(), statement);
  }

  const Connection& connection_;
  LockWait* locks_;
};

bool fetch(const Statement& statement) {
  const SQLRETURN fetched = SQLFetch(statement.get());
  if (fetched == SQL_NO_DATA) return false;
  check(fetched, statement);
  return true;
}

std::optional<std::int64_t> wholeNumber(const Statement& statement, SQLUSMALLINT column) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &value, 0, &indicator), statement);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return std::int64_t{value};
}

// The maxRows-th key in order (the page's last), found by fetching the keys
// one by one, for databases whose SQL has no LIMIT; none where fewer rows
// are left.
std::optional<SqlKey> lastKeyFetched(ListingStatements& statements, const PageSql& page, std::vector<SqlKey> after,
                                     std::size_t maxRows) {
  const BoundStatement keys = statements.run(page.keysInOrder(), after);
  for (std::size_t fetched = 0; fetch(keys.statement);) {
    if (++fetched == maxRows) return readKey(keys.statement, 1);
  }
  return std::nullopt;
}

// The document fields listed from column `first` on: name, size, time, checksum.
ListedDocument listedDocument(const Statement& rows, SQLUSMALLINT first) {
  ListedDocument document;
  document.name = readText(rows, first);
  document.size = wholeNumber(rows, first + 1);
  document.modified = readText(rows, first + 2);
  document.sha256 = readText(rows, first + 3);
  return document;
}

}  // namespace

StoredFilesPage listPage(Link& link, const StoredFilesQuery& query) {
  const Connection& connection = link.connection();
  const Dialect& dialect = link.dialect();
  const wchar_t quote = link.driver().identifierQuote;
  const std::wstring table = query.table.render(quote), image = query.imageField.render(quote),
                     key = query.keyField.render(quote);
  const Statement probe = probeFields(connection, table, image + L", " + key);
  const PageSql page{table, key, dialect.reachableKey(key), query.after.has_value()};
  std::vector<SqlKey> after;
  if (query.after) after.push_back(afterKeyFor(*query.after, isNumberType(columnType(probe, 2))));
  ListingStatements statements(connection, link.locks());

  StoredFilesPage listed;
  if (!query.after) {
    std::vector<SqlKey> none;
    const BoundStatement count = statements.run(page.rowsWithoutKey(), none);
    if (fetch(count.statement)) listed.rowsWithoutKey = wholeNumber(count.statement, 1).value_or(0);
  }

  // The page's last key: found by the database in the statement of the rows
  // (one snapshot, keys compared as the database compares them), or where
  // SQL has no LIMIT by a statement before, whose answer is bound again.
  std::vector<SqlKey> keys = after;
  std::optional<std::wstring> lastKey;
  if (!dialect.limitsRows()) {
    if (std::optional<SqlKey> last = lastKeyFetched(statements, page, after, query.maxRows)) {
      keys.push_back(*std::move(last));
      lastKey = L"?";
    }
  } else {
    keys.insert(keys.end(), after.begin(), after.end());
    lastKey = page.lastKeyOfPage(query.maxRows);
  }
  const SizeQuestion size = dialect.sizeQuestion(probe, image);
  const DocumentFields documents = presentDocumentFields(connection, quote, table, query.documents);
  std::wstring documentColumns;
  for (const auto* field : {&documents.name, &documents.size, &documents.modified, &documents.sha256}) {
    documentColumns += L", " + (*field ? (*field)->render(quote) : std::wstring(L"NULL"));
  }
  const BoundStatement run = statements.run(
      page.rows(key + L", " + size.size + (size.valueType ? L", " + *size.valueType : L"") + documentColumns, lastKey),
      keys);
  const auto firstDocumentColumn = static_cast<SQLUSMALLINT>(size.valueType ? 4 : 3);
  const Statement& rows = run.statement;
  while (fetch(rows)) {
    const std::optional<SqlKey> found = readKey(rows, 1);
    if (!found) continue;  // a key of bytes names no row a client can reach
    const std::optional<std::int64_t> bytes = wholeNumber(rows, 2);
    StoredKind kind = size.kind;
    if (size.valueType) {
      kind = kindOfSqliteValue(readText(rows, 3).value_or(L"null"));
    } else if (!bytes) {
      kind = StoredKind::Null;
    } else if (*bytes < 0 && size.largeObject) {
      kind = StoredKind::MissingObject;
    }
    listed.files.push_back({*found, kind, bytes, listedDocument(rows, firstDocumentColumn)});
  }
  return listed;
}

}  // namespace korvane::odbc
