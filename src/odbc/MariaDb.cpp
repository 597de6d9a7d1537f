#include "odbc/MariaDb.h"

#include "odbc/Values.h"
#include "support/Assert.h"
#include "support/Failure.h"
#include "support/Pieces.h"

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvane::odbc {
namespace {

// The largest max_allowed_packet the server takes: no value is ever longer.
constexpr std::int64_t LargestPacket = std::int64_t{1} << 30;

// What a piece sent at execution adds to it in its packet: the command, the
// statement's and the parameter's numbers; and the server takes only packets
// shorter than its max_allowed_packet.
constexpr std::int64_t LongDataOverhead = 7 + 1;

// The temporary table of a read's slices. A temporary table hides a table
// of the same name for the session, so its name is one that no client's
// table name can spell (a '-' is no part of an identifier a client gives,
// SqlName): it never takes the place of the table read. The same holds for
// the alias of the numbers the slices are cut by (the sequence engine's
// tables themselves cannot be made by a user: their names are the engine's).
constexpr std::wstring_view Slices = L"`korvane-slices`";

// The slices of a LONGBLOB's largest value (4 GiB - 1), numbered from 0 by
// the server's sequence engine.
constexpr std::int64_t MostSlices = (std::int64_t{1} << 32) / static_cast<std::int64_t>(PieceSize);

void execute(const Connection& connection, const std::wstring& sql) {
  const Statement statement = connection.newStatement();
  check(SQLExecDirectW(statement.get(), sqlText(sql), SQL_NTS), statement);
}

// Binds a text parameter that must stay where it is until the statement runs.
void bindText(const Statement& statement, SQLUSMALLINT number, std::wstring& text, SQLLEN& indicator) {
  indicator = SQL_NTS;
  check(SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                         std::max<SQLULEN>(text.size(), 1), 0, text.data(),
                         static_cast<SQLLEN>((text.size() + 1) * sizeof(wchar_t)), &indicator),
        statement);
}

std::optional<std::int64_t> readNumber(const Statement& statement, SQLUSMALLINT column) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(statement.get(), column, SQL_C_SBIGINT, &value, 0, &indicator), statement);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return value;
}

std::wstring bytesText(std::int64_t bytes) { return std::to_wstring(bytes) + L" bytes"; }

// What a replicated row change adds to the values it carries: the event's
// header and the row's other columns (measured: an INSERT of a value 1216
// bytes under wsrep_max_ws_size replicates, one of the limit's length does
// not). Tables with wide other columns are rare where files are stored.
constexpr std::int64_t WriteSetOverhead = std::int64_t{1} << 16;

// A table, as SQL names it, that view `name` of `schema` (the connection's
// database when empty) reads, directly or through other views, and whose
// engine has no transactions, with that engine; nothing when there is none.
// The server gives a view's definition with every table it reads named in
// full (`schema`.`table`), which is what is looked for: a table the view
// only compares with is found too, which refuses a write that would not
// have touched it, never the other way round. A definition the session may
// not see (no SHOW VIEW) shows no table.
std::optional<std::pair<std::wstring, std::wstring>> tableWithoutTransactions(const Connection& connection,
                                                                              std::wstring schema, std::wstring name) {
  const Statement query = connection.newStatement();
  check(SQLPrepareW(query.get(),
                    sqlText(L"WITH RECURSIVE reached (schema_name, table_name) AS ("
                            L"SELECT CAST(COALESCE(NULLIF(?, ''), DATABASE()) AS CHAR(64)), CAST(? AS CHAR(64)) "
                            L"UNION SELECT t.TABLE_SCHEMA, t.TABLE_NAME FROM reached r "
                            L"JOIN information_schema.VIEWS v ON v.TABLE_SCHEMA = r.schema_name "
                            L"AND v.TABLE_NAME = r.table_name "
                            L"JOIN information_schema.TABLES t ON LOCATE(CONCAT('`', REPLACE(t.TABLE_SCHEMA, '`', "
                            L"'``'), '`.`', REPLACE(t.TABLE_NAME, '`', '``'), '`'), v.VIEW_DEFINITION) > 0) "
                            L"SELECT CONCAT('`', REPLACE(t.TABLE_SCHEMA, '`', '``'), '`.`', REPLACE(t.TABLE_NAME, "
                            L"'`', '``'), '`'), t.ENGINE FROM reached r "
                            L"JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = r.schema_name "
                            L"AND t.TABLE_NAME = r.table_name "
                            L"JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                            L"WHERE e.TRANSACTIONS = 'NO' LIMIT 1"),
                    SQL_NTS),
        query);
  SQLLEN indicators[2] = {};
  bindText(query, 1, schema, indicators[0]);
  bindText(query, 2, name, indicators[1]);
  check(SQLExecute(query.get()), query);
  const SQLRETURN fetched = SQLFetch(query.get());
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, query);
  std::wstring table = readText(query, 1).value_or(L"");
  return std::pair{std::move(table), readText(query, 2).value_or(L"")};
}

}  // namespace

