/*
 * Implements the embedded engine's document fields and row questions. presentDocumentFields keeps
 * only the wanted fields that a table has. setDocumentValues and DocumentPrefill build SQL whose
 * parameters follow a fixed field order: name, size, modified, sha256. Their bind steps use the
 * same order. writeChecksumInPlace later overwrites the zero checksum that a prefill binds.
 * EmbeddedDocumentRows finds its column and fields once, then answers each question on a
 * ConnectionLease taken for that call alone.
 */
#include "sqlite/Documents.h"

#include "support/Assert.h"
#include "support/Failure.h"
#include "support/UnicodeText.h"

#include <vector>

namespace korvane::embedded {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

void bindText(Connection& connection, const Statement& statement, int number, const std::wstring& text) {
  // The length is given in bytes (size times sizeof(wchar_t)), so SQLite reads exactly the string
  // and needs no terminator. SQLITE_TRANSIENT makes SQLite copy it before the call returns.
  connection.check(sqlite3_bind_text16(statement.get(), number, text.data(),
                                       static_cast<int>(text.size() * sizeof(wchar_t)), SQLITE_TRANSIENT));
}

std::optional<std::int64_t> integerAt(sqlite3_stmt* row, int column) {
  // Null gives no value, so a missing size stays distinct from a size of 0.
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(row, column);
}

class EmbeddedDocumentRows final : public DocumentRows {
 public:
  EmbeddedDocumentRows(const std::shared_ptr<KeptConnection>& kept, const DocumentTable& table)
      : kept_(kept), key_(sqlOf(table.keyField)) {
    const ConnectionLease lease(kept_, Connection::Access::Write);
    // The column and present fields are found once here, and every later question reuses column_
    // and fields_ without looking again.
    column_.emplace(locateImageColumn(*lease, table.table, table.imageField, table.keyField));
    fields_ = presentDocumentFields(*lease, column_->table, table.wanted);
  }

  const DocumentFields& fields() const override { return fields_; }

  std::optional<NamedRow> latestNamed(const std::wstring& name) override {
    // Asking by name needs a name field, because the SQL below dereferences it.
    KORVANE_ASSERT(fields_.name);
    const ConnectionLease lease(kept_, Connection::Access::Read);
    Connection& connection = *lease;
    Transaction transaction(connection, Transaction::Kind::Deferred);
    // Absent size or checksum fields are selected as NULL, so columns 0, 1 and 2 keep their
    // meaning. Rows with a null key are skipped, and the highest key wins: keys 3 and 7 under one
    // name give 7.
    const Statement select = connection.prepare(
        L"SELECT " + key_ + L", " + (fields_.size ? sqlOf(*fields_.size) : L"NULL") + L", " +
        (fields_.sha256 ? sqlOf(*fields_.sha256) : L"NULL") + L" FROM " + column_->table + L" WHERE " +
        sqlOf(*fields_.name) + L" = ? AND " + key_ + L" IS NOT NULL ORDER BY " + key_ + L" DESC LIMIT 1");
    bindText(connection, select, 1, name);
    if (!connection.step(select)) return std::nullopt;
    const std::optional<SqlKey> key = keyAt(select.get(), 0);
    // A key of a type keyAt does not take, such as a BLOB, gives no answer, as no row does.
    if (!key) return std::nullopt;
    return NamedRow{*key, integerAt(select.get(), 1), textAt(select.get(), 2)};
  }

  std::int64_t deleteKeyed(const SqlKey& key) override {
    const ConnectionLease lease(kept_, Connection::Access::Write);
    // Removes every row whose key equals `key`, not just the first.
    const Statement remove = (*lease).prepare(L"DELETE FROM " + column_->table + L" WHERE " + key_ + L" = ?");
    bindKey(*lease, remove, 1, key);
    return deleted(*lease, remove);
  }

  // Removes every row carrying this name, whatever its key.
  std::int64_t deleteNamed(const std::wstring& name) override {
    KORVANE_ASSERT(fields_.name);
    const ConnectionLease lease(kept_, Connection::Access::Write);
    const Statement remove =
        (*lease).prepare(L"DELETE FROM " + column_->table + L" WHERE " + sqlOf(*fields_.name) + L" = ?");
    bindText(*lease, remove, 1, name);
    return deleted(*lease, remove);
  }

 private:
  static std::int64_t deleted(Connection& connection, const Statement& remove) {
    connection.step(remove);
    // sqlite3_changes counts the rows of this connection's last completed INSERT, UPDATE or
    // DELETE, so it is read right after the step. It is 0 when nothing matched.
    return sqlite3_changes(connection.get());
  }

  const std::shared_ptr<KeptConnection> kept_;
  const std::wstring key_;
  // Optional only so that it can be filled inside the constructor, after the lease is taken.
  std::optional<ImageColumn> column_;
  DocumentFields fields_;
};

}  // namespace

std::optional<std::wstring> textAt(sqlite3_stmt* row, int column) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = static_cast<const wchar_t*>(sqlite3_column_text16(row, column));
  // bytes16 counts bytes, so it is divided for characters: 10 bytes with a 2-byte wchar_t give 5.
  // It is called after text16 so that it measures the UTF-16 form.
  return std::wstring(text, static_cast<std::size_t>(sqlite3_column_bytes16(row, column)) / sizeof(wchar_t));
}

DocumentFields presentDocumentFields(Connection& connection, const std::wstring& table, const DocumentFields& wanted) {
  const auto present = [&](const std::optional<SqlName>& field) -> std::optional<SqlName> {
    // A field counts as present when a SELECT naming it prepares. The statement is never stepped,
    // so no row is read.
    if (!field || !connection.prepareIfKnown(L"SELECT " + sqlOf(*field) + L" FROM " + table)) return std::nullopt;
    return field;
  };
  // Positional, in the order name, size, modified, sha256.
  return {present(wanted.name), present(wanted.size), present(wanted.modified), present(wanted.sha256)};
}

