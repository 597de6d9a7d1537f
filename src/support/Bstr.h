// Owner of one BSTR. A null BSTR is the empty string, as automation defines it.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string_view>

#include "support/Unique.h"

namespace korvane {

class Bstr : public Unique<BSTR, &SysFreeString> {
 public:
  Bstr() = default;
  // A copy of the text; the empty text is a null BSTR. Throws std::bad_alloc.
  explicit Bstr(std::wstring_view text);

  // Takes over a BSTR the caller owns.
  static Bstr adopt(BSTR s) {
    Bstr owner;
    *owner.put() = s;
    return owner;
  }

  UINT length() const { return SysStringLen(get()); }
  std::wstring_view view() const { return view(get()); }

  // The text of a BSTR the library does not own (a null BSTR reads as empty).
  static std::wstring_view view(BSTR s) { return {s ? s : L"", SysStringLen(s)}; }
};

}  // namespace korvane
