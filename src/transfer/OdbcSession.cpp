#include "transfer/OdbcSession.h"

#include "support/Failure.h"
#include "transfer/OdbcPostgres.h"

namespace korvane {

using odbc::check;

OdbcSession::OdbcSession(const std::wstring& connectionString, const SessionSource& source)
    : environment_(odbc::allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE)) {
  check(SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment_.get());
  connection_.emplace(environment_, connectionString);
  driver_ = odbc::driverTraits(*connection_);
  if (driver_.dbms == odbc::Dbms::SQLite) {
    // The session waits for SQLite's locks itself (OdbcSqliteLocks.h), on a
    // connection whose driver does not. Whatever the first connect waited
    // (the driver runs a statement while it connects) counts against the
    // client's busy timeout.
    locks_.emplace(odbc::busyTimeout(*connection_), connection_->connectTime());
    connection_.emplace(environment_, odbc::withoutDriverWaits(connectionString));
  }

  if (const auto* rows = std::get_if<TableRows>(&source)) {
    openTableRows(*rows);
  } else {
    openKeyedRow(std::get<KeyedRow>(source));
  }
}

OdbcSession::~OdbcSession() { close(); }

void OdbcSession::openTableRows(const TableRows& rows) {
  // A write to SQLite takes the write lock before anything else.
  if (locks_) {
    transaction_ = std::make_unique<odbc::ImmediateTransaction>(*connection_, *locks_);
  } else {
    transaction_ = std::make_unique<odbc::DriverTransaction>(*connection_);
  }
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

void OdbcSession::openKeyedRow(const KeyedRow& row) {
  const wchar_t quote = driver_.identifierQuote;
  // A read from SQLite is one statement, which holds no lock once the driver
  // has taken its row; any other read is a transaction, which PostgreSQL's
  // slices need for their cursor.
  if (!locks_) transaction_ = std::make_unique<odbc::DriverTransaction>(*connection_);
  if (driver_.dbms == odbc::Dbms::PostgreSQL &&
      odbc::isByteaField(*connection_, row.table.render(quote), row.imageField.render(quote))) {
    reader_ = std::make_unique<odbc::SlicedField>(*connection_, quote, row);
  } else {
    reader_ = std::make_unique<odbc::KeyedField>(*connection_, quote, row, locks_ ? &*locks_ : nullptr);
  }
}

odbc::RowCursor& OdbcSession::cursor() {
  if (!cursor_) throw Failure(L"This session does not search the table's rows");
  return *cursor_;
}

odbc::FieldReader& OdbcSession::reader() {
  if (!reader_) throw Failure(L"This session does not read a field");
  return *reader_;
}

bool OdbcSession::atEnd() { return !newRow_ && !(cursor_ && cursor_->onRow()); }

void OdbcSession::moveNext() { cursor().next(); }

KeyValue OdbcSession::keyValue() { return KeyValue(cursor().key()); }

void OdbcSession::addNew() {
  if (writer_) throw Failure(L"A row is being written already");
  newRow_ = true;
}

void OdbcSession::beginWrite(std::int64_t expectedBytes, WriteSource& source) {
  if (atEnd()) throw Failure(L"There is no current row to write into");
  if (!newRow_) target_.row = cursor().identity();
  // The search is over; its cursor must not hold the rows being changed.
  if (cursor_) cursor_->close();
  if (driver_.dbms == odbc::Dbms::PostgreSQL) {
    writer_ = std::make_unique<odbc::StagedWriter>(*connection_, target_);
  } else if (driver_.needsLongDataLength) {
    writer_ = std::make_unique<odbc::DeclaredLengthWriter>(*connection_, target_, expectedBytes, source);
  } else {
    writer_ = std::make_unique<odbc::StreamingWriter>(*connection_, target_);
  }
}

std::span<std::byte> OdbcSession::chunkRoom(std::size_t size) {
  if (!writer_) throw Failure(L"No field is being written");
  return pieces_.room(size, *writer_);
}

void OdbcSession::append(std::size_t count) {
  if (!writer_) throw Failure(L"No field is being written");
  pieces_.append(count, *writer_);
}

void OdbcSession::commit() {
  if (!writer_) throw Failure(L"No field is being written");
  pieces_.finish(*writer_);
  transaction_->commit();
  writer_.reset();
  newRow_ = false;
}

StoredField OdbcSession::field() { return reader().field(); }

std::optional<std::size_t> OdbcSession::read(std::span<std::byte> buffer) { return reader().read(buffer); }

void OdbcSession::close() {
  // In this order: the statements before the transaction they belong to
  // (a writer still waiting for data is cancelled), the transaction (rolled
  // back unless committed) before the connection.
  writer_.reset();
  pieces_.clear();
  cursor_.reset();
  reader_.reset();
  transaction_.reset();
  locks_.reset();
  connection_.reset();
  environment_.reset();
}

}  // namespace korvane