MariaDbTable::MariaDbTable(const Connection& connection, const Statement& probe, const SqlName& table,
                           const SqlName& field)
    : table_(table.text()), field_(field.text()) {
  askReplication(connection);
  const StoredTable stored = storedTable(probe, table);
  std::wstring schema = stored.catalog, name = stored.name, column = storedField(probe, field);
  const Statement query = connection.newStatement();
  check(SQLPrepareW(query.get(),
                    sqlText(L"SELECT t.ENGINE, e.TRANSACTIONS, c.COLUMN_TYPE, c.CHARACTER_OCTET_LENGTH, "
                            L"@@max_allowed_packet, t.TABLE_TYPE "
                            L"FROM information_schema.TABLES t "
                            L"JOIN information_schema.COLUMNS c ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND "
                            L"c.TABLE_NAME = t.TABLE_NAME "
                            L"LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE "
                            L"WHERE t.TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND t.TABLE_NAME = ? "
                            L"AND c.COLUMN_NAME = ?"),
                    SQL_NTS),
        query);
  SQLLEN indicators[3] = {};
  bindText(query, 1, schema, indicators[0]);
  bindText(query, 2, name, indicators[1]);
  bindText(query, 3, column, indicators[2]);
  check(SQLExecute(query.get()), query);
  const SQLRETURN fetched = SQLFetch(query.get());
  if (fetched == SQL_NO_DATA) {
    // The catalog does not show the table (a view of another database, a
    // name the driver reports otherwise): the server's own limit still holds.
    const Statement packet = connection.newStatement();
    check(SQLExecDirectW(packet.get(), sqlText(L"SELECT @@max_allowed_packet"), SQL_NTS), packet);
    check(SQLFetch(packet.get()), packet);
    maxAllowedPacket_ = readNumber(packet, 1).value_or(LargestPacket);
    return;
  }
  check(fetched, query);
  engine_ = readText(query, 1).value_or(L"");
  transactional_ = readText(query, 2).value_or(L"YES") != L"NO";
  fieldType_ = readText(query, 3).value_or(L"");
  fieldBytes_ = readNumber(query, 4);
  maxAllowedPacket_ = readNumber(query, 5).value_or(LargestPacket);
  if (readText(query, 6) == L"VIEW") {
    SQLFreeStmt(query.get(), SQL_CLOSE);
    if (const auto behind = tableWithoutTransactions(connection, schema, name)) {
      transactional_ = false;
      engineTable_ = behind->first;
      engine_ = behind->second;
    }
  }
}

void MariaDbTable::askReplication(const Connection& connection) {
  // SHOW answers every server, those built without Galera's variables too.
  const Statement query = connection.newStatement();
  check(SQLExecDirectW(query.get(),
                       sqlText(L"SHOW VARIABLES WHERE Variable_name IN "
                               L"('wsrep_on', 'wsrep_max_ws_size', 'binlog_row_image')"),
                       SQL_NTS),
        query);
  bool clustered = false;
  std::optional<std::int64_t> limit;
  for (SQLRETURN rc = SQLFetch(query.get()); rc != SQL_NO_DATA; rc = SQLFetch(query.get())) {
    check(rc, query);
    const std::wstring name = readText(query, 1).value_or(L""), value = readText(query, 2).value_or(L"");
    if (name == L"wsrep_on") clustered = value == L"ON";
    if (name == L"wsrep_max_ws_size") limit = std::wcstoll(value.c_str(), nullptr, 10);
    if (name == L"binlog_row_image") wholeRowImages_ = value == L"FULL";
  }
  if (clustered) writeSetLimit_ = limit;
}

