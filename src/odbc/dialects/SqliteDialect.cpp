#include "odbc/dialects/SqliteDialect.h"

#include "database/FieldTypes.h"
#include "odbc/Catalog.h"
#include "odbc/ContentHash.h"
#include "odbc/Link.h"
#include "odbc/Values.h"

#include <algorithm>

namespace korvane::odbc {
namespace {

// SQLite's result codes, which its driver reports as native errors.
constexpr CodeKind SqliteCodes[] = {
    {5, FailureKind::DatabaseBusy},      // SQLITE_BUSY
    {6, FailureKind::DatabaseBusy},      // SQLITE_LOCKED
    {8, FailureKind::DatabaseReadOnly},  // SQLITE_READONLY
};

// Throws, naming the limit, when SQLite (through its ODBC driver) cannot
// hold a value of `bytes` bytes: the driver's library answers "string or
// blob too big" beyond its SQLITE_MAX_LENGTH (1000000000 bytes unless built
// otherwise; 2147483647 at most), which a zeroblob of that length, made
// without its bytes, tells before anything is sent.
void requireSqliteRoom(const Connection& connection, std::int64_t bytes) {
  const Statement probe = connection.newStatement();
  check(SQLPrepareW(probe.get(), sqlText(L"SELECT length(zeroblob(?))"), SQL_NTS), probe);
  SQLBIGINT length = bytes;
  check(SQLBindParameter(probe.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &length, 0, nullptr),
        probe);
  if (SQL_SUCCEEDED(SQLExecute(probe.get())) && SQL_SUCCEEDED(SQLFetch(probe.get()))) return;
  throw Failure(FailureKind::BadArgument,
                L"The file is " + std::to_wstring(bytes) +
                    L" bytes, more than the SQLite library of the ODBC driver holds in one value (its "
                    L"SQLITE_MAX_LENGTH, 1000000000 bytes unless it was built otherwise). Korvane's own engine "
                    L"(Provider=Korvane.SQLite) holds values up to 2147483647 bytes; nothing was written");
}

// SQLite's driver must be told the whole length of a value before its
// first byte (SQL_NEED_LONG_DATA_LEN). The expected length is declared and
// the pieces go to the driver as they come. When they make exactly that
// length, that is all. When they do not (a cancel, a file that changed
// meanwhile), the statement still gets exactly the length declared and the
// row is then mended in the same transaction: pieces that fell short are
// padded, and the field cut back to them; bytes beyond the length are
// counted and hashed (ContentHash) as they pass, read again from their
// source at the end and appended to the field, and if the source no longer
// holds what was read from it, the write fails.
class DeclaredLengthWriter final : public PieceWriter {
 public:
  // `expectedBytes`: what the pieces should make, as far as the caller knows;
  // `source`: where they are read from, read again for any bytes beyond it.
  DeclaredLengthWriter(const Connection& connection, RowTarget target, std::int64_t expectedBytes,
                       WriteSource& source);

  void put(std::span<const std::byte> piece) override;
  void finish(std::span<std::byte> scratch) override;

 private:
  // Executes the statement of the length declared.
  void finishDeclared();
  // The target with the row the statement stored, for the mending statements.
  const RowTarget& storedRow();
  void cutTo(std::int64_t length);
  void appendBeyond(std::span<std::byte> scratch);

