#include "transfer/OdbcSession.h"

#include "support/Bstr.h"
#include "support/Failure.h"
#include "transfer/ByteArray.h"
#include "transfer/ConnectionStrings.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace korvane {

using odbc::check;

OdbcSession::OdbcSession(const std::wstring& connectionString, const SessionSource& source)
    : environment_(odbc::allocate<SQL_HANDLE_ENV>(SQL_NULL_HANDLE)) {
  check(SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, environment_.get());
  connection_ = std::make_unique<odbc::Connection>(environment_, connectionString);
  failIfLockedWhileConnecting();
  check(SQLSetConnectAttrW(connection_->get(), SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        *connection_);

  SQLWCHAR text[8] = {};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(connection_->get(), SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length)) &&
      text[0] != L' ' && text[0] != 0) {
    quote_ = text[0];
  }
  if (SQL_SUCCEEDED(SQLGetInfoW(connection_->get(), SQL_NEED_LONG_DATA_LEN, text, sizeof text, &length))) {
    needsLength_ = text[0] == L'Y';
  }

  std::visit([this](const auto& s) {
    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, TableRows>) {
      openTableRows(s);
    } else {
      openKeyedRow(s);
    }
  }, source);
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
  table_ = sql(rows.table);
  imageField_ = sql(rows.imageField);
  imageName_ = rows.imageField.unqualified();

  // Asks the database about the names before anything else: a wrong table or
  // field fails here, and the result tells the table's name as stored.
  odbc::Statement probe = connection_->newStatement();
  std::wstring columns = imageField_;
  if (rows.keyField) columns += L", " + sql(*rows.keyField);
  check(SQLExecDirectW(probe.get(),
                       reinterpret_cast<SQLWCHAR*>(
                           (L"SELECT " + columns + L" FROM " + table_ + L" WHERE 1=0").data()),
                       SQL_NTS),
        probe);
  if (!rows.keyField) return;

  identityColumns_ = rowIdentifier(probe, rows.table);
  probe.reset();
  std::wstring select;
  for (const std::wstring& column : identityColumns_) select += column + L", ";
  executeRows(L"SELECT " + select + sql(*rows.keyField) + L" FROM " + table_);
  for (SQLUSMALLINT column = 1; column <= identityColumns_.size(); ++column) {
    identityTypes_.push_back(odbc::describeColumn(rows_, column).sqlType);
  }
  const auto key = static_cast<SQLUSMALLINT>(identityColumns_.size() + 1);
  fields_.push_back({rows.keyField->unqualified(), key, odbc::describeColumn(rows_, key).sqlType});
  fetch();
}

void OdbcSession::openKeyedRow(const KeyedRow& row) {
  table_ = sql(row.table);
  imageField_ = sql(row.imageField);
  rows_ = connection_->newStatement();
  const std::wstring select =
      L"SELECT " + imageField_ + L" FROM " + table_ + L" WHERE " + sql(row.keyField) + L" = ?";
  check(SQLPrepareW(rows_.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(select.c_str())), SQL_NTS),
        rows_);

  // The bound key must outlive SQLExecute only; it lives in this frame.
  SqlKey key = row.key;
  SQLLEN indicator = 0;
  SQLRETURN rc;
  if (auto* whole = std::get_if<std::int64_t>(&key)) {
    rc = SQLBindParameter(rows_.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, whole, 0, &indicator);
  } else if (auto* real = std::get_if<double>(&key)) {
    rc = SQLBindParameter(rows_.get(), 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, real, 0, &indicator);
  } else {
    auto& text = std::get<std::wstring>(key);
    indicator = static_cast<SQLLEN>(text.size() * sizeof(wchar_t));
    rc = SQLBindParameter(rows_.get(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                          std::max<SQLULEN>(text.size(), 1), 0, text.data(), indicator, &indicator);
  }
  check(rc, rows_);
  check(SQLExecute(rows_.get()), rows_);
  SQLFreeStmt(rows_.get(), SQL_RESET_PARAMS);
  fields_.push_back({row.imageField.unqualified(), 1, odbc::describeColumn(rows_, 1).sqlType});
  fetch();
}

