#include "transfer/OdbcSession.h"

#include "support/Failure.h"
#include "transfer/ConnectionStrings.h"

#include <cwchar>

namespace korvane {

using odbc::check;

OdbcSession::OdbcSession(const std::wstring& connectionString, const SessionSource& source)
    : environment_(odbc::allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE)) {
  check(SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment_.get());
  connection_.emplace(environment_, connectionString);
  failIfLockedWhileConnecting();
  transaction_.emplace(*connection_);
  driver_ = odbc::driverTraits(*connection_);

  if (const auto* rows = std::get_if<TableRows>(&source)) {
    openTableRows(*rows);
  } else {
    keyedField_.emplace(*connection_, driver_.identifierQuote, std::get<KeyedRow>(source));
  }
}

OdbcSession::~OdbcSession() { close(); }

// The SQLite ODBC driver runs a statement of its own while it connects (it
// sets PRAGMA synchronous), which on a database that another connection
// holds locked waits the driver's busy timeout and then fails without a
// word: the connection is made all the same, and its first statement would
// wait the whole timeout a second time. A connect that took the whole busy
// timeout met the lock for all of it, so the session fails at once, as that
// statement would have. Timeouts under a second cost little twice, and a
// connect may take that long without any lock.
void OdbcSession::failIfLockedWhileConnecting() {
  SQLWCHAR name[32] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(connection_->get(), SQL_DBMS_NAME, name, sizeof name, &length)) ||
      std::wstring_view(reinterpret_cast<const wchar_t*>(name)) != L"SQLite") {
    return;
  }
  // The driver's own reading of its Timeout keyword, in milliseconds.
  const std::wstring setting = connectionKeyword(connection_->completed(), L"Timeout").value_or(L"");
  wchar_t* end = nullptr;
  long long timeout = std::wcstoll(setting.c_str(), &end, 0);
  if (setting.empty() || *end != 0) timeout = 100000;
  if (timeout < 1 || timeout > 1000000) timeout = 1000000;
  constexpr long long shortestTimeoutChecked = 1000;
  if (timeout >= shortestTimeoutChecked && connection_->connectTime().count() >= timeout) {
    throw Failure(L"[SQLite]database is locked: another connection held it for the whole busy timeout (" +
                  std::to_wstring(timeout) + L" ms)");
  }
}

void OdbcSession::openTableRows(const TableRows& rows) {
  const wchar_t quote = driver_.identifierQuote;
  target_.table = rows.table.render(quote);
  target_.imageField = rows.imageField.render(quote);

  // Asks the database about the names before anything else: a wrong table or
  // field fails here, and the result tells the table's name as stored.
  std::wstring fields = target_.imageField;
  if (rows.keyField) fields += L", " + rows.keyField->render(quote);
  odbc::Statement probe = odbc::probeFields(*connection_, target_.table, fields);
  if (!rows.keyField) return;
  std::vector<std::wstring> identifier = odbc::rowIdentifierColumns(*connection_, quote, probe, rows.table);
  probe.reset();
  cursor_.emplace(*connection_, quote, rows.table, *rows.keyField, std::move(identifier));
}

odbc::RowCursor& OdbcSession::cursor() {
  if (!cursor_) throw Failure(L"This session does not search the table's rows");
  return *cursor_;
}

odbc::KeyedField& OdbcSession::keyedField() {
  if (!keyedField_) throw Failure(L"This session does not read a field");
  return *keyedField_;
}

bool OdbcSession::atEnd() { return !newRow_ && !(cursor_ && cursor_->onRow()); }

void OdbcSession::moveNext() { cursor().next(); }

KeyValue OdbcSession::keyValue() { return KeyValue(cursor().key()); }

void OdbcSession::addNew() {
  if (writer_) throw Failure(L"A row is being written already");
  newRow_ = true;
}

void OdbcSession::beginWrite(std::int64_t expectedBytes) {
  if (atEnd()) throw Failure(L"There is no current row to write into");
  if (!newRow_) target_.row = cursor().identity();
  // The search is over; its cursor must not hold the rows being changed.
  if (cursor_) cursor_->close();
  writer_ = odbc::startFieldWriter(*connection_, driver_, target_, expectedBytes);
}

std::span<std::byte> OdbcSession::chunkRoom(std::size_t size) {
  if (size > PieceSize) throw Failure(L"A chunk is larger than the session's piece");
  if (gathered_ + size > PieceSize) handOverGathered();
  if (!piece_) piece_ = std::make_unique_for_overwrite<std::byte[]>(PieceSize);
  return {piece_.get() + gathered_, size};
}

void OdbcSession::append(std::size_t count) {
  if (!writer_) throw Failure(L"No field is being written");
  gathered_ += count;
  if (gathered_ == PieceSize) handOverGathered();
}

void OdbcSession::handOverGathered() {
  if (gathered_ == 0) return;
  writer_->put({piece_.get(), gathered_});
  gathered_ = 0;
}

void OdbcSession::commit() {
  if (!writer_) throw Failure(L"No field is being written");
  handOverGathered();
  if (!piece_) piece_ = std::make_unique_for_overwrite<std::byte[]>(PieceSize);
  writer_->finish({piece_.get(), PieceSize});
  transaction_->commit();
  writer_.reset();
  newRow_ = false;
}

StoredField OdbcSession::field() { return keyedField().field(); }

std::optional<std::size_t> OdbcSession::read(std::span<std::byte> buffer) { return keyedField().read(buffer); }

void OdbcSession::close() {
  // In this order: the statements before the transaction they belong to
  // (a writer still waiting for data is cancelled), the transaction (rolled
  // back unless committed) before the connection.
  writer_.reset();
  piece_.reset();
  gathered_ = 0;
  cursor_.reset();
  keyedField_.reset();
  transaction_.reset();
  connection_.reset();
  environment_.reset();
}

}  // namespace korvane