  const Connection& connection_;
  RowTarget target_;
  const std::int64_t declared_;
  WriteSource& source_;
  std::optional<ParameterStream> declaredStream_;  // until it has its length
  ContentHash beyond_;                             // the bytes beyond the length declared
};


DeclaredLengthWriter::DeclaredLengthWriter(const Connection& connection, RowTarget target,
                                           std::int64_t expectedBytes, WriteSource& source)
    : connection_(connection), target_(std::move(target)), declared_(expectedBytes), source_(source) {
  declaredStream_.emplace(connection_, target_, declaredLength(declared_));
}

void DeclaredLengthWriter::put(std::span<const std::byte> piece) {
  if (declaredStream_) {
    const auto room = static_cast<std::size_t>(declared_ - declaredStream_->sent());
    if (room > 0) declaredStream_->put(piece.first(std::min(room, piece.size())));
    if (piece.size() <= room) return;
    piece = piece.subspan(room);
    finishDeclared();
  }
  beyond_.add(piece);
}

void DeclaredLengthWriter::finish(std::span<std::byte> scratch) {
  if (declaredStream_) {
    const std::int64_t sent = declaredStream_->sent();
    if (sent < declared_) {
      std::fill(scratch.begin(), scratch.end(), std::byte{0});
      for (std::int64_t missing = declared_ - sent; missing > 0;) {
        const auto padding = static_cast<std::size_t>(std::min<std::int64_t>(missing, scratch.size()));
        declaredStream_->put(scratch.first(padding));
        missing -= static_cast<std::int64_t>(padding);
      }
    }
    finishDeclared();
    if (sent < declared_) cutTo(sent);
  }
  if (beyond_.size() > 0) appendBeyond(scratch);
}

void DeclaredLengthWriter::finishDeclared() {
  declaredStream_->finish();
  declaredStream_.reset();
}

const RowTarget& DeclaredLengthWriter::storedRow() {
  if (target_.row) return target_;
  const Statement query = connection_.newStatement();
  check(SQLExecDirectW(query.get(), sqlText(L"SELECT last_insert_rowid()"),
                       SQL_NTS),
        query);
  check(SQLFetch(query.get()), query);
  SQLBIGINT rowid = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(query.get(), 1, SQL_C_SBIGINT, &rowid, 0, &indicator), query);
  target_.row = RowIdentity{{L"_rowid_"}, {IdentityValue::whole(rowid)}};
  return target_;
}

void DeclaredLengthWriter::cutTo(std::int64_t length) {
  StoreStatement cut(connection_, storedRow(), L"substr(" + target_.imageField + L", 1, ?)");
  SQLBIGINT bytes = length;
  check(SQLBindParameter(cut.get().get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &bytes, 0, nullptr),
        cut.get());
  cut.run();
}

void DeclaredLengthWriter::appendBeyond(std::span<std::byte> scratch) {
  // Joining bytes goes through text in SQLite, which keeps them as they are
  // only where text is UTF-8.
  const Statement encoding = connection_.newStatement();
  check(SQLExecDirectW(encoding.get(), sqlText(L"PRAGMA encoding"), SQL_NTS), encoding);
  check(SQLFetch(encoding.get()), encoding);
  if (readText(encoding, 1) != L"UTF-8") {
    throw Failure(FailureKind::FileError,
                  L"The file grew during the transfer, and a database whose text is not UTF-8 cannot have the "
                  L"bytes beyond its first size appended: nothing was stored");
  }
  const auto total = static_cast<std::int64_t>(beyond_.size());
  ParameterStream more(connection_, storedRow(), declaredLength(total),
                       L"CAST(" + target_.imageField + L" || ? AS BLOB)");
  ContentHash again;
  for (std::int64_t offset = 0; offset < total;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, scratch.size()));
    const std::size_t count = source_.readAt(declared_ + offset, scratch.first(wanted));
    if (count == 0) break;
    again.add(scratch.first(count));
    more.put(scratch.first(count));
    offset += static_cast<std::int64_t>(count);
  }
  if (again.size() != beyond_.size() || again.value() != beyond_.value()) {
    throw Failure(FailureKind::FileError,
                  L"The file changed during the transfer: the bytes read from it are no longer its content, so "
                  L"nothing was stored");
  }
  more.finish();
}


// A SQLite table's declaration of one of its columns (empty when it has
// none); nothing when the engine does not say.
std::optional<std::wstring> declaredType(const Connection& connection, std::wstring table, std::wstring field) {
  const Statement select = connection.newStatement();
  if (!SQL_SUCCEEDED(SQLPrepareW(select.get(),
                                 sqlText(L"SELECT type FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE"),
                                 SQL_NTS))) {
    return std::nullopt;
  }
  SqlKey names[] = {std::move(table), std::move(field)};
  SQLLEN indicators[2] = {};
  for (SQLUSMALLINT number = 1; number <= 2; ++number) {
    bindKey(select, number, names[number - 1], indicators[number - 1]);
  }
  if (!SQL_SUCCEEDED(SQLExecute(select.get())) || !SQL_SUCCEEDED(SQLFetch(select.get()))) return std::nullopt;
  return readText(select, 1).value_or(L"");
}

// The row SQLite gave the connection's last INSERT, found by its row id.
constexpr std::wstring_view LastInserted = L"_rowid_ = last_insert_rowid()";

class SqliteWrite final : public TableWrite {
 public:
  using TableWrite::TableWrite;

  // The write lock first, before anything else: two writers never each hold
  // what the other waits for.
  std::unique_ptr<Transaction> openingTransaction(Link& link) override {
    return std::make_unique<ImmediateTransaction>(link.connection(), *link.locks());
  }