// The columns that tell one row of the table from every other: the
// driver's best row identifier, else the primary key.
std::vector<std::wstring> OdbcSession::rowIdentifier(const odbc::Statement& probe, const SqlName& table) {
  const auto attribute = [&](SQLUSMALLINT which) {
    SQLWCHAR text[256] = {};
    SQLSMALLINT length = 0;
    SQLColAttributeW(probe.get(), 1, which, text, sizeof text, &length, nullptr);
    return std::wstring(reinterpret_cast<const wchar_t*>(text));
  };
  std::wstring name = attribute(SQL_DESC_BASE_TABLE_NAME);
  if (name.empty()) name = table.unqualified();
  std::wstring schema = attribute(SQL_DESC_SCHEMA_NAME);
  std::wstring catalog = attribute(SQL_DESC_CATALOG_NAME);
  const auto argument = [](std::wstring& s) { return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data()); };
  const auto size = [](const std::wstring& s) { return s.empty() ? SQLSMALLINT{0} : SQLSMALLINT{SQL_NTS}; };

  const auto columnsOf = [&](bool bestRowId) {
    odbc::Statement catalogQuery = connection_->newStatement();
    SQLUSMALLINT nameColumn = 4;
    if (bestRowId) {
      check(SQLSpecialColumnsW(catalogQuery.get(), SQL_BEST_ROWID, argument(catalog), size(catalog),
                               argument(schema), size(schema), argument(name), size(name),
                               SQL_SCOPE_CURROW, SQL_NULLABLE),
            catalogQuery);
      nameColumn = 2;
    } else {
      check(SQLPrimaryKeysW(catalogQuery.get(), argument(catalog), size(catalog), argument(schema),
                            size(schema), argument(name), size(name)),
            catalogQuery);
    }
    std::vector<std::wstring> columns;
    while (true) {
      const SQLRETURN rc = SQLFetch(catalogQuery.get());
      if (rc == SQL_NO_DATA) break;
      check(rc, catalogQuery);
      const Variant column = odbc::readValue(catalogQuery, nameColumn, SQL_WVARCHAR);
      if (V_VT(column.get()) != VT_BSTR) continue;
      // A catalog's name is the database's, not ours: it is quoted the one
      // way every name is, so that no quote inside it can end the name.
      columns.push_back(sql(SqlName::fromCatalog(Bstr::view(V_BSTR(column.get())))));
    }
    return columns;
  };

  std::vector<std::wstring> columns = columnsOf(true);
  if (columns.empty()) columns = columnsOf(false);
  if (columns.empty()) {
    throw Failure(L"Table " + table.text() +
                  L" has neither a row identifier nor a primary key: a row found by its key cannot "
                  L"be told apart from the others");
  }
  return columns;
}

void OdbcSession::executeRows(const std::wstring& select) {
  rows_ = connection_->newStatement();
  check(SQLExecDirectW(rows_.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(select.c_str())), SQL_NTS),
        rows_);
}

void OdbcSession::fetch() {
  currentValue_.reset();
  identity_.clear();
  const SQLRETURN rc = SQLFetch(rows_.get());
  onRow_ = rc != SQL_NO_DATA;
  if (!onRow_) return;
  check(rc, rows_);
  // Identifier columns come first, so they are read before any field.
  for (SQLUSMALLINT column = 1; column <= identityColumns_.size(); ++column) {
    const Variant value = odbc::readValue(rows_, column, SQL_WVARCHAR);
    if (V_VT(value.get()) != VT_BSTR) throw Failure(L"A row of table " + table_ + L" has no row identifier");
    identity_.emplace_back(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())));
  }
}

bool OdbcSession::atEnd() { return target_ != Target::NewRow && !onRow_; }

void OdbcSession::moveNext() {
  if (!onRow_) throw Failure(L"There is no current row to move from");
  fetch();
}

const OdbcSession::Field& OdbcSession::field(const SqlName& name) const {
  for (const Field& f : fields_) {
    if (name.names(f.name)) return f;
  }
  throw Failure(L"Field " + name.text() + L" is not available in this session");
}

const OdbcSession::Field& OdbcSession::currentField(const SqlName& name) const {
  const Field& f = field(name);
  if (!onRow_ || target_ == Target::NewRow) throw NoCurrentRow(L"There is no current row");
  return f;
}

Variant OdbcSession::value(const SqlName& name) {
  const Field& f = currentField(name);
  if (!currentValue_) currentValue_ = odbc::readValue(rows_, f.column, f.sqlType);
  Variant copy;
  throwIfFailed(VariantCopy(copy.get(), currentValue_->get()), L"Copying a field value");
  return copy;
}

