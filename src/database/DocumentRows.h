// The document store's questions about a table's rows beside the transfers
// (Documents.h): the row holding a name, and deletions. Each call is its
// own transaction. Names and keys are bound as values, never SQL text.
#pragma once
#include "database/Documents.h"
#include "database/RecordKeys.h"
#include "database/SqlNames.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The table a document store works on, and the document fields asked for.
struct DocumentTable {
  SqlName table;
  SqlName imageField;
  SqlName keyField;
  DocumentFields wanted;
};

// A row found by its name: its key and what it holds of its file.
struct NamedRow {
  SqlKey key;
  std::optional<std::int64_t> size;
  std::optional<std::wstring> sha256;
};

class DocumentRows {
 public:
  virtual ~DocumentRows() = default;
  // Which of the wanted fields the table has.
  virtual const DocumentFields& fields() const = 0;
  // The row with the highest key among those whose name field holds `name`
  // (compared exactly); none when no row does. Needs the name field.
  virtual std::optional<NamedRow> latestNamed(const std::wstring& name) = 0;
  // Deletes the rows whose key equals `key`: how many.
  virtual std::int64_t deleteKeyed(const SqlKey& key) = 0;
  // Deletes the rows whose name field holds `name`: how many.
  virtual std::int64_t deleteNamed(const std::wstring& name) = 0;
};

}  // namespace korvane
