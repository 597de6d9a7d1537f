#include "odbc/FieldWriters.h"

#include "support/Failure.h"
#include "odbc/Values.h"

#include <algorithm>

namespace korvane::odbc {
namespace {

// Whether the new row's statement asks for the key it stores.
bool returnsKey(const RowTarget& target) { return !target.row && target.returnedKey && !target.returnedKey->refused; }

std::wstring storeSql(const RowTarget& target, std::wstring_view value) {
  if (!target.row) {
    return L"INSERT INTO " + target.table + L" (" + target.imageField + L") VALUES (" + std::wstring(value) + L")" +
           (returnsKey(target) ? L" RETURNING " + target.returnedField : L"");
  }
  return L"UPDATE " + target.table + L" SET " + target.imageField + L" = " + std::wstring(value) + L" WHERE " +
         identityCondition(*target.row);
}

// Runs a statement with a data-at-execution parameter up to the point where
// the driver asks for the parameter's data.
void awaitData(const Statement& statement, SQLRETURN rc) {
  if (rc != SQL_NEED_DATA) {
    check(rc, statement);
    throw Failure(L"The ODBC driver did not ask for the field's data");
  }
}

}  // namespace

StoreStatement::StoreStatement(const Connection& connection, const RowTarget& target, std::wstring_view value,
                               SQLUSMALLINT valueParameters)
    : connection_(connection), target_(target), value_(value), statement_(connection.newStatement()),
      sql_(storeSql(target, value)) {
  if (!target.row) return;
  // The row's identifier is compared with the table's own fields: prepared,
  // the server takes their types (execute).
  check(SQLPrepareW(statement_.get(), sqlText(sql_), SQL_NTS), statement_);
  identity_.emplace(statement_, static_cast<SQLUSMALLINT>(valueParameters + 1), *target.row);
}

SQLRETURN StoreStatement::execute() {
  if (identity_) return SQLExecute(statement_.get());
  SQLRETURN rc = SQLExecDirectW(statement_.get(), sqlText(sql_), SQL_NTS);
  // PostgreSQL's SQLSTATE for a RETURNING that rules taking the INSERT's
  // place do not return (feature_not_supported). The statement stored
  // nothing (in a transaction, psqlODBC rolls back to the savepoint it set
  // before the statement), and runs again with its parameters as bound.
  if (rc == SQL_ERROR && returnsKey(target_) &&
      driverFailure(rc, SQL_HANDLE_STMT, statement_.get()).sqlState() == L"0A000") {
    target_.returnedKey->refused = true;
    sql_ = storeSql(target_, value_);
    rc = SQLExecDirectW(statement_.get(), sqlText(sql_), SQL_NTS);
  }
  return rc;
}

void StoreStatement::ran(SQLRETURN rc) const {
  // A statement that changed no row may answer SQL_NO_DATA.
  if (rc != SQL_NO_DATA) check(rc, statement_);
  SQLLEN changed = 0;
  check(SQLRowCount(statement_.get(), &changed), statement_);
  if (changed != 1 && !(changed == 0 && unchangedRowIsThere())) {
    throw Failure(L"The row to write was changed or deleted meanwhile");
  }
  if (!returnsKey(target_)) return;
  // The row is stored (a new row's statement may be the whole write, in
  // autocommit): a key that cannot be read is no failure of the write.
  try {
    check(SQLFetch(statement_.get()), statement_);
    target_.returnedKey->key = readKey(statement_, 1);
  } catch (const Failure&) {
    target_.returnedKey->key.reset();
  }
}

bool StoreStatement::unchangedRowIsThere() const {
  // MariaDB counts the rows an UPDATE changed, not those it found: a value
  // stored again unchanged counts none. Whether the statement found the row
  // is asked again by the same condition, which fails as the UPDATE did
  // where the row is gone or the condition does not reach it. (Asked only
  // then, which a write of new bytes never is; the driver's FOUND_ROWS
  // option would spare the question, but it is a bit of the OPTION keyword
  // that the client's string or data source may set to a value of its own.)
  if (!target_.row || connection_.dbms() != Dbms::MariaDB) return false;
  const Statement select = connection_.newStatement();
  check(SQLPrepareW(select.get(),
                    sqlText(L"SELECT COUNT(*) FROM " + target_.table + L" WHERE " + identityCondition(*target_.row)),
                    SQL_NTS),
        select);
  const BoundIdentity identity(select, 1, *target_.row);
  check(SQLExecute(select.get()), select);
  check(SQLFetch(select.get()), select);
  SQLBIGINT rows = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(select.get(), 1, SQL_C_SBIGINT, &rows, 0, &indicator), select);
  return rows == 1;
}

ParameterStream::ParameterStream(const Connection& connection, const RowTarget& target, SQLLEN lengthIndicator,
                                 std::wstring_view value)
    : store_(connection, target, value), lengthIndicator_(lengthIndicator) {
  const Statement& statement = store_.get();
  // The token handed back by SQLParamData is the parameter number.
  check(SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                         reinterpret_cast<SQLPOINTER>(1), 0, &lengthIndicator_),
        statement);
  awaitData(statement, store_.execute());
  try {
    SQLPOINTER token = nullptr;
    awaitData(statement, SQLParamData(statement.get(), &token));
  } catch (...) {
    SQLCancel(statement.get());
    throw;
  }
  waitingForData_ = true;
}

ParameterStream::~ParameterStream() {
  if (waitingForData_) SQLCancel(store_.get().get());
}

void ParameterStream::put(std::span<const std::byte> bytes) {
  const Statement& statement = store_.get();
  check(SQLPutData(statement.get(), const_cast<std::byte*>(bytes.data()), static_cast<SQLLEN>(bytes.size())),
        statement);
  sent_ += static_cast<std::int64_t>(bytes.size());
}

void ParameterStream::finish() {
  // A field of no bytes is still sent, as an empty piece.
  static constexpr std::byte none{};
  if (sent_ == 0) put({&none, 0});
  const Statement& statement = store_.get();
  SQLPOINTER token = nullptr;
  const SQLRETURN rc = SQLParamData(statement.get(), &token);
  waitingForData_ = false;
  store_.ran(rc);
}

StreamingWriter::StreamingWriter(const Connection& connection, const RowTarget& target)
    : stream_(connection, target, SQL_DATA_AT_EXEC) {}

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

DeclaredLengthWriter::DeclaredLengthWriter(const Connection& connection, RowTarget target,
                                           std::int64_t expectedBytes, WriteSource& source)
    : connection_(connection), target_(std::move(target)), declared_(expectedBytes), source_(source) {
  if (declared_ > ParameterStream::MaxDeclaredLength) throw Failure(L"The file is too long for the ODBC driver");
  declaredStream_.emplace(connection_, target_, SQL_LEN_DATA_AT_EXEC(declared_));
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
    throw Failure(L"The file grew during the transfer, and a database whose text is not UTF-8 cannot have the "
                  L"bytes beyond its first size appended: nothing was stored");
  }
  const auto total = static_cast<std::int64_t>(beyond_.size());
  if (total > ParameterStream::MaxDeclaredLength) throw Failure(L"The field is too long for the ODBC driver");
  ParameterStream more(connection_, storedRow(), SQL_LEN_DATA_AT_EXEC(total),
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
    throw Failure(L"The file changed during the transfer: the bytes read from it are no longer its content, so "
                  L"nothing was stored");
  }
  more.finish();
}

}  // namespace korvane::odbc