std::int64_t OdbcSession::actualSize(const SqlName& name) {
  const Field& f = currentField(name);
  // A read of no bytes tells the length and leaves the data where they are.
  std::byte none[1];
  SQLLEN length = 0;
  const SQLSMALLINT cType = odbc::isBinaryType(f.sqlType) ? SQL_C_BINARY : SQL_C_WCHAR;
  const SQLRETURN rc = SQLGetData(rows_.get(), f.column, cType, none, 0, &length);
  if (rc == SQL_NO_DATA) return 0;
  check(rc, rows_);
  if (length == SQL_NULL_DATA) return 0;
  if (length == SQL_NO_TOTAL) throw Failure(L"The ODBC driver does not tell the size of field " + name.text());
  return length;
}

Variant OdbcSession::getChunk(const SqlName& name, long length) {
  const Field& f = currentField(name);
  if (odbc::isBinaryType(f.sqlType)) return odbc::readBytes(rows_, f.column, length);
  return odbc::readValue(rows_, f.column, f.sqlType);
}

std::optional<std::size_t> OdbcSession::readBytes(const SqlName& name, std::span<std::byte> buffer) {
  const Field& f = currentField(name);
  if (odbc::isBinaryType(f.sqlType)) return odbc::readBytesInto(rows_, f.column, buffer).value_or(0);
  // A field that holds no bytes answers with its whole value: only Null
  // passes for an empty chunk.
  const Variant value = odbc::readValue(rows_, f.column, f.sqlType);
  if (V_VT(value.get()) == VT_NULL) return 0;
  return std::nullopt;
}

void OdbcSession::addNew() {
  if (storing_ || spool_) throw Failure(L"A row is being written already");
  target_ = Target::NewRow;
}

void OdbcSession::appendChunk(const SqlName& name, const VARIANT& chunk) {
  if (!isByteArray(chunk)) throw Failure(L"A chunk must be an array of bytes");
  const ByteArrayData data(chunk);
  appendBytes(name, data.bytes());
}

void OdbcSession::appendBytes(const SqlName& name, std::span<const std::byte> chunk) {
  if (!name.names(imageName_)) {
    throw Failure(L"Field " + name.text() + L" is not the field this session writes");
  }
  if (!storing_ && !spool_) {
    // The first chunk starts the statement (and the copy) as it comes.
    if (target_ == Target::Current && !onRow_) throw Failure(L"There is no current row to write into");
    if (!needsLength_) {
      beginStore(SQL_DATA_AT_EXEC);
    } else {
      spool_ = std::make_unique<SpoolFile>();
      if (expected_ > 0 && expected_ <= MaxDeclaredLength) beginStore(SQL_LEN_DATA_AT_EXEC(expected_));
    }
  }
  if (chunk.data() != pieceBuffer() + gathered_) {
    // Not read into the room: copied into the piece.
    if (gathered_ + chunk.size() > PieceSize) handOverGathered();
    if (chunk.size() > PieceSize) {
      handOver(chunk);
      return;
    }
    if (!chunk.empty()) std::memcpy(pieceBuffer() + gathered_, chunk.data(), chunk.size());
  }
  gathered_ += chunk.size();
  if (gathered_ == PieceSize) handOverGathered();
}

std::span<std::byte> OdbcSession::chunkRoom(std::size_t size) {
  if (size > PieceSize) return {};
  if (gathered_ + size > PieceSize) handOverGathered();
  return {pieceBuffer() + gathered_, size};
}

std::byte* OdbcSession::pieceBuffer() {
  if (!piece_) piece_ = std::make_unique_for_overwrite<std::byte[]>(PieceSize);
  return piece_.get();
}

void OdbcSession::handOverGathered() {
  if (gathered_ == 0) return;
  handOver({piece_.get(), gathered_});
  gathered_ = 0;
}

void OdbcSession::handOver(std::span<const std::byte> piece) {
  if (spool_) spool_->write(piece);
  if (!storing_) return;
  if (spool_ && sent_ + static_cast<std::int64_t>(piece.size()) > expected_) {
    // More than the length declared: from here on the copy alone goes on.
    cancelStore();
    return;
  }
  sendPiece(piece);
}

void OdbcSession::expectBytes(const SqlName&, std::int64_t total) { expected_ = total; }

