// korvane verify: each row's bytes read again and compared with the SHA-256
// stored with them; one row, the rows holding a name, or every row.
#include "Commands.h"
#include "DocumentStore.h"
#include "Summaries.h"
#include "TargetNames.h"
#include "TextStream.h"

namespace korvane::cli {
namespace {

struct RowToVerify {
  Variant key;
  std::wstring keyText;
  std::wstring name;  // empty for a row without one
};

// The rows the command names, in key order.
std::vector<RowToVerify> rowsToVerify(const DocumentStore& store, const VerifyCommand& command) {
  std::vector<RowToVerify> rows;
  if (command.rows.key) {
    rows.push_back({command.rows.key->forWrite(), command.rows.key->spelling(), L""});
    return rows;
  }
  store.forEachDocument([&](const StoredDocument& document) {
    const std::wstring name = document.name.value_or(L"");
    if (command.rows.name && !(document.name && matchesNamePattern(name, *command.rows.name))) return true;
    // Every row is checked when no row is named, a Null field too: it has
    // nothing to compare, which is reported.
    rows.push_back({Variant::copyOf(*document.key.get()), document.keyText, name});
    return true;
  });
  if (rows.empty() && command.rows.name) {
    throw CommandError(MethodFailed, L"no row of " + command.table + L" holds a name matching " + *command.rows.name);
  }
  return rows;
}

}  // namespace

ExitCode runVerify(const VerifyCommand& command) {
  const DocumentStore store({command.connection, command.table, command.field, command.keyField, L""});
  const std::vector<RowToVerify> rows = rowsToVerify(store, command);
  std::size_t matching = 0, mismatching = 0, unchecked = 0;
  for (const RowToVerify& row : rows) {
    VARIANT_BOOL matches = VARIANT_FALSE;
    const HRESULT hr = store.object().VerifyFile(*row.key.get(), &matches);
    if (SUCCEEDED(hr) && matches != VARIANT_FALSE) {
      ++matching;
      continue;
    }
    const DocumentStore::Failure failure = store.failure(hr, row.name);
    const bool mismatch = failure.kind == kvChecksumMismatch;
    ++(mismatch ? mismatching : unchecked);
    // One line per row that does not match, for scripts: what, key, name;
    // the reason on standard error.
    standardOutput().write(std::wstring(mismatch ? L"mismatch" : L"unchecked") + L"\t" + row.keyText + L"\t" +
                           row.name + L"\n");
    standardError().write(L"korvane: " + row.keyText + (row.name.empty() ? L"" : L" (" + row.name + L")") + L": " +
                          failure.message + L"\n");
  }
  if (!command.quiet) {
    standardError().write(L"Verified " + counted(rows.size(), L"row", L"rows") + L": " + std::to_wstring(matching) +
                          L" match, " + std::to_wstring(mismatching) + L" differ from their SHA-256, " +
                          std::to_wstring(unchecked) + L" could not be checked\n");
  }
  return matching == rows.size() ? Success : MethodFailed;
}

}  // namespace korvane::cli