  // SQLite types values row by row, whatever the field's declared type: a
  // row whose field holds text or a number is kept from a write, as a read
  // of it finds no file there.
  void checkFoundRow(const Connection& connection, const RowTarget& target) const override {
    const std::optional<SqlKey> type =
        keyOf(connection, target.table, L"typeof(" + target.imageField + L")", *target.row);
    const std::wstring* name = type ? std::get_if<std::wstring>(&*type) : nullptr;
    if (!name) return;
    if (*name == L"text") throw heldValueRefused(rows_.table, rows_.imageField, HeldValue::Text);
    if (*name == L"integer" || *name == L"real") {
      throw heldValueRefused(rows_.table, rows_.imageField, HeldValue::Number);
    }
  }

  std::unique_ptr<PieceWriter> writer(Link& link, const RowTarget& target, std::int64_t expectedBytes,
                                      WriteSource& source, const std::function<void()>& beginTransaction) override {
    requireSqliteRoom(link.connection(), expectedBytes);
    if (link.driver().needsLongDataLength) {
      return std::make_unique<DeclaredLengthWriter>(link.connection(), target, expectedBytes, source);
    }
    return TableWrite::writer(link, target, expectedBytes, source, beginTransaction);
  }

  std::optional<SqlKey> keyOfNewRow(const Connection& connection, const std::wstring& table) const override {
    const Statement select = connection.newStatement();
    return firstKeyOf(select, L"SELECT " + rows_.keyField->render(quote_) + L" FROM " + table + L" WHERE " +
                                  std::wstring(LastInserted));
  }
};

class SqliteDialect final : public Dialect {
 public:
  SqliteDialect() : Dialect(FailureTable{{}, SqliteCodes}) {}

  bool waitsForLocks() const override { return true; }

  // By the affinity of the declared type: a column without one takes any
  // value.
  void requireBinaryField(const Connection& connection, const Statement& probe, const SqlName& table,
                          const SqlName& field) const override {
    std::wstring declared = columnAttribute(probe, SQL_DESC_TYPE_NAME);
    if (!hasSqliteTextAffinity(declared)) return;
    // SQLite's driver names a column without a declared type as text too:
    // the table's own declaration decides.
    if (const auto own = declaredType(connection, storedTable(probe, table).name, storedField(probe, field))) {
      declared = *own;
    }
    if (hasSqliteTextAffinity(declared)) throw textFieldRefused(table, field, declared);
  }

  // SQLite's driver hands out no rows of an INSERT: the new row is asked
  // for by the row id SQLite gave it.
  RowIdentity addEmptyRow(const Connection& connection, const std::wstring& table, const std::wstring& imageField,
                          std::vector<std::wstring> identifierColumns) const override {
    RowIdentity identity{std::move(identifierColumns), {}};
    std::wstring returned;
    for (const std::wstring& column : identity.columns) returned += (returned.empty() ? L"" : L", ") + column;
    const Statement insert = connection.newStatement();
    check(SQLExecDirectW(insert.get(), sqlText(insertNullSql(table, imageField)), SQL_NTS), insert);
    const Statement added = connection.newStatement();
    check(SQLExecDirectW(added.get(),
                         sqlText(L"SELECT " + returned + L" FROM " + table + L" WHERE " + std::wstring(LastInserted)),
                         SQL_NTS),
          added);
    check(SQLFetch(added.get()), added);
    readIdentity(added, identity, L"The row added to table " + table);
    return identity;
  }

  std::unique_ptr<TableWrite> tableWrite(const TableRows& rows, wchar_t quote) const override {
    return std::make_unique<SqliteWrite>(rows, quote);
  }

  // A key of bytes, like Null, names no row a client can reach.
  std::wstring reachableKey(const std::wstring& key) const override {
    return L"typeof(" + key + L") IN ('integer', 'real', 'text')";
  }

  // length() of a BLOB reads none of it, of a text counts characters.
  SizeQuestion sizeQuestion(const Statement&, const std::wstring& field) const override {
    return {L"CASE typeof(" + field + L") WHEN 'text' THEN length(CAST(" + field + L" AS BLOB)) ELSE length(" +
                field + L") END",
            StoredKind::File, L"typeof(" + field + L")", false};
  }
};

}  // namespace

const Dialect& sqliteDialect() {
  static const SqliteDialect dialect;
  return dialect;
}

}  // namespace korvane::odbc