void MariaDbTable::requireWriteSetRoom(const Connection& connection, const RowTarget& target, std::int64_t bytes,
                                       bool documentSet) const {
  if (!writeSetLimit_) return;
  // With whole row images, setting the document fields replicates the row
  // twice more, before and after, the file in both; and a value replaced
  // goes along as the row was.
  std::int64_t writeSet = bytes * (wholeRowImages_ && documentSet ? 3 : 1) + WriteSetOverhead;
  if (writeSet <= *writeSetLimit_ && wholeRowImages_ && target.row) {
    const std::optional<SqlKey> replaced =
        keyOf(connection, target.table, L"LENGTH(" + target.imageField + L")", *target.row);
    const std::int64_t* replacedBytes = replaced ? std::get_if<std::int64_t>(&*replaced) : nullptr;
    if (replacedBytes) writeSet += *replacedBytes;
  }
  if (writeSet <= *writeSetLimit_) return;
  throw Failure(FailureKind::BadArgument,
                L"The file is " + bytesText(bytes) + L": written into this row it makes a replicated write set "
                L"of about " + bytesText(writeSet) +
                    (wholeRowImages_ ? L" (the nodes replicate a changed row whole, as it was and as it became)"
                                     : L"") +
                    L", more than the Galera cluster takes: its wsrep_max_ws_size is " +
                    bytesText(*writeSetLimit_) +
                    L". Raise it on every node, up to 2 GiB (SET GLOBAL wsrep_max_ws_size = 2147483647, and "
                    L"wsrep_max_ws_size in each node's option file)" +
                    (wholeRowImages_ ? L", or have the nodes replicate only the BLOBs a write changes "
                                       L"(binlog_row_image=NOBLOB)"
                                     : L"") +
                    L"; streaming the transaction in fragments does not help, as one value is never split. "
                    L"Nothing was written");
}

void MariaDbTable::requireTransactions() const {
  if (transactional_) return;
  const std::wstring& stored = engineTable_.empty() ? table_ : engineTable_;
  const std::wstring where = engineTable_.empty() ? L"Table " + table_ + L" is"
                                                  : L"View " + table_ + L" reads table " + engineTable_ + L", which is";
  throw Failure(FailureKind::BadArgument,
                where + L" stored by the " + engine_ +
                    L" engine, which cannot roll a write back: a failed or cancelled write would leave part of "
                    L"the file in the row. Korvane writes only into tables whose engine has transactions; make it "
                    L"an InnoDB table (ALTER TABLE " + stored + L" ENGINE=InnoDB)");
}

void MariaDbTable::requireRoom(std::int64_t bytes) const {
  if (fieldBytes_ && bytes > *fieldBytes_) {
    throw Failure(FailureKind::BadArgument,
                  L"The file is " + bytesText(bytes) + L", more than field " + field_ + L" of table " + table_ +
                      L" holds: a " + fieldType_ + L" holds at most " + bytesText(*fieldBytes_) +
                      L". Make it a LONGBLOB (ALTER TABLE " + table_ + L" MODIFY " + field_ +
                      L" LONGBLOB), which holds up to 4 GiB; nothing was written");
  }
  // Each piece travels in a packet of its own, with a header: below a piece
  // and its header, the packet bounds the pieces too.
  const std::int64_t piecePacket = static_cast<std::int64_t>(PieceSize) + LongDataOverhead;
  const std::int64_t largest =
      maxAllowedPacket_ < piecePacket ? maxAllowedPacket_ - LongDataOverhead : maxAllowedPacket_;
  if (bytes > largest) {
    const std::wstring limit = L"The file is " + bytesText(bytes) + L", more than the MariaDB server takes in one "
                               L"value: its max_allowed_packet is " + bytesText(maxAllowedPacket_) + L". ";
    if (maxAllowedPacket_ < LargestPacket) {
      throw Failure(FailureKind::BadArgument,
                    limit + L"Raise it on the server, up to 1 GiB (SET GLOBAL max_allowed_packet = 1073741824, or "
                            L"max_allowed_packet=1G in its option file), and connect again; nothing was written");
    }
    throw Failure(FailureKind::BadArgument, limit + L"No MariaDB server takes a value over 1 GiB; nothing was written");
  }
}

