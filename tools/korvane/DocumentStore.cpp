#include "DocumentStore.h"

#include "CommandError.h"
#include "ListingPages.h"
#include "ServerObjects.h"
#include "TransferCalls.h"
#include "support/Bstr.h"

namespace korvane::cli {
namespace {

std::optional<std::wstring> textOrNothing(const Variant& value) {
  if (V_VT(value.get()) != VT_BSTR) return std::nullopt;
  return std::wstring(Bstr::view(V_BSTR(value.get())));
}

std::optional<std::int64_t> numberOrNothing(const Variant& value, const wchar_t* what) {
  if (V_VT(value.get()) == VT_NULL || V_VT(value.get()) == VT_EMPTY) return std::nullopt;
  return wholeNumber(value, what);
}

// The listing's columns.
enum Column : LONG { KeyColumn, NameColumn, SizeColumn, TimeColumn, HashColumn, KindColumn, Columns };

}  // namespace

DocumentStore::DocumentStore(CommandSubject subject) : subject_(std::move(subject)) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  if (FAILED(transfer.query(object_))) {
    throw CommandError(ServerUnavailable,
                       L"the registered Korvane.dll has no document store (ICInOutFileDB4), which names, folders, "
                       L"--update, delete and verify need: install Korvane 1.1.0 or later (korvane --version says "
                       L"which one is registered)");
  }
  const Bstr connection(subject_.connection), table(subject_.table), field(subject_.field),
      keyField(subject_.keyField);
  if (const HRESULT hr = object_->OpenStore(connection.get(), table.get(), field.get(), keyField.get()); FAILED(hr)) {
    fail(hr, L"");
  }
  // Ctrl+C or a failure in the middle of a file leaves its row and its
  // target as they were.
  if (const HRESULT hr = object_->put_AllOrNothing(VARIANT_TRUE); FAILED(hr)) fail(hr, L"");
}

DocumentStore::~DocumentStore() { object_->CloseStore(); }

DocumentStore::Failure DocumentStore::failure(HRESULT hr, const std::wstring& file) const {
  const LastError last = lastError(*object_.get());
  std::wstring reason = last.reason;
  if (FAILED(hr)) reason = errorDescription(*object_.get()).value_or(reason.empty() ? resultText(hr) : reason);
  CommandSubject about = subject_;
  about.file = file;
  return {withAdvice(reason, last.kind, about), last.kind};
}

void DocumentStore::fail(HRESULT hr, const std::wstring& file) const {
  throw CommandError(MethodFailed, failure(hr, file).message);
}

std::int64_t DocumentStore::forEachDocument(const std::function<bool(const StoredDocument&)>& visit) const {
  Variant after = Variant::missing();
  std::int64_t withoutKey = 0;
  for (;;) {
    Variant page;
    if (const HRESULT hr = object_->ListFiles(*after.get(), listingPage, page.put()); FAILED(hr)) fail(hr, L"");
    if (V_VT(page.get()) != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(V_ARRAY(page.get())) != 2) {
      throw CommandError(MethodFailed, L"ListFiles answered no listing (variant type " +
                                           std::to_wstring(V_VT(page.get())) + L")");
    }
    SAFEARRAY* rows = V_ARRAY(page.get());
    LONG lastColumn = -1, last = -1;
    require(SafeArrayGetUBound(rows, 1, &lastColumn), L"reading the listing");
    require(SafeArrayGetUBound(rows, 2, &last), L"reading the listing");
    if (last >= 0 && lastColumn + 1 < Columns) {
      throw CommandError(MethodFailed, L"ListFiles answered " + std::to_wstring(lastColumn + 1) + L" columns, not " +
                                           std::to_wstring(Columns));
    }
    for (LONG row = 0; row <= last; ++row) {
      const auto kind = static_cast<KorvaneListedKind>(
          wholeNumber(listingElement(rows, KindColumn, row), L"reading a row's kind"));
      if (kind == kvListedRowsWithoutKey) {
        withoutKey += wholeNumber(listingElement(rows, SizeColumn, row), L"reading a count");
        continue;
      }
      StoredDocument document{listingElement(rows, KeyColumn, row), L"", {}, {}, {}, {}, kind};
      document.keyText = spelledKey(*document.key.get()).value_or(L"?");
      document.name = textOrNothing(listingElement(rows, NameColumn, row));
      document.bytes = numberOrNothing(listingElement(rows, SizeColumn, row), L"reading a size");
      document.modified = textOrNothing(listingElement(rows, TimeColumn, row));
      document.sha256 = textOrNothing(listingElement(rows, HashColumn, row));
      if (!visit(document)) return withoutKey;
    }
    // A full page may end a run of equal keys; the next starts after its
    // last key, which is a row's.
    if (last + 1 < listingPage) break;
    after = Variant::copyOf(*listingElement(rows, KeyColumn, last).get());
  }
  return withoutKey;
}

}  // namespace korvane::cli
