/*
 * Reads a server's listing as two-dimensional VARIANT arrays indexed (column, row) and turns any
 * failing call on them into a CommandError through require. forEachPage asks for pages one after
 * another, each starting after the first-column key of the previous page's last row. It stops when
 * visit answers false or a page comes back shorter than listingPage.
 */
#include "ListingPages.h"

#include <string>

#include "support/Variant.h"

#include "CommandError.h"
#include "ServerObjects.h"

namespace korvane::cli {

void require(HRESULT hr, const wchar_t* what) {
  if (FAILED(hr)) throw CommandError(MethodFailed, std::wstring(what) + L" failed: " + resultText(hr));
}

Variant listingElement(SAFEARRAY* rows, LONG column, LONG row) {
  LONG at[2] = {column, row};  // in the order of the array's dimensions
  Variant value;
  require(SafeArrayGetElement(rows, at, value.put()), L"reading the listing");
  return value;
}

std::int64_t wholeNumber(const Variant& value, const wchar_t* what) {
  Variant whole;
  // The value is converted to VT_I8, so numeric forms become 64-bit; one that cannot convert ends
  // the command with `what` in the message.
  require(VariantChangeType(whole.get(), const_cast<VARIANT*>(value.get()), 0, VT_I8), what);
  return V_I8(whole.get());
}

void forEachPage(const wchar_t* method, const std::function<void(const VARIANT& after, VARIANT* page)>& ask,
                 const std::function<bool(const ListingPage& page)>& visit) {
  Variant after = Variant::missing();
  for (;;) {
    Variant answer;
    ask(*after.get(), answer.put());
    // Anything other than a two-dimensional array of VARIANTs ends the command, naming its variant
    // type.
    if (V_VT(answer.get()) != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(V_ARRAY(answer.get())) != 2) {
      throw CommandError(MethodFailed, std::wstring(method) + L" answered no listing (variant type " +
                                           std::to_wstring(V_VT(answer.get())) + L")");
    }
    SAFEARRAY* rows = V_ARRAY(answer.get());
    LONG lastColumn = -1, last = -1;
    require(SafeArrayGetUBound(rows, 1, &lastColumn), L"reading the listing");
    require(SafeArrayGetUBound(rows, 2, &last), L"reading the listing");
    // A page shorter than listingPage is the last; 1000 rows asks again, 999 stops. An empty page
    // is still visited once, with a count of 0, before stopping.
    if (!visit({rows, lastColumn + 1, last + 1}) || last + 1 < listingPage) return;
    // The next page starts after the key in column 0 of this page's last row.
    after = Variant::copyOf(*listingElement(rows, 0, last).get());
  }
}

}  // namespace korvane::cli
