/*
 * PostgreSQL's own paths for a bytea field. Reads go through a server-side cursor that returns the
 * field in fixed-size slices, one FETCH per slice. Writes build a large object piece by piece with
 * lo_put, store it into the row with lo_get in one statement, then unlink it. Memory holds at most
 * a slice or a piece.
 */
#include "transfer/OdbcPostgres.h"

#include "support/Failure.h"
#include "transfer/OdbcValues.h"

#include <algorithm>
#include <string>

namespace korvane::odbc {
namespace {

SQLWCHAR* sqlText(const std::wstring& text) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(text.c_str())); }

// The value is bound by reference, so each execute reads its current value; it must outlive the
// statement.
void bindNumber(const Statement& statement, SQLUSMALLINT number, SQLBIGINT& value) {
  check(SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value, 0,
                         nullptr),
        statement);
}

// The first column of the row `sql` answers, as a number.
SQLBIGINT numberOf(const Connection& connection, const std::wstring& sql) {
  const Statement query = connection.newStatement();
  check(SQLExecDirectW(query.get(), sqlText(sql), SQL_NTS), query);
  check(SQLFetch(query.get()), query);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(query.get(), 1, SQL_C_SBIGINT, &value, 0, &indicator), query);
  return value;
}

// The cursor of a read: one row per slice of the field, each with the
// field's length (the only row, with no slice, of a Null or empty field).
// A compressed value (stored smaller than it is) is decompressed once into
// a value of the query's own, which the slices are then taken from.
std::wstring slicesCursor(wchar_t quote, const KeyedRow& row) {
  // Example with slice size S and a field of 2.5S bytes: generate_series gives starts 1, S+1 and
  // 2S+1 (substring counts from 1), so three rows. The LEFT JOIN keeps one row with a Null slice
  // when the series is empty, as for a Null or empty field. LIMIT 1 takes only one row of a key.
  const std::wstring field = row.imageField.render(quote);
  const std::wstring slice = std::to_wstring(SliceSize);
  return L"DECLARE korvane_field NO SCROLL CURSOR FOR "
         L"SELECT octet_length(found.value), substring(found.value FROM slices.start FOR " + slice + L") "
         L"FROM (SELECT CASE WHEN pg_column_size(" + field + L") < octet_length(" + field + L") "
         L"THEN " + field + L" || ''::bytea ELSE " + field + L" END AS value "
         L"FROM " + row.table.render(quote) + L" WHERE " + row.keyField.render(quote) + L" = ? LIMIT 1) found "
         L"LEFT JOIN LATERAL generate_series(1, octet_length(found.value), " + slice + L") slices(start) ON true";
}

}  // namespace

bool isByteaField(const Connection& connection, const std::wstring& table, const std::wstring& field) {
  const Statement probe = probeFields(connection, table, field);
  SQLWCHAR type[32] = {};
  SQLSMALLINT length = 0;
  check(SQLColAttributeW(probe.get(), 1, SQL_DESC_TYPE_NAME, type, sizeof type, &length, nullptr), probe);
  return std::wstring_view(reinterpret_cast<const wchar_t*>(type)) == L"bytea";
}

SlicedField::SlicedField(const Connection& connection, wchar_t quote, const KeyedRow& row)
    : next_(connection.newStatement()) {
  {
    // The DECLARE's statement is freed when this block ends, while the cursor it made stays open
    // in the transaction.
    const Statement declare = connection.newStatement();
    check(SQLPrepareW(declare.get(), sqlText(slicesCursor(quote, row)), SQL_NTS), declare);
    SqlKey key = row.key;
    SQLLEN indicator = 0;
    bindKey(declare, 1, key, indicator);
    check(SQLExecute(declare.get()), declare);
  }
  check(SQLPrepareW(next_.get(), sqlText(L"FETCH NEXT FROM korvane_field"), SQL_NTS), next_);
  // With no matching row the cursor yields nothing, and stored_ keeps its initial state.
  if (!fetch()) return;
  SQLBIGINT length = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(next_.get(), 1, SQL_C_SBIGINT, &length, 0, &indicator), next_);
  stored_.state = indicator == SQL_NULL_DATA ? StoredField::State::Null : StoredField::State::Value;
  stored_.bytes = indicator == SQL_NULL_DATA ? 0 : length;
  // The first row already carries the first slice, so a non-empty value has a slice waiting; a
  // Null or empty value has none.
  sliceLeft_ = stored_.bytes > 0;
}

bool SlicedField::fetch() {
  // The previous FETCH's result is closed so the prepared statement can run again.
  SQLFreeStmt(next_.get(), SQL_CLOSE);
  check(SQLExecute(next_.get()), next_);
  const SQLRETURN rc = SQLFetch(next_.get());
  if (rc == SQL_NO_DATA) return false;
  check(rc, next_);
  return true;
}

std::optional<std::size_t> SlicedField::read(std::span<std::byte> buffer) {
  if (stored_.state == StoredField::State::NoRow) throw Failure(L"There is no current row");
  std::size_t filled = 0;
  // Fills the buffer across slices when it can. A buffer of 10 over slices of 4 takes 4, 4 and 2
  // bytes, leaving the third slice open for the next read. A result of 0 means the cursor is
  // exhausted.
  while (filled < buffer.size()) {
    if (!sliceLeft_) {
      if (!fetch()) break;
      sliceLeft_ = true;
    }
    const auto count = readBytesInto(next_, 2, buffer.subspan(filled));
    if (!count) {
      sliceLeft_ = false;  // this slice is read out
      continue;
    }
    filled += *count;
  }
  return filled;
}

LargeObjectWriter::LargeObjectWriter(const Connection& connection, RowTarget target)
    : connection_(connection),
      target_(std::move(target)),
      object_(numberOf(connection, L"SELECT lo_create(0)")),
      putPiece_(connection.newStatement()) {
  check(SQLPrepareW(putPiece_.get(), sqlText(L"SELECT lo_put(CAST(? AS oid), ?, ?)"), SQL_NTS), putPiece_);
  // The object and offset are bound once; put advances offset_, so each execute writes right after
  // the previous piece.
  bindNumber(putPiece_, 1, object_);
  bindNumber(putPiece_, 2, offset_);
}

void LargeObjectWriter::put(std::span<const std::byte> piece) {
  pieceLength_ = static_cast<SQLLEN>(piece.size());
  // Rebound for each piece because the data pointer and length change. The length serves as both
  // buffer length and indicator, and the column size stays at least 1.
  check(SQLBindParameter(putPiece_.get(), 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         std::max<SQLULEN>(piece.size(), 1), 0, const_cast<std::byte*>(piece.data()), pieceLength_,
                         &pieceLength_),
        putPiece_);
  check(SQLExecute(putPiece_.get()), putPiece_);
  SQLFreeStmt(putPiece_.get(), SQL_CLOSE);
  offset_ += pieceLength_;
}

void LargeObjectWriter::finish(std::span<std::byte>) {
  // The server reads the stored value from the large object, with parameter 1 holding the object's
  // number; the object is unlinked only after the row is stored.
  const StoreStatement store(connection_, target_, L"lo_get(CAST(? AS oid))");
  bindNumber(store.get(), 1, object_);
  store.ran(SQLExecute(store.get().get()));
  numberOf(connection_, L"SELECT lo_unlink(" + std::to_wstring(object_) + L")");
}

}  // namespace korvane::odbc
