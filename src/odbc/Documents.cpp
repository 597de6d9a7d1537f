/*
 * Reads, deletes and writes the document rows of a table through ODBC statements built from
 * rendered names. OdbcDocumentRows probes its table once on construction to learn which document
 * fields exist and whether the image field holds large objects. After that, its reads and deletes
 * bind one value to one parameter through run. The free functions work on a connection the caller
 * gives: they find the present fields, update a row's document values and read one field of a
 * keyed row.
 */
#include "odbc/Documents.h"

#include "odbc/Link.h"
#include "odbc/SqliteLocks.h"
#include "odbc/Values.h"
#include "odbc/dialects/Dialect.h"
#include "support/Assert.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace korvane::odbc {
namespace {

// The document values of a statement's parameters, bound in the order the
// fields come: they stay where they are while this lives.
class BoundDocument {
 public:
  // Parameters are numbered from 1 in the order name, size, modified, sha256, skipping absent
  // fields; each field keeps its own indicator slot.
  BoundDocument(const Statement& statement, const DocumentFields& fields, const DocumentValues& values)
      : values_(values) {
    SQLUSMALLINT number = 0;
    if (fields.name) bindText(statement, ++number, values_.name, indicators_[0]);
    if (fields.size) {
      // The size is bound as a signed 64-bit integer.
      check(SQLBindParameter(statement.get(), ++number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                             &values_.size, 0, &indicators_[1]),
            statement);
    }
    if (fields.modified) bindText(statement, ++number, values_.modified, indicators_[2]);
    if (fields.sha256) bindText(statement, ++number, values_.sha256, indicators_[3]);
    count_ = number;
  }

  SQLUSMALLINT count() const { return count_; }

 private:
  static void bindText(const Statement& statement, SQLUSMALLINT number, std::wstring& text, SQLLEN& indicator) {
    // The indicator is the length in bytes, and text.data() points into values_, so these buffers
    // must stay unchanged until the statement runs.
    indicator = static_cast<SQLLEN>(text.size() * sizeof(wchar_t));
    // The column size is at least 1 even for empty text.
    check(SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                           std::max<SQLULEN>(text.size(), 1), 0, text.data(), indicator, &indicator),
          statement);
  }

  DocumentValues values_;
  SQLLEN indicators_[4] = {};
  SQLUSMALLINT count_ = 0;
};

SQLLEN rowsChanged(const Statement& statement) {
  SQLLEN changed = 0;
  check(SQLRowCount(statement.get(), &changed), statement);
  return changed;
}

bool fetched(const Statement& statement) {
  const SQLRETURN rc = SQLFetch(statement.get());
  if (rc == SQL_NO_DATA) return false;
  check(rc, statement);
  return true;
}

// A null value gives nullopt, not zero.
std::optional<std::int64_t> wholeNumberAt(const Statement& statement, SQLUSMALLINT column) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &value, 0, &indicator), statement);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return std::int64_t{value};
}

class OdbcDocumentRows final : public DocumentRows {
 public:
  // `source`: a connection string, or a link the caller keeps.
  template <class Source>
  OdbcDocumentRows(Source&& source, const DocumentTable& table)
      : lent_(std::forward<Source>(source)), link_(lent_.get()) {
    link_.guarded([&] {
      const wchar_t quote = link_.driver().identifierQuote;
      table_ = table.table.render(quote);
      key_ = table.keyField.render(quote);
      // probeFields throws a naming failure when the image or key field is missing, and its result
      // tells the dialect whether the image field holds large objects.
      const Statement probe = probeFields(connection(), table_, table.imageField.render(quote) + L", " + key_);
      largeObjects_ = link_.dialect().holdsObjects(probe);
      image_ = table.imageField.render(quote);
      // Each wanted field is probed alone, so absent fields drop out one by one.
      fields_ = presentDocumentFields(connection(), quote, table_, table.wanted);
      if (fields_.name) name_ = fields_.name->render(quote);
    });
  }

  const DocumentFields& fields() const override { return fields_; }

