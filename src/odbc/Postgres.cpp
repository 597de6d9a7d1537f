#include "odbc/Postgres.h"

#include "odbc/Values.h"
#include "support/Assert.h"

#include <algorithm>
#include <string>

namespace korvane::odbc {
namespace {

// The cursor of a read: one row per slice of the field, each with the
// field's length (the only row, with no slice, of a Null or empty field).
// A compressed value (stored smaller than it is) is decompressed once into
// a value of the query's own, which the slices are then taken from.
std::wstring slicesCursor(wchar_t quote, const KeyedRow& row) {
  const std::wstring field = row.imageField.render(quote);
  const std::wstring slice = std::to_wstring(PieceSize);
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
    const Statement declare = connection.newStatement();
    check(SQLPrepareW(declare.get(), sqlText(slicesCursor(quote, row)), SQL_NTS), declare);
    SqlKey key = row.key;
    SQLLEN indicator = 0;
    bindKey(declare, 1, key, indicator);
    check(SQLExecute(declare.get()), declare);
  }
  check(SQLPrepareW(next_.get(), sqlText(L"FETCH NEXT FROM korvane_field"), SQL_NTS), next_);
  if (!fetch()) return;
  SQLBIGINT length = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(next_.get(), 1, SQL_C_SBIGINT, &length, 0, &indicator), next_);
  stored_.state = indicator == SQL_NULL_DATA ? StoredField::State::Null : StoredField::State::Value;
  stored_.bytes = indicator == SQL_NULL_DATA ? 0 : length;
  sliceLeft_ = stored_.bytes > 0;
}

bool SlicedField::fetch() {
  SQLFreeStmt(next_.get(), SQL_CLOSE);
  check(SQLExecute(next_.get()), next_);
  const SQLRETURN rc = SQLFetch(next_.get());
  if (rc == SQL_NO_DATA) return false;
  check(rc, next_);
  return true;
}

std::optional<std::size_t> SlicedField::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(stored_.state == StoredField::State::Value);
  std::size_t filled = 0;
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

StagedWriter::StagedWriter(const Connection& connection, RowTarget target)
    : connection_(connection), target_(std::move(target)), putPiece_(connection.newStatement()) {
  // The pieces are stored as they come: no compression is tried on them.
  for (const wchar_t* sql : {L"CREATE TEMPORARY TABLE korvane_pieces (number integer, piece bytea) ON COMMIT DROP",
                             L"ALTER TABLE korvane_pieces ALTER COLUMN piece SET STORAGE EXTERNAL"}) {
    const Statement statement = connection.newStatement();
    check(SQLExecDirectW(statement.get(), sqlText(sql), SQL_NTS), statement);
  }
  check(SQLPrepareW(putPiece_.get(), sqlText(L"INSERT INTO korvane_pieces (number, piece) VALUES (?, ?)"), SQL_NTS),
        putPiece_);
  check(SQLBindParameter(putPiece_.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number_, 0, nullptr),
        putPiece_);
}

void StagedWriter::put(std::span<const std::byte> piece) {
  pieceLength_ = static_cast<SQLLEN>(piece.size());
  check(SQLBindParameter(putPiece_.get(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         std::max<SQLULEN>(piece.size(), 1), 0, const_cast<std::byte*>(piece.data()), pieceLength_,
                         &pieceLength_),
        putPiece_);
  check(SQLExecute(putPiece_.get()), putPiece_);
  ++number_;
}

void StagedWriter::finish(std::span<std::byte>) {
  // No piece at all makes an empty value, not Null.
  const StoreStatement store(connection_, target_,
                             L"COALESCE((SELECT string_agg(piece, ''::bytea ORDER BY number) FROM korvane_pieces), "
                             L"''::bytea)",
                             0);
  store.ran(SQLExecute(store.get().get()));
}

}  // namespace korvane::odbc
