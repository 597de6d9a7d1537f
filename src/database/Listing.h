// What a listing of a table's stored files asks of a backend, and what each
// row of it is: a third, read-only use of a database beside the write and
// read ports. A backend answers it with one query, in key order, bounded by
// the number of rows asked for.
#pragma once
#include "database/RecordKeys.h"
#include "database/SqlNames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// The rows of `table` whose `keyField` is above `after` (all rows when there
// is none), in the order of their keys, at most `maxRows` of them. Rows whose
// key is Null are not listed: no key reaches them.
struct StoredFilesQuery {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  std::optional<SqlKey> after;
  std::size_t maxRows;
};

// A listed row: its key, and the size of its field in bytes (0 for an empty
// one, -1 where the database cannot tell; nothing for a Null one).
struct StoredFile {
  SqlKey key;
  std::optional<std::int64_t> bytes;
};

using StoredFiles = std::vector<StoredFile>;

}  // namespace korvane