// Prepares the INSERT of a new row or the UPDATE of the current one, with the
// field as a data-at-execution parameter, and runs it up to the first piece.
void OdbcSession::beginStore(SQLLEN lengthIndicator) {
  std::wstring statement;
  if (target_ == Target::NewRow) {
    statement = L"INSERT INTO " + table_ + L" (" + imageField_ + L") VALUES (?)";
  } else {
    statement = L"UPDATE " + table_ + L" SET " + imageField_ + L" = ? WHERE ";
    for (size_t i = 0; i < identityColumns_.size(); ++i) {
      statement += (i ? L" AND " : L"") + identityColumns_[i] + L" = ?";
    }
    storeIdentity_ = identity_;
  }
  // The search is over; its cursor must not hold the rows being changed.
  SQLFreeStmt(rows_.get(), SQL_CLOSE);
  onRow_ = false;

  store_ = connection_->newStatement();
  check(SQLPrepareW(store_.get(), reinterpret_cast<SQLWCHAR*>(statement.data()), SQL_NTS), store_);
  storeLength_ = lengthIndicator;
  // The token handed back by SQLParamData is the parameter number.
  check(SQLBindParameter(store_.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                         reinterpret_cast<SQLPOINTER>(1), 0, &storeLength_),
        store_);
  storeIndicators_.assign(storeIdentity_.size(), SQL_NTS);
  for (size_t i = 0; i < storeIdentity_.size(); ++i) {
    std::wstring& value = storeIdentity_[i];
    check(SQLBindParameter(store_.get(), static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT, SQL_C_WCHAR,
                           identityTypes_[i], std::max<SQLULEN>(value.size(), 1), 0, value.data(),
                           static_cast<SQLLEN>((value.size() + 1) * sizeof(wchar_t)), &storeIndicators_[i]),
          store_);
  }
  sent_ = 0;
  SQLRETURN rc = SQLExecute(store_.get());
  if (rc != SQL_NEED_DATA) {
    check(rc, store_);
    throw Failure(L"The ODBC driver did not ask for the field's data");
  }
  SQLPOINTER token = nullptr;
  rc = SQLParamData(store_.get(), &token);
  if (rc != SQL_NEED_DATA) {
    check(rc, store_);
    throw Failure(L"The ODBC driver did not ask for the field's data");
  }
  storing_ = true;
}

// Ends a statement that is waiting for data, so that nothing of it is
// executed and the connection can go on (a statement in that state cannot
// even be freed).
void OdbcSession::cancelStore() {
  check(SQLCancel(store_.get()), store_);
  store_.reset();
  storing_ = false;
}

void OdbcSession::sendPiece(std::span<const std::byte> bytes) {
  check(SQLPutData(store_.get(), const_cast<std::byte*>(bytes.data()), static_cast<SQLLEN>(bytes.size())),
        store_);
  sent_ += static_cast<std::int64_t>(bytes.size());
}

void OdbcSession::finishStore() {
  SQLPOINTER token = nullptr;
  const SQLRETURN rc = SQLParamData(store_.get(), &token);
  if (rc != SQL_NO_DATA) check(rc, store_);
  SQLLEN changed = 0;
  check(SQLRowCount(store_.get(), &changed), store_);
  if (changed != 1) throw Failure(L"The row to write was changed or deleted meanwhile");
  storing_ = false;
  store_.reset();
}

void OdbcSession::executeDirect(const std::wstring& statement) {
  odbc::Statement direct = connection_->newStatement();
  check(SQLExecDirectW(direct.get(), reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(statement.c_str())), SQL_NTS),
        direct);
}

void OdbcSession::update() {
  handOverGathered();
  if (spool_ && !(storing_ && sent_ == expected_)) {
    // The chunks did not make the length declared: the copy goes instead,
    // with the length it has.
    if (storing_) cancelStore();
    if (spool_->size() > MaxDeclaredLength) throw Failure(L"The field is too long for the ODBC driver");
    beginStore(SQL_LEN_DATA_AT_EXEC(spool_->size()));
    spool_->rewind();
    const std::span<std::byte> buffer(pieceBuffer(), PieceSize);
    for (auto bytes = spool_->read(buffer); !bytes.empty(); bytes = spool_->read(buffer)) sendPiece(bytes);
  }
  spool_.reset();
  // A field of no bytes is still sent, as an empty piece.
  if (storing_ && sent_ == 0) sendPiece({pieceBuffer(), 0});
  if (storing_) {
    finishStore();
  } else if (target_ == Target::NewRow) {
    // No chunk: the row is added with what the database gives a new row.
    executeDirect(L"INSERT INTO " + table_ + L" DEFAULT VALUES");
  }
  check(SQLEndTran(SQL_HANDLE_DBC, connection_->get(), SQL_COMMIT), *connection_);
  target_ = Target::Current;
}

void OdbcSession::close() {
  piece_.reset();
  gathered_ = 0;
  spool_.reset();
  if (storing_) SQLCancel(store_.get());  // else neither it nor the connection could be freed
  store_.reset();
  rows_.reset();
  connection_.reset();  // rolls back what update did not commit
  environment_.reset();
  onRow_ = false;
  storing_ = false;
}

}  // namespace korvane
