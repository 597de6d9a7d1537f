#include "odbc/Postgres.h"

#include "database/SqlNames.h"
#include "odbc/Values.h"
#include "support/Assert.h"

#include "support/Failure.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::odbc {
namespace {

// The temporary table a write's pieces are staged in: in the session's own
// schema for temporary tables, which every unqualified name is looked up in
// first, under a name that no client's table name can spell (a '-' is no
// part of an identifier a client gives, SqlName), so that it never takes
// the place of the table written.
constexpr std::wstring_view Pieces = L"pg_temp.\"korvane-pieces\"";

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

// The field of the row with the key, in one row: its length, and the field
// itself when it is one slice at most (Null otherwise); no row when no row
// has the key.
std::wstring wholeIfOneSlice(wchar_t quote, const KeyedRow& row) {
  const std::wstring field = row.imageField.render(quote);
  return L"SELECT octet_length(" + field + L"), CASE WHEN octet_length(" + field + L") <= " +
         std::to_wstring(PieceSize) + L" THEN " + field + L" END FROM " + row.table.render(quote) + L" WHERE " +
         row.keyField.render(quote) + L" = ? LIMIT 1";
}

// The first column of the statement's first row as a number (nothing for
// Null, or no row).
std::optional<SQLBIGINT> numberOf(const Statement& statement) {
  const SQLRETURN fetched = SQLFetch(statement.get());
  if (fetched == SQL_NO_DATA) return std::nullopt;
  check(fetched, statement);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &value, 0, &indicator), statement);
  SQLFreeStmt(statement.get(), SQL_CLOSE);
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return value;
}

// Runs `sql`, whose parameters are the numbers given, for its one number.
std::optional<SQLBIGINT> queryNumber(const Connection& connection, const std::wstring& sql,
                                     std::initializer_list<SQLBIGINT> parameters) {
  const Statement query = connection.newStatement();
  std::vector<SQLBIGINT> values(parameters);
  for (SQLUSMALLINT i = 0; i < values.size(); ++i) {
    check(SQLBindParameter(query.get(), i + 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &values[i], 0,
                           nullptr),
          query);
  }
  check(SQLExecDirectW(query.get(), sqlText(sql), SQL_NTS), query);
  return numberOf(query);
}

// The columns that may name a large object (of type oid, or a domain over
// it such as the lo extension's lo) in the tables and materialized views of
// the database, each as SQL ("schema"."table" and "column"); nothing when
// one of them has rows the session cannot read (no SELECT on it, or row
// security that may hide some).
std::optional<std::vector<std::pair<std::wstring, std::wstring>>> largeObjectColumns(const Connection& connection) {
  const Statement query = connection.newStatement();
  check(SQLExecDirectW(query.get(),
                       sqlText(L"SELECT n.nspname, c.relname, a.attname, CAST(has_column_privilege(c.oid, a.attnum, "
                               L"'SELECT') AND NOT (c.relrowsecurity AND NOT me.rolsuper AND NOT me.rolbypassrls) "
                               L"AS integer) "
                               L"FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                               L"JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_type t ON t.oid = a.atttypid "
                               L"CROSS JOIN (SELECT rolsuper, rolbypassrls FROM pg_roles WHERE rolname = "
                               L"current_user) me "
                               L"WHERE c.relkind IN ('r', 'm') AND a.attnum > 0 AND NOT a.attisdropped "
                               L"AND 'oid'::regtype IN (t.oid, t.typbasetype) "
                               L"AND n.nspname !~ '^pg_' AND n.nspname <> 'information_schema'"),
                       SQL_NTS),
        query);
  std::vector<std::pair<std::wstring, std::wstring>> columns;
  for (SQLRETURN rc = SQLFetch(query.get()); rc != SQL_NO_DATA; rc = SQLFetch(query.get())) {
    check(rc, query);
    const auto name = [&](SQLUSMALLINT column) {
      return SqlName::fromCatalog(readText(query, column).value_or(L"")).render(L'"');
    };
    const std::wstring schema = name(1), table = name(2), column = name(3);
    SQLINTEGER readable = 0;
    SQLLEN indicator = 0;
    check(SQLGetData(query.get(), 4, SQL_C_SLONG, &readable, 0, &indicator), query);
    if (readable != 1) return std::nullopt;
    columns.emplace_back(schema + L"." + table, column);
  }
  return columns;
}

}  // namespace

void unlinkUnlessNamed(const Connection& connection, SQLBIGINT object) {
  const auto columns = largeObjectColumns(connection);
  if (!columns) return;
  std::wstring sql = L"WITH old(object) AS (VALUES (CAST(? AS oid))) SELECT lo_unlink(old.object) FROM old "
                     L"WHERE EXISTS (SELECT 1 FROM pg_largeobject_metadata m WHERE m.oid = old.object AND "
                     L"pg_has_role(m.lomowner, 'USAGE'))";
  for (const auto& [table, column] : *columns) {
    sql += L" AND NOT EXISTS (SELECT 1 FROM " + table + L" WHERE " + column + L" = old.object)";
  }
  queryNumber(connection, sql, {object});
}

