// What MariaDB needs of the ODBC backend, through MariaDB Connector/ODBC
// (docs/mariadb-notes.md has the measures behind each choice).
//
// - A write is refused before anything is sent when the server or the field
//   cannot take the file: the server takes no value longer than its
//   max_allowed_packet (it says so only after the whole value was sent),
//   and a BLOB field holds 64 KiB, a MEDIUMBLOB 16 MiB, a LONGBLOB 4 GiB.
//   On a Galera node, a write whose replicated write set would pass the
//   cluster's wsrep_max_ws_size is refused too: the node says so only once
//   the whole value was sent, and a transaction streamed in fragments
//   (wsrep_trx_fragment_size) does not help, as a fragment never splits
//   one row's value.
//   A table whose engine cannot roll back (MyISAM, Aria) is refused too: a
//   failed or cancelled write would leave part of itself there; so is a
//   view that reads such a table.
// - A write by key locks its row when it finds it (the session's transaction
//   holds it until it ends), so that concurrent writers of a row queue, each
//   waiting at most the server's innodb_lock_wait_timeout once, and an UPDATE
//   that counts no row (MariaDB counts the rows it changed, not those it
//   found) still reached it.
// - A read does not let the driver see the whole value: it holds a whole row
//   in memory when it executes a query. SliceTable copies the field, in one
//   statement and so in one version, into a temporary table of slices of
//   PieceSize bytes on the server, one row each, and reads them one by one,
//   each by its key. (Slices taken from the stored value by SUBSTRING cost a
//   read of the whole value each; from a user variable, a copy of it each.)
#pragma once
#include "database/ReadSession.h"
#include "odbc/FieldWriters.h"
#include "odbc/Handles.h"
#include "odbc/Rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane::odbc {

// What the server and a table tell of a write into one of its fields,
// asked once, before anything is written.
class MariaDbTable {
 public:
  // `probe` is a probe of the table's fields (probeFields) whose first field
  // is `field`.
  MariaDbTable(const Connection& connection, const Statement& probe, const SqlName& table, const SqlName& field);

  // Throws, naming the engine and what to change, unless the table's engine
  // rolls back a transaction (for a view: the engine of every table it
  // reads).
  void requireTransactions() const;
  // Throws, naming the limit and the way past it, when a value of `bytes`
  // bytes cannot be stored in the field.
  void requireRoom(std::int64_t bytes) const;
  // On a Galera node: throws, naming the cluster's limit and what lifts
  // it, when a write of `bytes` bytes into `target` would make a write set
  // larger than the cluster replicates. `documentSet`: the row's document
  // fields are set after its bytes, in the same transaction.
  void requireWriteSetRoom(const Connection& connection, const RowTarget& target, std::int64_t bytes,
                           bool documentSet) const;

 private:
  // Asks the server whether it is a Galera node, and how it logs rows.
  void askReplication(const Connection& connection);

  std::wstring table_;  // as the client named them
  std::wstring field_;
  std::wstring engine_;
  bool transactional_ = true;
  std::wstring engineTable_;  // for a view: the table it reads whose engine is engine_, as SQL
  std::wstring fieldType_;                   // as the server names it: longblob, varbinary(100), ...
  std::optional<std::int64_t> fieldBytes_;   // the most the field holds, where the server tells it
  std::int64_t maxAllowedPacket_ = 0;
  std::optional<std::int64_t> writeSetLimit_;  // a Galera node's wsrep_max_ws_size
  // binlog_row_image=FULL (the default): a changed row is replicated whole,
  // as it was and as it became, its BLOBs included.
  bool wholeRowImages_ = true;
};

class SliceTable final : public FieldReader {
 public:
  // The field of the row `row` (found by its key; none when no row has the
  // key) of `table`; names as SQL.
  SliceTable(const Connection& connection, const std::wstring& table, const std::wstring& imageField,
             const std::optional<RowIdentity>& row);
  ~SliceTable() override;

  StoredField field() override { return stored_; }
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  // Makes slice `number` the one read from: false when there is none.
  bool select(SQLINTEGER number);

  const Connection& connection_;
  Statement slice_;  // one slice, by its number, bound to number_
  SQLINTEGER number_ = 0;
  StoredField stored_;
  bool sliceLeft_ = false;  // bytes of the selected slice not yet read
};

}  // namespace korvane::odbc
