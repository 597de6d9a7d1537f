/*
 * Stores a field through a data-at-execution parameter. StoreStatement prepares the INSERT or
 * identity-keyed UPDATE and checks that one row changed. ParameterStream executes that statement
 * and feeds pieces through SQLPutData. DeclaredLengthWriter hashes every piece and, when the
 * pieces miss the declared length, re-reads the source and sends it again with its true length.
 * The field is always parameter 1, so identity parameters start at 2.
 */
#include "transfer/OdbcFieldWriter.h"

#include "support/Failure.h"

#include <algorithm>

namespace korvane::odbc {
namespace {

// `value` is SQL text placed as is, such as "?" or an expression. Example: table T, field F and
// identity columns id and ver give "UPDATE T SET F = ? WHERE id = ? AND ver = ?".
std::wstring storeSql(const RowTarget& target, std::wstring_view value) {
  if (!target.row) return L"INSERT INTO " + target.table + L" (" + target.imageField + L") VALUES (" + std::wstring(value) + L")";
  std::wstring statement = L"UPDATE " + target.table + L" SET " + target.imageField + L" = " + std::wstring(value) + L" WHERE ";
  for (size_t i = 0; i < target.row->columns.size(); ++i) {
    statement += (i ? L" AND " : L"") + target.row->columns[i] + L" = ?";
  }
  return statement;
}

// Runs a statement with a data-at-execution parameter up to the point where
// the driver asks for the parameter's data.
void awaitData(const Statement& statement, SQLRETURN rc) {
  // Anything but SQL_NEED_DATA fails: an error through check, a success because the driver took no
  // data.
  if (rc != SQL_NEED_DATA) {
    check(rc, statement);
    throw Failure(L"The ODBC driver did not ask for the field's data");
  }
}

}  // namespace

StoreStatement::StoreStatement(const Connection& connection, const RowTarget& target, std::wstring_view value)
    : statement_(connection.newStatement()) {
  std::wstring text = storeSql(target, value);
  check(SQLPrepareW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), statement_);
  if (!target.row) return;
  // The values are copied into members because bound buffers must last as long as the statement.
  // The column size stays at least 1 for an empty value, and the buffer length counts the
  // terminator that SQL_NTS relies on.
  identity_ = target.row->values;
  identityIndicators_.assign(identity_.size(), SQL_NTS);
  for (size_t i = 0; i < identity_.size(); ++i) {
    std::wstring& column = identity_[i];
    check(SQLBindParameter(statement_.get(), static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT, SQL_C_WCHAR,
                           target.row->types[i], std::max<SQLULEN>(column.size(), 1), 0, column.data(),
                           static_cast<SQLLEN>((column.size() + 1) * sizeof(wchar_t)), &identityIndicators_[i]),
          statement_);
  }
}

void StoreStatement::ran(SQLRETURN rc) const {
  // A statement that changed no row may answer SQL_NO_DATA.
  if (rc != SQL_NO_DATA) check(rc, statement_);
  SQLLEN changed = 0;
  check(SQLRowCount(statement_.get(), &changed), statement_);
  // Anything but exactly one changed row fails, so a row that no longer matches its identity is
  // not silently skipped.
  if (changed != 1) throw Failure(L"The row to write was changed or deleted meanwhile");
}

ParameterStream::ParameterStream(const Connection& connection, const RowTarget& target, SQLLEN lengthIndicator)
    : store_(connection, target, L"?"), lengthIndicator_(lengthIndicator) {
  const Statement& statement = store_.get();
  // The token handed back by SQLParamData is the parameter number.
  check(SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                         reinterpret_cast<SQLPOINTER>(1), 0, &lengthIndicator_),
        statement);
  // The execute must stop for data, and SQLParamData must then ask for parameter 1. Only after
  // both is waitingForData_ set, which is what arms the destructor's cancel.
  awaitData(statement, SQLExecute(statement.get()));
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
  // Once SQLParamData has run, the statement no longer waits for data whatever rc is, so the
  // destructor must not cancel it even if ran throws.
  waitingForData_ = false;
  store_.ran(rc);
}

StreamingWriter::StreamingWriter(const Connection& connection, const RowTarget& target)
    : stream_(connection, target, SQL_DATA_AT_EXEC) {}

DeclaredLengthWriter::DeclaredLengthWriter(const Connection& connection, RowTarget target,
                                           std::int64_t expectedBytes, WriteSource& source)
    : connection_(connection), target_(std::move(target)), declared_(expectedBytes), source_(source) {
  // A declared length of zero or less, or one above what ODBC can encode, starts no statement: the
  // pieces are only hashed, and finish sends them all again with their real total.
  if (declared_ > 0 && declared_ <= ParameterStream::MaxDeclaredLength) {
    stream_.emplace(connection_, target_, SQL_LEN_DATA_AT_EXEC(declared_));
  }
}

void DeclaredLengthWriter::put(std::span<const std::byte> piece) {
  sent_.add(piece);
  if (!stream_) return;
  // Example: declared 100 with 90 sent, a piece of 20 would make 110, so the statement is dropped
  // and cancelled, and later pieces are only hashed.
  if (stream_->sent() + static_cast<std::int64_t>(piece.size()) > declared_) {
    // More than the length declared: this statement cannot carry them.
    stream_.reset();
    return;
  }
  stream_->put(piece);
}

void DeclaredLengthWriter::finish(std::span<std::byte> scratch) {
  if (!stream_ || stream_->sent() != declared_) sendAgain(scratch);
  stream_->finish();
}

void DeclaredLengthWriter::sendAgain(std::span<std::byte> scratch) {
  // The old statement is cancelled before a new one starts on the same connection.
  stream_.reset();
  const auto total = static_cast<std::int64_t>(sent_.size());
  if (total > ParameterStream::MaxDeclaredLength) throw Failure(L"The field is too long for the ODBC driver");
  stream_.emplace(connection_, target_, SQL_LEN_DATA_AT_EXEC(total));
  ContentHash again;
  for (std::int64_t offset = 0; offset < total;) {
    // Reads scratch-sized chunks from the source's start: 10 bytes with a scratch of 4 read 4, 4,
    // then 2. A read of 0 ends early and is caught by the hash check. A total of 0 reads nothing
    // and finishes as an empty field.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, scratch.size()));
    const std::size_t count = source_.readAt(offset, scratch.first(wanted));
    if (count == 0) break;
    again.add(scratch.first(count));
    stream_->put(scratch.first(count));
    offset += static_cast<std::int64_t>(count);
  }
  if (again.size() != sent_.size() || again.value() != sent_.value()) {
    stream_.reset();
    throw Failure(L"The file changed during the transfer: the bytes read from it are no longer its content, so "
                  L"nothing was stored");
  }
}

}  // namespace korvane::odbc
