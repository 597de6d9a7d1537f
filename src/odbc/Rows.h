// The rows an ODBC session works on.
//
// A row is found by its key the same way for a write and a read: the first
// row the database answers to a query whose condition binds the key as a
// parameter. A write takes the row's identifier (the driver's best row
// identifier, else the primary key), so that the row found is changed
// through it and of rows with equal keys only that one is written; a read
// takes the field from it (a FieldReader: KeyedField here, the PostgreSQL
// one in Postgres.h).
#pragma once
#include "database/ReadSession.h"
#include "database/RecordKeys.h"
#include "odbc/Catalog.h"
#include "odbc/Handles.h"
#include "odbc/SqliteLocks.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::odbc {

// A value of a row identifier's column as the driver hands it out in the
// column's own kind of value, to be bound back the same way: whole numbers
// (signed or unsigned), reals of the column's precision and bytes as they
// are, anything else as text. A text round trip would change a float or a
// BINARY key (bytes that are no valid text fail both ways), and then the
// statement that changes the row through it finds none.
struct IdentityValue {
  SQLSMALLINT valueType;  // the C type: SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_BINARY, SQL_C_WCHAR
  SQLSMALLINT sqlType;    // the column's
  std::vector<std::byte> bytes;  // in the C type; a text's wide characters without a terminator

  // A signed whole number of a column of type `sqlType`.
  static IdentityValue whole(std::int64_t value, SQLSMALLINT sqlType = SQL_BIGINT);
};

// One row of a table as its identifier columns tell it from every other.
struct RowIdentity {
  std::vector<std::wstring> columns;  // as SQL
  std::vector<IdentityValue> values;  // the row's, in the order of the columns
};

// The condition that holds for the row alone: each identifier column
// compared with a parameter, in the order of its columns.
std::wstring identityCondition(const RowIdentity& row);

// The row's identifier values bound to the parameters of a statement from
// `first` on, as identityCondition orders them; they stay bound while this
// lives.
class BoundIdentity {
 public:
  BoundIdentity(const Statement& statement, SQLUSMALLINT first, const RowIdentity& row);

 private:
  std::vector<IdentityValue> values_;
  std::vector<SQLLEN> indicators_;
};

// The identifier of the first row of `table` whose `keyField` equals `key`,
// by the database's comparison with the key bound as a parameter, as a read
// finds its row; none when no row has it. `identifierColumns` are the
// columns, as SQL, that tell the row from every other (rowIdentifierColumns).
// With `lockRow`, the row is locked for the transaction as it is found.
std::optional<RowIdentity> findRowIdentity(const Connection& connection, wchar_t quote, const SqlName& table,
                                           const SqlName& keyField, std::vector<std::wstring> identifierColumns,
                                           SqlKey key, bool lockRow = false);

// The statement that adds a row to `table` whose `imageField` (both as SQL)
// is Null, its other fields their defaults.
std::wstring insertNullSql(const std::wstring& table, const std::wstring& imageField);

// The value of `keyField` (as SQL: a field, or any expression of the row's
// fields) in the row of `table` (as SQL) that `row` identifies, as a key;
// nothing when it is Null.
std::optional<SqlKey> keyOf(const Connection& connection, const std::wstring& table, const std::wstring& keyField,
                            const RowIdentity& row);

// The key in the first column of the first row that `sql`, run directly on
// `select` (whose parameters are bound), selects; nothing when it selects
// none. Run directly, not prepared: psqlODBC would otherwise make a plan on
// the server and drop it again, a round trip each. (It also casts each
// parameter to the type bound, so a statement that compares a parameter
// with a key field is prepared instead: the server then takes the field's
// type.)
std::optional<SqlKey> firstKeyOf(const Statement& select, const std::wstring& sql);

// The identifier in `identity`'s columns of the row `rows` is on, the
// first columns of its result; `what` names the row in the failure when a
// column is Null.
void readIdentity(const Statement& rows, RowIdentity& identity, const std::wstring& what);

// Binds `key` to parameter `number` of `statement`: the key must stay where
// it is until the statement is executed.
void bindKey(const Statement& statement, SQLUSMALLINT number, SqlKey& key, SQLLEN& indicator);

// The image field of the row whose key field equals a key, read in order.
class FieldReader {
 public:
  virtual ~FieldReader() = default;
  virtual StoredField field() = 0;
  // How many bytes arrived in `buffer`, fewer than its size only at the
  // field's end; nothing for a field whose content is not bytes.
  virtual std::optional<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// The field as the driver hands out the row that holds it. `locks`, when
// given, waits for another connection's lock on the row search. A field of
// bytes tells its length with its first bytes (the length indicator of a
// read counts the whole field), which are kept for the first reads: no call
// asks for the length alone.
class KeyedField final : public FieldReader {
 public:
  KeyedField(const Connection& connection, wchar_t quote, const KeyedRow& row, LockWait* locks);

  StoredField field() override;
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  StoredField textField();
  StoredField bytesField();

  Statement rows_;
  SQLSMALLINT type_ = SQL_UNKNOWN_TYPE;
  bool onRow_ = false;
  std::unique_ptr<std::byte[]> first_;  // the field's first bytes, read by field()
  std::span<const std::byte> firstLeft_;  // those not yet read
  bool allInFirst_ = false;  // the first bytes are the whole field
};

}  // namespace korvane::odbc
