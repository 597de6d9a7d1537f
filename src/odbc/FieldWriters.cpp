#include "odbc/FieldWriters.h"

#include "support/Failure.h"
#include "odbc/Values.h"
#include "odbc/dialects/Dialect.h"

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

// The failure of a write whose pieces did not make the length its driver
// was told before the first byte.
Failure lengthChanged() {
  return Failure(FailureKind::FileError,
                 L"The file's size changed during the transfer, or the transfer was cancelled, and this database's "
                 L"ODBC driver must be told a value's whole length before its first byte: nothing was stored");
}

// Runs a statement with a data-at-execution parameter up to the point where
// the driver asks for the parameter's data.
void awaitData(const Statement& statement, SQLRETURN rc) {
  if (rc != SQL_NEED_DATA) {
    check(rc, statement);
    throw Failure(FailureKind::Unclassified, L"The ODBC driver did not ask for the field's data");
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
    throw Failure(FailureKind::DatabaseBusy, L"The row to write was changed or deleted meanwhile");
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
  if (!target_.row || !connection_.dialect().countsChangedRows()) return false;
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

SQLLEN declaredLength(std::int64_t bytes) {
  if (bytes > ParameterStream::MaxDeclaredLength) {
    throw Failure(FailureKind::BadArgument, L"The file is " + std::to_wstring(bytes) +
                                                L" bytes, more than the ODBC driver can be told; nothing was written");
  }
  return SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes));
}

ExactLengthWriter::ExactLengthWriter(const Connection& connection, const RowTarget& target, std::int64_t expectedBytes)
    : declared_(expectedBytes), stream_(connection, target, declaredLength(expectedBytes)) {}

void ExactLengthWriter::put(std::span<const std::byte> piece) {
  if (static_cast<std::int64_t>(piece.size()) > declared_ - stream_.sent()) throw lengthChanged();
  stream_.put(piece);
}

void ExactLengthWriter::finish(std::span<std::byte>) {
  if (stream_.sent() != declared_) throw lengthChanged();
  stream_.finish();
}

}  // namespace korvane::odbc