void setDocumentValues(Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                       const DocumentFields& fields, const DocumentValues& values) {
  std::wstring assignments;
  const auto assign = [&](const std::optional<SqlName>& field) {
    // A comma goes only before the second and later fields, so name and sha256 give `"N" = ?, "S"
    // = ?`.
    if (field) assignments += (assignments.empty() ? L"" : L", ") + sqlOf(*field) + L" = ?";
  };
  assign(fields.name);
  assign(fields.size);
  assign(fields.modified);
  assign(fields.sha256);
  const Statement update =
      connection.prepare(L"UPDATE " + column.table + L" SET " + assignments + L" WHERE " + column.rowid + L" = ?");
  // Numbers rise in the same order as the assignments, and the row id takes the last one: with
  // name and size set, name is 1, size 2 and row id 3.
  int number = 0;
  if (fields.name) bindText(connection, update, ++number, values.name);
  if (fields.size) connection.check(sqlite3_bind_int64(update.get(), ++number, values.size));
  if (fields.modified) bindText(connection, update, ++number, values.modified);
  if (fields.sha256) bindText(connection, update, ++number, values.sha256);
  connection.check(sqlite3_bind_int64(update.get(), ++number, rowid));
  connection.step(update);
}

namespace {

// A checksum's length, and the placeholder that stands for it until the
// bytes are sent.
constexpr std::size_t ChecksumDigits = 64;

// The fields set, in the order of their parameters.
std::vector<SqlName> setFields(const DocumentFields& fields) {
  std::vector<SqlName> set;
  // The fixed order here is the one bind, assignments, columns and parameters all rely on.
  for (const auto* field : {&fields.name, &fields.size, &fields.modified, &fields.sha256}) {
    if (*field) set.push_back(**field);
  }
  return set;
}

}  // namespace

std::wstring DocumentPrefill::assignments(int first) const {
  std::wstring sql;
  // Each text starts with a comma because it follows the field's own assignment. With first 3 and
  // name and size set, it gives `, "Name" = ?3, "Size" = ?4`.
  for (const SqlName& field : setFields(fields)) sql += L", " + sqlOf(field) + L" = ?" + std::to_wstring(first++);
  return sql;
}

std::wstring DocumentPrefill::columns() const {
  std::wstring sql;
  for (const SqlName& field : setFields(fields)) sql += L", " + sqlOf(field);
  return sql;
}

std::wstring DocumentPrefill::parameters(int first) const {
  std::wstring sql;
  // One parameter per present field, so it matches columns() in count and order.
  for (std::size_t i = 0; i < setFields(fields).size(); ++i) sql += L", ?" + std::to_wstring(first++);
  return sql;
}

void DocumentPrefill::bind(Connection& connection, const Statement& statement, int first,
                           std::int64_t size) const {
  // Incrementing `first` in setFields order keeps each value on the number that assignments or
  // parameters gave it. The size comes from the argument, not from values.size.
  if (fields.name) bindText(connection, statement, first++, values.name);
  if (fields.size) connection.check(sqlite3_bind_int64(statement.get(), first++, size));
  if (fields.modified) bindText(connection, statement, first++, values.modified);
  // The checksum is stored as 64 zeros, so the row already holds text of the final length.
  if (fields.sha256) bindText(connection, statement, first++, std::wstring(ChecksumDigits, L'0'));
}

bool writeChecksumInPlace(Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                          const SqlName& field, const std::wstring& sha256) {
  // A BLOB handle cannot change a value's size, so the new digits must match the placeholder's
  // length.
  KORVANE_ASSERT(sha256.size() == ChecksumDigits);
  sqlite::Blob blob;
  // Opened for writing (flag 1). A failed open returns false instead of throwing, so the caller
  // can fall back.
  if (sqlite3_blob_open(connection.get(), column.schema.c_str(), column.tableName.c_str(),
                        utf8(field.unqualified()).c_str(), rowid, 1, blob.put()) != SQLITE_OK) {
    return false;
  }
  // The stored value must still be exactly 64 bytes; anything else is left untouched.
  if (sqlite3_blob_bytes(blob.get()) != static_cast<int>(ChecksumDigits)) return false;
  const std::string digits = utf8(sha256);
  // Written from offset 0 over the placeholder.
  connection.check(sqlite3_blob_write(blob.get(), digits.data(), static_cast<int>(digits.size()), 0));
  return true;
}

std::optional<std::wstring> textOfRow(Connection& connection, const ImageColumn& column, sqlite3_int64 rowid,
                                      const SqlName& field) {
  // CAST AS TEXT returns the field as text whatever its stored type, so an integer 42 comes back
  // as "42". Null stays Null and gives none.
  const Statement select = connection.prepare(L"SELECT CAST(" + sqlOf(field) + L" AS TEXT) FROM " + column.table +
                                              L" WHERE " + column.rowid + L" = ?");
  connection.check(sqlite3_bind_int64(select.get(), 1, rowid));
  // No row with that id gives none.
  if (!connection.step(select)) return std::nullopt;
  return textAt(select.get(), 0);
}

std::unique_ptr<DocumentRows> openDocumentRows(const std::shared_ptr<KeptConnection>& kept, const DocumentTable& table) {
  // The constructor locates the column and fields at once, so a missing table or field fails here
  // rather than at the first question.
  return std::make_unique<EmbeddedDocumentRows>(kept, table);
}

}  // namespace korvane::embedded