PostgresField postgresField(const Statement& probe) {
  // The server describes a domain's column by the domain's base type: the
  // lo extension's lo arrives as oid (a driver that looks the column up in
  // the catalog first names it lo).
  const std::wstring name = columnAttribute(probe, SQL_DESC_LOCAL_TYPE_NAME);
  if (name == L"bytea") return PostgresField::Bytea;
  if (name == L"oid" || name == L"lo") return PostgresField::LargeObject;
  return PostgresField::Other;
}

void requireWritableServer(const Connection& connection) {
  const Statement query = connection.newStatement();
  check(SQLExecDirectW(query.get(),
                       sqlText(L"SELECT pg_is_in_recovery()::int, "
                               L"(current_setting('transaction_read_only') = 'on')::int"),
                       SQL_NTS),
        query);
  check(SQLFetch(query.get()), query);
  SQLINTEGER inRecovery = 0, readOnly = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(query.get(), 1, SQL_C_SLONG, &inRecovery, 0, &indicator), query);
  check(SQLGetData(query.get(), 2, SQL_C_SLONG, &readOnly, 0, &indicator), query);
  if (inRecovery) {
    throw Failure(FailureKind::DatabaseReadOnly,
                  L"The server is a read-only standby: it replays its primary's changes and takes no writes; "
                  L"nothing was written. Connect to the primary, or name every server of the cluster and ask for "
                  L"the one that takes writes: Servername=host1,host2;pqopt={port=port1,port2 "
                  L"target_session_attrs=read-write}");
  }
  if (readOnly) {
    throw Failure(FailureKind::DatabaseReadOnly,
                  L"The server's sessions are read-only (default_transaction_read_only is on for this user, "
                  L"database or server); nothing was written. Turn it off for Korvane's connections "
                  L"(ConnSettings=SET default_transaction_read_only TO off), or connect to a server that takes "
                  L"writes");
  }
}

void requireByteaRoom(std::int64_t bytes, const SqlName& table, const SqlName& field) {
  if (bytes <= MaxByteaBytes) return;
  throw Failure(FailureKind::BadArgument,
                L"The file is " + std::to_wstring(bytes) + L" bytes, more than a PostgreSQL bytea value holds (" +
                    std::to_wstring(MaxByteaBytes) + L" bytes: PostgreSQL stores no value, nor row, of 1 GiB or more). Field " +
                    field.text() + L" of table " + table.text() +
                    L" is a bytea; a large-object field (type oid, or the lo extension's lo) holds files up to "
                    L"4 TiB, and Korvane reads and writes it the same way; nothing was written");
}

void requireLargeObjectRoom(std::int64_t bytes, const SqlName& table, const SqlName& field) {
  if (bytes <= MaxLargeObjectBytes) return;
  throw Failure(FailureKind::BadArgument,
                L"The file is " + std::to_wstring(bytes) + L" bytes, more than a PostgreSQL large object holds (" +
                    std::to_wstring(MaxLargeObjectBytes) + L" bytes). Field " + field.text() + L" of table " +
                    table.text() + L" holds large objects; nothing was written");
}

LargeObjectField::LargeObjectField(const Connection& connection, wchar_t quote, const KeyedRow& row)
    : read_(connection.newStatement()) {
  {
    const Statement open = connection.newStatement();
    check(SQLPrepareW(open.get(),
                      sqlText(L"SELECT lo_open(" + row.imageField.render(quote) + L", " +
                              std::to_wstring(LargeObjectReadMode) + L") FROM " + row.table.render(quote) + L" WHERE " +
                              row.keyField.render(quote) + L" = ? LIMIT 1"),
                      SQL_NTS),
          open);
    SqlKey key = row.key;
    SQLLEN indicator = 0;
    bindKey(open, 1, key, indicator);
    check(SQLExecute(open.get()), open);
    const SQLRETURN fetched = SQLFetch(open.get());
    if (fetched == SQL_NO_DATA) return;
    check(fetched, open);
    SQLLEN descriptorIndicator = 0;
    check(SQLGetData(open.get(), 1, SQL_C_SLONG, &descriptor_, 0, &descriptorIndicator), open);
    if (descriptorIndicator == SQL_NULL_DATA) {
      stored_.state = StoredField::State::Null;
      return;
    }
  }
  stored_.state = StoredField::State::Value;
  // The object's end is its size; the descriptor then goes back to its start.
  stored_.bytes = queryNumber(connection, L"SELECT lo_lseek64(CAST(? AS integer), 0, 2)", {descriptor_}).value_or(0);
  queryNumber(connection, L"SELECT lo_lseek64(CAST(? AS integer), 0, 0)", {descriptor_});
  check(SQLPrepareW(read_.get(), sqlText(L"SELECT loread(?, ?)"), SQL_NTS), read_);
  check(SQLBindParameter(read_.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &descriptor_, 0, nullptr),
        read_);
  check(SQLBindParameter(read_.get(), 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &wanted_, 0, nullptr),
        read_);
}

