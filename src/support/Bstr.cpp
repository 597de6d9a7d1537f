/*
 * Copies non-empty text into a new BSTR; empty text stays a null BSTR.
 */
#include "support/Bstr.h"

#include <new>

namespace korvane {

Bstr::Bstr(std::wstring_view text) {
  if (text.empty()) return;
  *put() = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!get()) throw std::bad_alloc();
}

}  // namespace korvane
