// What one database needs of the ODBC backend: its statements, its limits,
// its rules for rows and keys, and the kinds of its failures. A connection
// chooses its dialect once, as it is made, by the database its driver names
// (SQL_DBMS_NAME); the sessions, the listing and the document rows ask it
// wherever databases differ, and never ask which database it is. A database
// treated in ways of its own is a dialect of its own, one file here:
// SQLite's driver, PostgreSQL, MariaDB, and the generic one, which serves
// any other driver by the ODBC standard alone.
//
//   Link ──> Connection ──> Dialect ──> statements, limits, key rules, failure table
//                                 └──> TableWrite (one per write session) ──> its PieceWriter
//
// The dialect is asked when a session opens and when its writer or reader
// is chosen; no chunk goes through it.
#pragma once
#include "database/Listing.h"
#include "database/ReadSession.h"
#include "database/WriteSession.h"
#include "odbc/FailureKinds.h"
#include "odbc/FieldWriters.h"
#include "odbc/Handles.h"
#include "odbc/Rows.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::odbc {

class Link;

// How a listing asks a database for a field's size and kind: `size` is the
// SQL of the size (Null for a Null field; for a large object that does not
// exist, -1); the kind is the column's, or, where values carry types of
// their own, what `valueType` (SQL) says of each.
struct SizeQuestion {
  std::wstring size;
  StoredKind kind;
  std::optional<std::wstring> valueType;
  bool largeObject = false;

  // The size question of a database whose column's type tells the kind.
  static SizeQuestion ofColumn(std::wstring size, StoredKind kind) { return {std::move(size), kind, std::nullopt}; }
};

// What a write session does in its database's own way, from its opening to
// its commit: made by the dialect for the session, which keeps it as long as
// it lives.
class TableWrite {
 public:
  // `quote` is the driver's identifier quote.
  TableWrite(const TableRows& rows, wchar_t quote) : rows_(rows), quote_(quote) {}
  virtual ~TableWrite() = default;

  // The transaction the session begins as it opens, before it asks the
  // database anything; none where it begins with the first statement that
  // needs one. The driver's own transaction unless the database has a
  // better one.
  virtual std::unique_ptr<Transaction> openingTransaction(Link& link);
  // Asks the database for `fields` of the target's table (probeFields: a
  // wrong name fails here). A database whose INSERT returns the new row's
  // key notes that in `target`.
  virtual Statement probe(const Connection& connection, RowTarget& target, const std::wstring& fields);
  // Learns from the probe what the writes need to know of the table, and
  // refuses a table they cannot go into.
  virtual void learn(const Connection& /*connection*/, const Statement& /*probe*/) {}
  // Whether a write by key locks the row as it finds it.
  virtual bool locksFoundRow() const { return false; }
  // Refuses the row found where what it holds keeps it from a write.
  virtual void checkFoundRow(const Connection& /*connection*/, const RowTarget& /*target*/) const {}
  // Before the writer: the document fields the session sets after the
  // bytes, in the same transaction (without this call, none).
  virtual void expectDocument(const DocumentFields& /*fields*/) {}
  // The writer of the target's field for a file of `expectedBytes` bytes,
  // after the database's limits were checked: nothing is sent before.
  // `beginTransaction` begins the session's transaction if it has none.
  // Each piece from the driver as it comes, or, for a driver that must know
  // a value's length first, the pieces of the length declared.
  virtual std::unique_ptr<PieceWriter> writer(Link& link, const RowTarget& target, std::int64_t expectedBytes,
                                              WriteSource& source, const std::function<void()>& beginTransaction);
  // As the session commits, before its transaction does.
  virtual void beforeCommit() {}
  // After the commit, outside any transaction: the key field's value in the
  // new row the write added, where the database tells which row that is;
  // nothing when it cannot tell or the value is Null.
  virtual std::optional<SqlKey> keyOfNewRow(const Connection& /*connection*/, const std::wstring& /*table*/) const {
    return std::nullopt;
  }

 protected:
  const TableRows rows_;
  const wchar_t quote_;
};

class Dialect {
 public:
  explicit Dialect(FailureTable failures) : failures_(failures) {}
  Dialect(const Dialect&) = delete;
  Dialect& operator=(const Dialect&) = delete;
  virtual ~Dialect() = default;

  // The kind of a failure its driver reported with `sqlState` and
  // `nativeError`: the database's own table first, then ODBC's SQLSTATEs;
  // Unclassified where neither names it.
  FailureKind failureKind(std::wstring_view sqlState, SQLINTEGER nativeError) const {
    return odbc::failureKind(failures_, sqlState, nativeError);
  }

  // Whether a session waits for the database's locks itself, the driver's
  // own waits cut short (SqliteLocks.h).
  virtual bool waitsForLocks() const { return false; }
  // Whether a SELECT takes LIMIT; where it does not, the rows are fetched
  // and counted.
  virtual bool limitsRows() const { return true; }
  // Whether an UPDATE counts the rows it changed rather than those it
  // found, so that a value stored again unchanged counts none.
  virtual bool countsChangedRows() const { return false; }

  // The name the driver gives the type of the probe's first column, as a
  // message names it.
  virtual std::wstring columnTypeName(const Statement& probe) const;
  // Refuses a write into `field` of `table` when the probe's first column,
  // that field, is a text field: by the ODBC type the driver reports.
  virtual void requireBinaryField(const Connection& connection, const Statement& probe, const SqlName& table,
                                  const SqlName& field) const;
  // Adds a row to `table` whose `imageField` (both as SQL) is Null, its
  // other fields their defaults, and answers its identifier in
  // `identifierColumns` (rowIdentifierColumns), as the INSERT returns them:
  // a new row's write that must change the row again after its bytes finds
  // it by that.
  virtual RowIdentity addEmptyRow(const Connection& connection, const std::wstring& table,
                                  const std::wstring& imageField, std::vector<std::wstring> identifierColumns) const;

  // What a write session into `rows` does of the database's own.
  virtual std::unique_ptr<TableWrite> tableWrite(const TableRows& rows, wchar_t quote) const {
    return std::make_unique<TableWrite>(rows, quote);
  }

  // Whether a read is a transaction from its opening; a database whose
  // reader needs one begins it itself (`beginTransaction`).
  virtual bool readsInTransaction() const { return false; }
  // The reader of the row's field: the field as the driver hands out its
  // row, unless the database has a way that keeps memory bounded.
  virtual std::unique_ptr<FieldReader> reader(Link& link, const KeyedRow& row,
                                              const std::function<void()>& beginTransaction) const;

  // The condition that a listed row's key (as SQL) can reach it.
  virtual std::wstring reachableKey(const std::wstring& key) const { return key + L" IS NOT NULL"; }
  // How a listing asks for the size and kind of `field` (as SQL), whose
  // probe is `probe`; none of the ways reads the field into the client.
  virtual SizeQuestion sizeQuestion(const Statement& probe, const std::wstring& field) const;

  // Whether the probe's first field holds the numbers of objects stored
  // apart from the row, which go when their last row does.
  virtual bool holdsObjects(const Statement& /*probe*/) const { return false; }
  // Lets object `object` go, a row that named it deleted, unless another row
  // still names it.
  virtual void releaseObject(const Connection& /*connection*/, SQLBIGINT /*object*/) const {}

 private:
  const FailureTable failures_;
};

// The dialect of the database a driver names (SQL_DBMS_NAME): the generic
// one for a name no dialect claims.
const Dialect& dialectNamed(std::wstring_view dbmsName);

}  // namespace korvane::odbc
