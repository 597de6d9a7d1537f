/*
 * Holds one open store for the whole command. The constructor creates the transfer object, queries
 * it for the document-store interface, opens the store with the subject's connection, table, field
 * and key field, and turns AllOrNothing on. The destructor closes the store. failure and fail turn
 * a call's result, together with the object's LastError, into a message with advice.
 * forEachDocument pages through ListFiles and turns each row into a StoredDocument for the
 * caller's visitor.
 */
#include "DocumentStore.h"

#include "CommandError.h"
#include "ListingPages.h"
#include "ServerObjects.h"
#include "TransferCalls.h"
#include "support/Bstr.h"

namespace korvane::cli {
namespace {

// Any value that is not text, Null included, reads as nothing.
std::optional<std::wstring> textOrNothing(const Variant& value) {
  if (V_VT(value.get()) != VT_BSTR) return std::nullopt;
  return std::wstring(Bstr::view(V_BSTR(value.get())));
}

// Null and Empty read as nothing. Any other type goes through wholeNumber, which receives `what`
// for its message.
std::optional<std::int64_t> numberOrNothing(const Variant& value, const wchar_t* what) {
  if (V_VT(value.get()) == VT_NULL || V_VT(value.get()) == VT_EMPTY) return std::nullopt;
  return wholeNumber(value, what);
}

// The listing's columns.
enum Column : LONG { KeyColumn, NameColumn, SizeColumn, TimeColumn, HashColumn, KindColumn, Columns };

}  // namespace

DocumentStore::DocumentStore(CommandSubject subject) : subject_(std::move(subject)) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  // If the query fails, the registered component lacks the document-store interface. This is
  // reported as ServerUnavailable before any store is opened.
  if (FAILED(transfer.query(object_))) {
    throw CommandError(ServerUnavailable,
                       L"the registered Korvane.dll has no document store (ICInOutFileDB4), which names, folders, "
                       L"--update, delete and verify need: install Korvane 1.1.0 or later (korvane --version says "
                       L"which one is registered)");
  }
  const Bstr connection(subject_.connection), table(subject_.table), field(subject_.field),
      keyField(subject_.keyField);
  // fail throws out of the constructor, so the destructor does not run and CloseStore is not
  // called for a store that did not open.
  if (const HRESULT hr = object_->OpenStore(connection.get(), table.get(), field.get(), keyField.get()); FAILED(hr)) {
    fail(hr, L"");
  }
  // Ctrl+C or a failure in the middle of a file leaves its row and its
  // target as they were.
  if (const HRESULT hr = object_->put_AllOrNothing(VARIANT_TRUE); FAILED(hr)) fail(hr, L"");
}

// CloseStore's result is ignored because this destructor cannot report it.
DocumentStore::~DocumentStore() { object_->CloseStore(); }

DocumentStore::Failure DocumentStore::failure(HRESULT hr, const std::wstring& file) const {
  const LastError last = lastError(*object_.get());
  std::wstring reason = last.reason;
  // How the reason is chosen: for a failed hr, the object's error description wins, then the
  // LastError reason, then the text of hr. For S_OK, meaning a call that answered false, the
  // LastError reason stands alone. The kind always comes from LastError.
  if (FAILED(hr)) reason = errorDescription(*object_.get()).value_or(reason.empty() ? resultText(hr) : reason);
  CommandSubject about = subject_;
  // The file is set on a copy of the subject, so the advice can name the path or stored name
  // without changing subject_.
  about.file = file;
  return {withAdvice(reason, last.kind, about), last.kind};
}

void DocumentStore::fail(HRESULT hr, const std::wstring& file) const {
  throw CommandError(MethodFailed, failure(hr, file).message);
}

std::int64_t DocumentStore::forEachDocument(const std::function<bool(const StoredDocument&)>& visit) const {
  std::int64_t withoutKey = 0;
  const auto ask = [&](const VARIANT& after, VARIANT* page) {
    if (const HRESULT hr = object_->ListFiles(after, listingPage, page); FAILED(hr)) fail(hr, L"");
  };
  forEachPage(L"ListFiles", ask, [&](const ListingPage& page) {
    // The column count is checked only on pages that have rows. A page with fewer columns than
    // Columns would make the reads below index past its columns.
    if (page.count > 0 && page.columns < Columns) {
      throw CommandError(MethodFailed, L"ListFiles answered " + std::to_wstring(page.columns) + L" columns, not " +
                                           std::to_wstring(Columns));
    }
    for (LONG row = 0; row < page.count; ++row) {
      const auto kind = static_cast<KorvaneListedKind>(
          wholeNumber(listingElement(page.rows, KindColumn, row), L"reading a row's kind"));
      // A row of this kind is not a document. Its size column carries how many rows had a Null
      // key, and these counts are summed across pages.
      if (kind == kvListedRowsWithoutKey) {
        withoutKey += wholeNumber(listingElement(page.rows, SizeColumn, row), L"reading a count");
        continue;
      }
      StoredDocument document{listingElement(page.rows, KeyColumn, row), L"", {}, {}, {}, {}, kind};
      // A key that spelledKey cannot spell is shown as "?".
      document.keyText = spelledKey(*document.key.get()).value_or(L"?");
      document.name = textOrNothing(listingElement(page.rows, NameColumn, row));
      document.bytes = numberOrNothing(listingElement(page.rows, SizeColumn, row), L"reading a size");
      document.modified = textOrNothing(listingElement(page.rows, TimeColumn, row));
      document.sha256 = textOrNothing(listingElement(page.rows, HashColumn, row));
      // When visit answers false, this page stops and the false is passed back to forEachPage.
      if (!visit(document)) return false;
    }
    return true;
  });
  // The count covers only the pages read before visit stopped.
  return withoutKey;
}

}  // namespace korvane::cli