  // The database finds the rows its collation takes as holding the name
  // (one that ignores case or accents finds `resume.pdf` for `résumé.pdf`):
  // only those whose name is exactly the one asked for are the file's.
  std::optional<NamedRow> latestNamed(const std::wstring& name) override {
    // Precondition: the table has a name field.
    KORVANE_ASSERT(fields_.name);
    const wchar_t quote = link_.driver().identifierQuote;
    const auto column = [&](const std::optional<SqlName>& field) {
      // An absent field is selected as NULL, so size and sha256 stay columns 2 and 3.
      return field ? field->render(quote) : std::wstring(L"NULL");
    };
    return link_.guarded([&]() -> std::optional<NamedRow> {
      const Statement select = run(L"SELECT " + key_ + L", " + column(fields_.size) + L", " +
                                       column(fields_.sha256) + L", " + name_ + L" FROM " + table_ + L" WHERE " +
                                       name_ + L" = ? AND " + key_ + L" IS NOT NULL ORDER BY " + key_ + L" DESC",
                                   name);
      while (fetched(select)) {
        const std::optional<SqlKey> key = readKey(select, 1);
        const std::optional<std::int64_t> size = wholeNumberAt(select, 2);
        const std::optional<std::wstring> sha256 = readText(select, 3);
        // The text read must equal `name` exactly, so a row with a null name or with `resume.pdf`
        // for `résumé.pdf` is passed over.
        if (key && readText(select, 4) == name) return NamedRow{*key, size, sha256};
      }
      return std::nullopt;
    });
  }

  std::int64_t deleteKeyed(const SqlKey& key) override { return deleteWhere(key_, key); }

  std::int64_t deleteNamed(const std::wstring& name) override {
    KORVANE_ASSERT(fields_.name);
    // When the collation found only exact names, one DELETE by name does it; otherwise each exact
    // row is deleted by key, each in its own transaction.
    const std::optional<std::vector<SqlKey>> others = keysOfExactlyNamed(name);
    if (!others) return deleteWhere(name_, name);
    std::int64_t deleted = 0;
    for (const SqlKey& key : *others) deleted += deleteWhere(key_, key);
    return deleted;
  }

 private:
  const Connection& connection() const { return link_.connection(); }

  // None when every row the database takes as holding `name` holds exactly
  // it; otherwise the keys of those that do, which are deleted one by one.
  std::optional<std::vector<SqlKey>> keysOfExactlyNamed(const std::wstring& name) {
    return link_.guarded([&]() -> std::optional<std::vector<SqlKey>> {
      const Statement select = run(L"SELECT " + key_ + L", " + name_ + L" FROM " + table_ + L" WHERE " + name_ + L" = ?",
                                   name);
      std::vector<SqlKey> exact;
      bool allExact = true;
      while (fetched(select)) {
        const std::optional<SqlKey> key = readKey(select, 1);
        // A row whose name differs makes the answer a key list, even if that list ends up empty;
        // an exact row with a null key adds no key.
        if (readText(select, 2) != name) {
          allExact = false;
        } else if (key) {
          exact.push_back(*key);
        }
      }
      if (allExact) return std::nullopt;
      return exact;
    });
  }

  // Runs `sql` with `value` bound to its one parameter.
  Statement run(const std::wstring& sql, SqlKey value) {
    Statement statement = connection().newStatement();
    SQLLEN indicator = 0;
    // A DELETE that finds no row may answer SQL_NO_DATA.
    const auto call = [&](const std::function<SQLRETURN()>& attempt) {
      // With lock waiting, the attempt goes through the retry; otherwise it runs once.
      const SQLRETURN rc = link_.locks() ? link_.locks()->retry(statement, attempt) : attempt();
      if (rc != SQL_NO_DATA) check(rc, statement);
    };
    call([&] { return SQLPrepareW(statement.get(), sqlText(sql), SQL_NTS); });
    bindKey(statement, 1, value, indicator);
    call([&] { return SQLExecute(statement.get()); });
    SQLFreeStmt(statement.get(), SQL_RESET_PARAMS);
    return statement;
  }