SliceTable::SliceTable(const Connection& connection, const std::wstring& table, const std::wstring& imageField,
                       const std::optional<RowIdentity>& row)
    : connection_(connection), slice_(connection.newStatement()) {
  if (!row) return;
  // The copy reads the row as committed, without locking it: a writer that
  // holds it does not hold up the read, nor the read the writer.
  execute(connection, L"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  // Made anew: on a connection kept for several sessions, an earlier read
  // whose end could not drop its slices must not stop this one.
  execute(connection, L"CREATE OR REPLACE TEMPORARY TABLE " + std::wstring(Slices) +
                          L" (number INT PRIMARY KEY, total BIGINT, slice LONGBLOB) ENGINE=Aria");
  const std::wstring field = table + L"." + imageField, slice = std::to_wstring(PieceSize);
  const Statement copy = connection.newStatement();
  check(SQLPrepareW(copy.get(),
                    sqlText(L"INSERT INTO " + std::wstring(Slices) + L" (number, total, slice) "
                            L"SELECT `korvane-seq`.seq, LENGTH(" + field + L"), SUBSTRING(" + field +
                            L", `korvane-seq`.seq * " + slice + L" + 1, " + slice + L") FROM " + table +
                            L" JOIN seq_0_to_" + std::to_wstring(MostSlices - 1) + L" `korvane-seq` ON "
                            L"`korvane-seq`.seq = 0 OR `korvane-seq`.seq * " + slice + L" < LENGTH(" + field +
                            L") WHERE " + identityCondition(*row)),
                    SQL_NTS),
        copy);
  const BoundIdentity identity(copy, 1, *row);
  check(SQLExecute(copy.get()), copy);

  check(SQLPrepareW(slice_.get(), sqlText(L"SELECT total, slice FROM " + std::wstring(Slices) + L" WHERE number = ?"),
                    SQL_NTS),
        slice_);
  check(SQLBindParameter(slice_.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number_, 0, nullptr),
        slice_);
  // A row deleted since it was found has no slice.
  if (!select(0)) return;
  const std::optional<std::int64_t> total = readNumber(slice_, 1);
  stored_.state = total ? StoredField::State::Value : StoredField::State::Null;
  stored_.bytes = total.value_or(0);
  sliceLeft_ = stored_.bytes > 0;
}

SliceTable::~SliceTable() {
  // The connection may serve further sessions: the slices go, and the
  // session reads as a new connection does again. A server already gone
  // cannot be told.
  try {
    for (const std::wstring& sql : {L"DROP TEMPORARY TABLE IF EXISTS " + std::wstring(Slices),
                                    std::wstring(L"SET SESSION tx_isolation = @@GLOBAL.tx_isolation")}) {
      const Statement statement = connection_.newStatement();
      SQLExecDirectW(statement.get(), sqlText(sql), SQL_NTS);
    }
  } catch (const Failure&) {
  }
}

bool SliceTable::select(SQLINTEGER number) {
  SQLFreeStmt(slice_.get(), SQL_CLOSE);
  number_ = number;
  check(SQLExecute(slice_.get()), slice_);
  const SQLRETURN rc = SQLFetch(slice_.get());
  if (rc == SQL_NO_DATA) return false;
  check(rc, slice_);
  return true;
}

std::optional<std::size_t> SliceTable::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(stored_.state == StoredField::State::Value);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    if (!sliceLeft_) {
      if (!select(number_ + 1)) break;
      sliceLeft_ = true;
    }
    const auto count = readBytesInto(slice_, 2, buffer.subspan(filled));
    if (!count) {
      sliceLeft_ = false;  // this slice is read out
      continue;
    }
    filled += *count;
  }
  return filled;
}

}  // namespace korvane::odbc
