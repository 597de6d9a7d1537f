#include "ListingPages.h"

#include <string>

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
  require(VariantChangeType(whole.get(), const_cast<VARIANT*>(value.get()), 0, VT_I8), what);
  return V_I8(whole.get());
}

}  // namespace korvane::cli