  // Deletes the rows whose `field` (as SQL) equals `value`, in a transaction
  // of their own, with the large objects they alone named.
  std::int64_t deleteWhere(const std::wstring& field, const SqlKey& value) {
    return link_.guarded([&] {
      // A link with lock waiting gets an ImmediateTransaction; every other link gets a
      // DriverTransaction.
      std::unique_ptr<Transaction> transaction;
      if (LockWait* locks = link_.locks()) {
        transaction = std::make_unique<ImmediateTransaction>(connection(), *locks);
      } else {
        transaction = std::make_unique<DriverTransaction>(connection());
      }
      const std::wstring condition = L" FROM " + table_ + L" WHERE " + field + L" = ?";
      std::vector<SQLBIGINT> objects;
      // The object numbers are read before the DELETE, which removes the rows that name them.
      if (largeObjects_) {
        const Statement named = run(L"SELECT " + image_ + condition, value);
        while (fetched(named)) {
          if (const auto object = wholeNumberAt(named, 1)) objects.push_back(*object);
        }
      }
      const Statement remove = run(L"DELETE" + condition, value);
      const SQLLEN deleted = rowsChanged(remove);
      // Sorting and then unique leaves each object once, so none is released twice.
      std::sort(objects.begin(), objects.end());
      objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
      for (const SQLBIGINT object : objects) link_.dialect().releaseObject(connection(), object);
      // The commit comes after the rows are deleted and the objects released, so both are
      // committed together.
      transaction->commit();
      return std::int64_t{deleted};
    });
  }

  SessionLink lent_;
  Link& link_;
  std::wstring table_, image_, key_, name_;
  bool largeObjects_ = false;
  DocumentFields fields_;
};

}  // namespace

DocumentFields presentDocumentFields(const Connection& connection, wchar_t quote, const std::wstring& table,
                                     const DocumentFields& wanted) {
  // A field the table lacks, or one that cannot be read, becomes absent.
  const auto present = [&](const std::optional<SqlName>& field) -> std::optional<SqlName> {
    if (!field || !probeFieldsIfKnown(connection, table, field->render(quote))) return std::nullopt;
    return field;
  };
  return {present(wanted.name), present(wanted.size), present(wanted.modified), present(wanted.sha256)};
}

void setDocumentValues(const Connection& connection, wchar_t quote, const std::wstring& table, const RowIdentity& row,
                       const DocumentFields& fields, const DocumentValues& values) {
  std::wstring assignments;
  // The assignments follow the same order as BoundDocument's bindings, so each ? gets its own
  // value.
  for (const auto* field : {&fields.name, &fields.size, &fields.modified, &fields.sha256}) {
    if (*field) assignments += (assignments.empty() ? L"" : L", ") + (*field)->render(quote) + L" = ?";
  }
  const Statement update = connection.newStatement();
  check(SQLPrepareW(update.get(),
                    sqlText(L"UPDATE " + table + L" SET " + assignments + L" WHERE " + identityCondition(row)),
                    SQL_NTS),
        update);
  const BoundDocument document(update, fields, values);
  // The identity's parameters are numbered after the document's; with name and size bound, they
  // start at 3.
  const BoundIdentity identity(update, static_cast<SQLUSMALLINT>(document.count() + 1), row);
  const SQLRETURN rc = SQLExecute(update.get());
  // SQL_NO_DATA means no row matched, and it is not treated as an error here.
  if (rc != SQL_NO_DATA) check(rc, update);
  // MariaDB counts the rows changed, not those found: the same values
  // stored again count none.
  const bool changed = rc != SQL_NO_DATA && rowsChanged(update) == 1;
  // With no change counted, the write fails as busy unless the dialect counts only changed rows,
  // where storing identical values again counts 0.
  if (!changed && !connection.dialect().countsChangedRows()) {
    throw Failure(FailureKind::DatabaseBusy,
                  L"The row written was changed or deleted meanwhile: its document fields were not stored");
  }
}

std::optional<std::wstring> textOfKeyedRow(const Connection& connection, wchar_t quote, const KeyedRow& row,
                                           const SqlName& field) {
  const Statement select = connection.newStatement();
  check(SQLPrepareW(select.get(),
                    sqlText(L"SELECT " + field.render(quote) + L" FROM " + row.table.render(quote) + L" WHERE " +
                            row.keyField.render(quote) + L" = ?"),
                    SQL_NTS),
        select);
  // The key is copied into a local that stays bound until the statement has run and been fetched.
  SqlKey key = row.key;
  SQLLEN indicator = 0;
  bindKey(select, 1, key, indicator);
  check(SQLExecute(select.get()), select);
  // A missing row gives nullopt, as does a null field through readText.
  if (!fetched(select)) return std::nullopt;
  return readText(select, 1);
}

std::unique_ptr<DocumentRows> openDocumentRows(const ConnectionString& connection, const DocumentTable& table) {
  return std::make_unique<OdbcDocumentRows>(connection, table);
}

std::unique_ptr<DocumentRows> openDocumentRows(Link& link, const DocumentTable& table) {
  return std::make_unique<OdbcDocumentRows>(link, table);
}

}  // namespace korvane::odbc