std::optional<std::size_t> LargeObjectField::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(stored_.state == StoredField::State::Value);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    wanted_ = static_cast<SQLINTEGER>(buffer.size() - filled);
    SQLFreeStmt(read_.get(), SQL_CLOSE);
    check(SQLExecute(read_.get()), read_);
    check(SQLFetch(read_.get()), read_);
    std::size_t got = 0;
    while (filled < buffer.size()) {
      const auto count = readBytesInto(read_, 1, buffer.subspan(filled));
      if (!count) break;
      filled += *count;
      got += *count;
    }
    if (got == 0) break;  // the object's end
  }
  return filled;
}

LargeObjectWriter::LargeObjectWriter(const Connection& connection, RowTarget target)
    : connection_(connection), target_(std::move(target)), putPiece_(connection.newStatement()) {
  if (target_.row) {
    // The row is locked until the transaction ends, so the object it holds
    // is still the one unlinked at the finish.
    const Statement held = connection.newStatement();
    check(SQLPrepareW(held.get(),
                      sqlText(L"SELECT " + target_.imageField + L" FROM " + target_.table + L" WHERE " +
                              identityCondition(*target_.row) + L" FOR UPDATE"),
                      SQL_NTS),
          held);
    const BoundIdentity identity(held, 1, *target_.row);
    check(SQLExecute(held.get()), held);
    const SQLRETURN fetched = SQLFetch(held.get());
    if (fetched != SQL_NO_DATA) {
      check(fetched, held);
      SQLBIGINT old = 0;
      SQLLEN indicator = 0;
      check(SQLGetData(held.get(), 1, SQL_C_SBIGINT, &old, 0, &indicator), held);
      if (indicator != SQL_NULL_DATA) old_ = old;
    }
  }
  new_ = queryNumber(connection, L"SELECT lo_create(0)", {}).value_or(0);
  check(SQLPrepareW(putPiece_.get(), sqlText(L"SELECT lo_put(CAST(? AS oid), ?, ?)"), SQL_NTS), putPiece_);
  check(SQLBindParameter(putPiece_.get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &new_, 0, nullptr),
        putPiece_);
  check(SQLBindParameter(putPiece_.get(), 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &offset_, 0, nullptr),
        putPiece_);
}

void LargeObjectWriter::put(std::span<const std::byte> piece) {
  pieceLength_ = static_cast<SQLLEN>(piece.size());
  check(SQLBindParameter(putPiece_.get(), 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         std::max<SQLULEN>(piece.size(), 1), 0, const_cast<std::byte*>(piece.data()), pieceLength_,
                         &pieceLength_),
        putPiece_);
  SQLFreeStmt(putPiece_.get(), SQL_CLOSE);
  check(SQLExecute(putPiece_.get()), putPiece_);
  offset_ += static_cast<SQLBIGINT>(piece.size());
}

