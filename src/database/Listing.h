// What a listing of a table's stored files asks of a backend, and what each
// row of it is: a third, read-only use of a database beside the write and
// read ports. A listing reads no field: each row's size and kind come from
// the database's own answers about the value (its length, its type), so a
// listing costs the same for a file of any size.
//
// A page is the rows whose keys come after a key, in key order, at most the
// number asked for, except that a page never ends inside a run of equal
// keys: the run is listed whole, so that the next page, which starts after
// the page's last key, neither skips nor repeats a row of it. The page's end
// is found by the database where it can (the page's last key is the one the
// database puts at that place, compared as the database compares keys), so
// that keys the database takes as equal (texts that differ only in case, in
// a collation that ignores it) fall on one page.
#pragma once
#include "database/Documents.h"
#include "database/RecordKeys.h"
#include "database/SqlNames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The rows of `table` whose `keyField` comes after `after` (all rows when
// there is none), in the order of their keys: `maxRows` of them, or more to
// finish the run of equal keys the page would end in.
struct StoredFilesQuery {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  // A key as a listing gives it: a text is the text itself (see afterKeyFor).
  std::optional<SqlKey> after;
  std::size_t maxRows;
  // The document fields listed beside each row (those the table has).
  DocumentFields documents = {};
};

// What a listed row's field holds.
enum class StoredKind {
  File,           // bytes: a file a read brings back
  Null,           // Null: no file
  Text,           // text, not a file
  Number,         // a number, not a file
  Other,          // a value of another type (a date, a boolean, ...), not a file
  MissingObject,  // the number of a PostgreSQL large object that does not exist
};

// A listed row: its key, what its field holds and the size of that in
// bytes: a file's or a text's bytes as the database stores them, a number's
// or another value's as the database writes it as text (its digits); -1
// where the database cannot tell, or the large object is missing; nothing
// for Null.
// The document fields of a listed row, each none where the row holds Null
// or the table has no such field.
struct ListedDocument {
  std::optional<std::wstring> name;
  std::optional<std::int64_t> size;
  std::optional<std::wstring> modified;
  std::optional<std::wstring> sha256;
};

struct StoredFile {
  SqlKey key;
  StoredKind kind;
  std::optional<std::int64_t> bytes;
  ListedDocument document = {};
};

using StoredFiles = std::vector<StoredFile>;

struct StoredFilesPage {
  StoredFiles files;
  // How many rows no key reaches (their key is Null, or in SQLite bytes):
  // counted for the first page only, the one without `after`.
  std::int64_t rowsWithoutKey = 0;
};

// `after` as it is compared with a key field that holds numbers
// (`numericKeyField`) or not: in a field of numbers, a text that reads as a
// number (the digits of a whole number a listing gives as a text, or a
// number a client spelled) is that number; anywhere else a text is the text
// itself.
SqlKey afterKeyFor(const SqlKey& after, bool numericKeyField);

// What SQLite's typeof() names: blob, text, integer, real or null.
StoredKind kindOfSqliteValue(std::wstring_view typeName);

// The SQL of a page, for databases that take SQL: `key` and `table` as SQL,
// `keyed` the condition that a row's key is one a client can give (not
// Null). Parameters: the after key, where there is one, first in the
// condition of the rows and then in that of the page's last key.
struct PageSql {
  std::wstring table;
  std::wstring key;
  std::wstring keyed;
  bool after;

  // The keys of the page's rows and those after them, in order: the page's
  // last key is the maxRows-th of them.
  std::wstring keysInOrder() const;
  // The page's last key, for databases that take LIMIT: a subquery that
  // finds it, in an expression that gives each row's own key where fewer
  // than maxRows rows are left (the page then goes to the end).
  std::wstring lastKeyOfPage(std::size_t maxRows) const;
  // `columns` of the page's rows, in key order: those after the after key
  // up to and including `lastKey` (lastKeyOfPage, or a parameter marker;
  // none: to the end).
  std::wstring rows(const std::wstring& columns, const std::optional<std::wstring>& lastKey) const;
  // How many rows no key reaches: those where `keyed` does not hold.
  std::wstring rowsWithoutKey() const;

 private:
  std::wstring keyedRowsAfter() const;
};

}  // namespace korvane
