// korvane list: the rows of a table, each key with the size of its file, and
// for a table with document fields, or in --format tsv or jsonl, its name,
// time and checksum too.
#include <cstdint>
#include <map>

#include "Commands.h"
#include "DocumentStore.h"
#include "ListFormats.h"
#include "FailureAdvice.h"
#include "ListingPages.h"
#include "ServerObjects.h"
#include "Summaries.h"
#include "TextStream.h"
#include "TransferCalls.h"
#include "support/Bstr.h"

namespace korvane::cli {
namespace {

// What a listed row holds: its third column; a listing of two columns (a
// server of an earlier version) tells only Null apart from a file.
KorvaneListedKind listedKind(SAFEARRAY* rows, LONG columns, LONG row, const Variant& size) {
  if (columns < 3) return V_VT(size.get()) == VT_NULL ? kvListedNull : kvListedFile;
  return static_cast<KorvaneListedKind>(wholeNumber(listingElement(rows, 2, row), L"reading a row's kind"));
}

// The word after the size that says a row holds no file; none for a file
// and for Null, whose size says it.
const wchar_t* listedMark(KorvaneListedKind kind) {
  switch (kind) {
    case kvListedText: return L"text";
    case kvListedNumber: return L"number";
    case kvListedOther: return L"other";
    case kvListedMissingObject: return L"missing";
    default: return nullptr;
  }
}

// What list has seen, for its closing line.
class ListingCount {
 public:
  void add(KorvaneListedKind kind, std::int64_t size) {
    ++rows_;
    ++kinds_[kind];
    if (kind == kvListedFile && size > 0) bytes_ += static_cast<std::uint64_t>(size);
  }
  void withoutKey(std::int64_t rows) { withoutKey_ += rows; }

  // "5 rows, 20014 bytes stored", with what the rows hold when some are no
  // file, and the rows no key reaches.
  std::wstring summary() const {
    std::wstring line = counted(rows_, L"row", L"rows") + L", " + std::to_wstring(bytes_) + L" bytes stored";
    if (kind(kvListedFile) != rows_) {
      const struct {
        KorvaneListedKind kind;
        const wchar_t *one, *many;
      } parts[] = {{kvListedFile, L"file", L"files"},       {kvListedNull, L"Null", L"Null"},
                   {kvListedText, L"text", L"texts"},        {kvListedNumber, L"number", L"numbers"},
                   {kvListedOther, L"other value", L"other values"},
                   {kvListedMissingObject, L"missing large object", L"missing large objects"}};
      std::wstring held;
      for (const auto& part : parts) {
        if (kind(part.kind)) held += (held.empty() ? L"" : L", ") + counted(kind(part.kind), part.one, part.many);
      }
      line += L" (" + held + L")";
    }
    if (withoutKey_) {
      line += L"; not listed: " + counted(static_cast<std::uint64_t>(withoutKey_), L"row", L"rows") +
              L" whose key is Null, which no key reaches";
    }
    return line + L"\n";
  }

 private:
  std::uint64_t kind(KorvaneListedKind which) const {
    const auto found = kinds_.find(which);
    return found == kinds_.end() ? 0 : found->second;
  }

  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;  // the files'
  std::map<KorvaneListedKind, std::uint64_t> kinds_;
  std::int64_t withoutKey_ = 0;
};

// Whether the table's rows have document fields: a row among the first that
// holds a name, a time or a checksum. A server without the document store,
// or a store that cannot be opened (ADO's), has none.
bool holdsDocuments(const ListCommand& command) {
  try {
    const DocumentStore store({command.connection, command.table, command.field, command.keyField, L""});
    bool found = false;
    long looked = 0;
    store.forEachDocument([&](const StoredDocument& row) {
      found = row.name || row.modified || row.sha256;
      return !found && ++looked < listingPage;
    });
    return found;
  } catch (const CommandError&) {
    return false;
  }
}

ExitCode listDocuments(const ListCommand& command) {
  const DocumentStore store({command.connection, command.table, command.field, command.keyField, L""});
  if (command.format == ListFormat::Tsv) standardOutput().write(tsvHeader());
  ListingCount count;
  const std::int64_t withoutKey = store.forEachDocument([&](const StoredDocument& document) {
    const ListedDocument row{document.keyText, document.name, document.bytes, document.modified, document.sha256,
                             document.kind};
    count.add(row.kind, row.bytes.value_or(0));
    switch (command.format) {
      case ListFormat::Tsv: standardOutput().write(tsvLine(row)); break;
      case ListFormat::JsonLines: standardOutput().write(jsonLine(row)); break;
      case ListFormat::Text: standardOutput().write(textLine(row)); break;
    }
    return true;
  });
  count.withoutKey(withoutKey);
  if (!command.quiet) standardError().write(count.summary());
  return Success;
}

// The listing of a table without document fields, as list has always shown it.
ExitCode listStoredFiles(const ListCommand& command) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  const Bstr connection(command.connection), table(command.table), field(command.field),
      keyField(command.keyField);
  ListingCount count;
  const auto ask = [&](const VARIANT& after, VARIANT* page) {
    if (const HRESULT hr = transfer->ListStoredFiles(connection.get(), table.get(), field.get(), keyField.get(), after,
                                                     listingPage, page);
        FAILED(hr)) {
      const std::wstring reason = errorDescription(*transfer.get()).value_or(resultText(hr));
      const CommandSubject subject{command.connection, command.table, command.field, command.keyField, L""};
      throw CommandError(MethodFailed, withAdvice(reason, lastError(*transfer.get()).kind, subject));
    }
  };
  forEachPage(L"ListStoredFiles", ask, [&](const ListingPage& page) {
    std::wstring lines;
    for (LONG row = 0; row < page.count; ++row) {
      const Variant key = listingElement(page.rows, 0, row), size = listingElement(page.rows, 1, row);
      const KorvaneListedKind kind = listedKind(page.rows, page.columns, row, size);
      if (kind == kvListedRowsWithoutKey) {
        count.withoutKey(wholeNumber(size, L"reading a count"));
        continue;
      }
      const std::int64_t bytes = V_VT(size.get()) == VT_NULL ? 0 : wholeNumber(size, L"reading a size");
      count.add(kind, bytes);
      lines += spelledKey(*key.get()).value_or(L"?") + L"\t" +
               (V_VT(size.get()) == VT_NULL ? L"Null" : std::to_wstring(bytes));
      if (const wchar_t* mark = listedMark(kind)) lines += std::wstring(L"\t") + mark;
      lines += L"\n";
    }
    standardOutput().write(lines);
    return true;
  });
  if (!command.quiet) standardError().write(count.summary());
  return Success;
}

}  // namespace

ExitCode runList(const ListCommand& command) {
  if (command.format != ListFormat::Text || holdsDocuments(command)) return listDocuments(command);
  return listStoredFiles(command);
}

}  // namespace korvane::cli