void LargeObjectWriter::finish(std::span<std::byte>) {
  StoreStatement store(connection_, target_, L"CAST(? AS oid)");
  SQLBIGINT object = new_;
  check(SQLBindParameter(store.get().get(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &object, 0, nullptr),
        store.get());
  store.run();
  if (old_ && *old_ != new_) unlinkUnlessNamed(connection_, *old_);
}

SlicedField::SlicedField(const Connection& connection, wchar_t quote, const KeyedRow& row,
                         const std::function<void()>& beginTransaction)
    : next_(connection.newStatement()) {
  // Most fields are one slice at most: the first statement hands such a
  // field out whole, and only its length otherwise. Both statements are
  // prepared, so that the server takes the key's type from the key field it
  // is compared with (psqlODBC casts a parameter of a statement run directly
  // to the type bound).
  const auto run = [&](const Statement& statement, const std::wstring& sql) {
    check(SQLPrepareW(statement.get(), sqlText(sql), SQL_NTS), statement);
    SqlKey key = row.key;
    SQLLEN indicator = 0;
    bindKey(statement, 1, key, indicator);
    check(SQLExecute(statement.get()), statement);
  };
  run(next_, wholeIfOneSlice(quote, row));
  if (!fetchedRow()) return;
  takeLength();
  if (stored_.bytes <= static_cast<std::int64_t>(PieceSize)) return;

  // A larger field comes from a cursor in a transaction, so that every
  // slice comes from one snapshot.
  SQLFreeStmt(next_.get(), SQL_CLOSE);
  SQLFreeStmt(next_.get(), SQL_RESET_PARAMS);
  stored_ = {};
  beginTransaction();
  run(connection.newStatement(), slicesCursor(quote, row));
  if (fetch()) takeLength();
}

bool SlicedField::fetchedRow() {
  const SQLRETURN fetched = SQLFetch(next_.get());
  if (fetched == SQL_NO_DATA) return false;
  check(fetched, next_);
  return true;
}

void SlicedField::takeLength() {
  SQLBIGINT length = 0;
  SQLLEN indicator = 0;
  check(SQLGetData(next_.get(), 1, SQL_C_SBIGINT, &length, 0, &indicator), next_);
  stored_.state = indicator == SQL_NULL_DATA ? StoredField::State::Null : StoredField::State::Value;
  stored_.bytes = indicator == SQL_NULL_DATA ? 0 : length;
  unread_ = stored_.bytes;
  sliceLeft_ = stored_.bytes > 0;
}

bool SlicedField::fetch() {
  SQLFreeStmt(next_.get(), SQL_CLOSE);
  check(SQLExecDirectW(next_.get(), sqlText(L"FETCH NEXT FROM korvane_field"), SQL_NTS), next_);
  return fetchedRow();
}

std::optional<std::size_t> SlicedField::read(std::span<std::byte> buffer) {
  KORVANE_ASSERT(stored_.state == StoredField::State::Value);
  std::size_t filled = 0;
  while (filled < buffer.size() && unread_ > 0) {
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
    unread_ -= static_cast<std::int64_t>(*count);
  }
  return filled;
}

StagedWriter::StagedWriter(const Connection& connection, RowTarget target, std::function<void()> beginTransaction)
    : connection_(connection), target_(std::move(target)), beginTransaction_(std::move(beginTransaction)) {}

void StagedWriter::put(std::span<const std::byte> piece) {
  if (putPiece_) return stage(piece);
  if (!firstPut_) {
    first_.assign(piece.begin(), piece.end());
    firstPut_ = true;
    return;
  }
  startStaging();
  stage(piece);
}

void StagedWriter::startStaging() {
  beginTransaction_();  // the staging table lives as long as the transaction
  // The pieces are stored as they come: no compression is tried on them.
  for (const std::wstring& sql :
       {L"CREATE TEMPORARY TABLE " + std::wstring(Pieces) + L" (number integer, piece bytea) ON COMMIT DROP",
        L"ALTER TABLE " + std::wstring(Pieces) + L" ALTER COLUMN piece SET STORAGE EXTERNAL"}) {
    const Statement statement = connection_.newStatement();
    check(SQLExecDirectW(statement.get(), sqlText(sql), SQL_NTS), statement);
  }
  putPiece_.emplace(connection_.newStatement());
  const Statement& putPiece = *putPiece_;
  check(SQLPrepareW(putPiece.get(), sqlText(L"INSERT INTO " + std::wstring(Pieces) + L" (number, piece) VALUES (?, ?)"),
                    SQL_NTS),
        putPiece);
  check(SQLBindParameter(putPiece.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number_, 0, nullptr),
        putPiece);
  stage(first_);
  first_ = {};
}

void StagedWriter::stage(std::span<const std::byte> piece) {
  const Statement& putPiece = *putPiece_;
  pieceLength_ = static_cast<SQLLEN>(piece.size());
  check(SQLBindParameter(putPiece.get(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         std::max<SQLULEN>(piece.size(), 1), 0, const_cast<std::byte*>(piece.data()), pieceLength_,
                         &pieceLength_),
        putPiece);
  check(SQLExecute(putPiece.get()), putPiece);
  ++number_;
}

void StagedWriter::finish(std::span<std::byte>) {
  if (!putPiece_) return;  // stored by storeKept
  // No piece at all makes an empty value, not Null.
  StoreStatement store(connection_, target_,
                             L"COALESCE((SELECT string_agg(staged.piece, ''::bytea ORDER BY staged.number) FROM " +
                                 std::wstring(Pieces) + L" staged), ''::bytea)",
                             0);
  store.run();
}

void StagedWriter::storeKept() {
  if (!putPiece_) storeWhole();
}

void StagedWriter::storeWhole() {
  if (first_.empty()) {
    StoreStatement store(connection_, target_, L"''::bytea", 0);
    return store.run();
  }
  StoreStatement store(connection_, target_, L"?");
  SQLLEN length = static_cast<SQLLEN>(first_.size());
  check(SQLBindParameter(store.get().get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                         std::max<SQLULEN>(first_.size(), 1), 0, first_.data(), length, &length),
        store.get());
  store.run();
}

}  // namespace korvane::odbc
