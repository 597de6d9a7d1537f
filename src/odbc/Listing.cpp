#include "odbc/Listing.h"

#include "odbc/Documents.h"
#include "odbc/Postgres.h"
#include "odbc/Rows.h"
#include "odbc/Values.h"
#include "support/Assert.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::odbc {
namespace {

bool isNumberType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL:
      return true;
    default:
      return false;
  }
}

// What a field of a database with typed columns holds, by the column's type.
StoredKind kindOfType(SQLSMALLINT sqlType) {
  if (isBinaryType(sqlType)) return StoredKind::File;
  if (isTextType(sqlType)) return StoredKind::Text;
  return isNumberType(sqlType) ? StoredKind::Number : StoredKind::Other;
}

// How a database tells a listed field's size and kind: `size` is the SQL of
// the size (Null for a Null field; for a large object that does not exist,
// -1); the kind is the column's, or, in SQLite, whose values carry types of
// their own, what `valueType` (SQL: typeof()) says.
struct SizeQuestion {
  std::wstring size;
  StoredKind kind;
  std::optional<std::wstring> valueType;
  bool largeObject;
};

// The size question of a database whose column's type tells the kind.
SizeQuestion ofColumn(std::wstring size, StoredKind kind) { return {std::move(size), kind, std::nullopt, false}; }

SizeQuestion postgresSize(const Statement& probe, const std::wstring& field) {
  switch (postgresField(probe)) {
    case PostgresField::Bytea: return ofColumn(L"octet_length(" + field + L")", StoredKind::File);
    case PostgresField::LargeObject:
      // The end of the object, found by a seek on a descriptor that the
      // statement's own transaction closes; lo_open of an object that does
      // not exist would fail the whole statement.
      return {L"CASE WHEN " + field + L" IS NULL THEN NULL WHEN EXISTS (SELECT 1 FROM pg_largeobject_metadata " +
                  L"WHERE oid = " + field + L") THEN lo_lseek64(lo_open(" + field + L", " +
                  std::to_wstring(LargeObjectReadMode) + L"), 0, 2) ELSE -1 END",
              StoredKind::File, std::nullopt, true};
    case PostgresField::Other: break;
  }
  // octet_length() takes texts and bytes; any other value is measured as
  // the server writes it.
  const StoredKind kind = kindOfType(columnType(probe, 1));
  return ofColumn(L"octet_length(" + field + (kind == StoredKind::Text ? L")" : L"::text)"), kind);
}

SizeQuestion sizeQuestion(Dbms dbms, const Statement& probe, const std::wstring& field) {
  switch (dbms) {
    case Dbms::SQLite:
      // length() of a BLOB reads none of it, of a text counts characters.
      return {L"CASE typeof(" + field + L") WHEN 'text' THEN length(CAST(" + field + L" AS BLOB)) ELSE length(" +
                  field + L") END",
              StoredKind::File, L"typeof(" + field + L")", false};
    case Dbms::PostgreSQL: return postgresSize(probe, field);
    case Dbms::MariaDB: return ofColumn(L"OCTET_LENGTH(" + field + L")", kindOfType(columnType(probe, 1)));
    case Dbms::Other: break;
  }
  return ofColumn(L"{fn OCTET_LENGTH(" + field + L")}", kindOfType(columnType(probe, 1)));
}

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

StoredFilesPage listPage(const Connection& connection, const DriverTraits& driver, LockWait* locks,
                         const StoredFilesQuery& query) {
  const wchar_t quote = driver.identifierQuote;
  const std::wstring table = query.table.render(quote), image = query.imageField.render(quote),
                     key = query.keyField.render(quote);
  const Statement probe = probeFields(connection, table, image + L", " + key);
  const bool sqlite = driver.dbms == Dbms::SQLite;
  // A key of bytes, like Null, names no row a client can reach.
  const PageSql page{table, key, sqlite ? L"typeof(" + key + L") IN ('integer', 'real', 'text')" : key + L" IS NOT NULL",
                     query.after.has_value()};
  std::vector<SqlKey> after;
  if (query.after) after.push_back(afterKeyFor(*query.after, isNumberType(columnType(probe, 2))));
  ListingStatements statements(connection, locks);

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
  if (driver.dbms == Dbms::Other) {
    if (std::optional<SqlKey> last = lastKeyFetched(statements, page, after, query.maxRows)) {
      keys.push_back(*std::move(last));
      lastKey = L"?";
    }
  } else {
    keys.insert(keys.end(), after.begin(), after.end());
    lastKey = page.lastKeyOfPage(query.maxRows);
  }
  const SizeQuestion size = sizeQuestion(driver.dbms, probe, image);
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
