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

// A table as the database's catalog names it: the name as stored, with its
// catalog and schema where the driver tells them (empty otherwise).
struct StoredTable {
  std::wstring catalog;
  std::wstring schema;
  std::wstring name;
};
// `probe` is a probe of the table's fields (probeFields), whose result tells
// the names as stored; `table` is the client's name, whose last part serves
// where the driver does not say.
StoredTable storedTable(const Statement& probe, const SqlName& table);
// The name as stored of the probe's first field, or `field`'s last part.
std::wstring storedField(const Statement& probe, const SqlName& field);

// Asks the database for `fields` of `table` without reading a row: a wrong
// name fails here. The statement answers questions about the result's
// columns afterwards.
Statement probeFields(const Connection& connection, const std::wstring& table, const std::wstring& fields);
// The same, nothing where the database refuses the statement (a name it
// does not have, but also any other failure, which the caller's next
// statement meets again).
std::optional<Statement> probeFieldsIfKnown(const Connection& connection, const std::wstring& table,
                                            const std::wstring& fields);

// Refuses a write into `field` of `table` when the probe's first column,
// that field, is a text field: SQLite's by the affinity of its declared
// type (a column without one takes any value), other databases' by the
// ODBC type the driver reports.
void requireBinaryField(const Connection& connection, const Statement& probe, Dbms dbms, const SqlName& table,
                        const SqlName& field);

// The name the driver gives the type of the probe's first column, as a
// message names it.
std::wstring columnTypeName(const Statement& probe, Dbms dbms);

// The columns, as SQL, that tell one row of `table` from every other: the
// driver's best row identifier, else the primary key. `probe` is a probe of
// the table's fields (probeFields), which tells the table's name as stored.
std::vector<std::wstring> rowIdentifierColumns(const Connection& connection, wchar_t quote, const Statement& probe,
                                               const SqlName& table);
// The same, empty for a table that has neither.
std::vector<std::wstring> rowIdentifierColumnsIfAny(const Connection& connection, wchar_t quote,
                                                    const Statement& probe, const SqlName& table);

// The identifier of the first row of `table` whose `keyField` equals `key`,
// by the database's comparison with the key bound as a parameter, as a read
// finds its row; none when no row has it. `identifierColumns` are the
// columns, as SQL, that tell the row from every other (rowIdentifierColumns).
// With `lockRow`, the row is locked for the transaction as it is found.
std::optional<RowIdentity> findRowIdentity(const Connection& connection, wchar_t quote, const SqlName& table,
                                           const SqlName& keyField, std::vector<std::wstring> identifierColumns,
                                           SqlKey key, bool lockRow = false);

// Adds a row to `table` whose `imageField` (both as SQL) is Null, its other
// fields their defaults, and answers its identifier in `identifierColumns`
// (rowIdentifierColumns), as the INSERT returns them: a new row's write that
// must change the row again after its bytes finds it by that.
RowIdentity insertRowReturningIdentity(const Connection& connection, const std::wstring& table,
                                       const std::wstring& imageField, std::vector<std::wstring> identifierColumns);

// The value of `keyField` (as SQL: a field, or any expression of the row's
// fields) in the row of `table` (as SQL) that `row` identifies, as a key;
// nothing when it is Null.
std::optional<SqlKey> keyOf(const Connection& connection, const std::wstring& table, const std::wstring& keyField,
                            const RowIdentity& row);

// The value of `keyField` in the row the connection has just added to
// `table` (as SQL), where the database tells which row that is: SQLite by the
// row id it gave, MariaDB when the key field is the table's AUTO_INCREMENT
// field, PostgreSQL by the number the INSERT drew last from a sequence (for
// a target whose rules take the INSERT's place; any other INSERT returns the
// key: RowTarget), any other database not. Nothing when it cannot tell or
// the value is Null.
std::optional<SqlKey> keyOfNewRow(const Connection& connection, Dbms dbms, wchar_t quote, const std::wstring& table,
                                  const SqlName& keyField);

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
