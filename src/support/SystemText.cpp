/*
 * Turns codes and GUIDs into text through FormatMessageW, swprintf and StringFromGUID2.
 */
#include "support/SystemText.h"

#include <objbase.h>

#include <cwchar>

#include "support/Text.h"
#include "support/Unique.h"

namespace korvane {

namespace {

// A buffer that FormatMessage allocated, freed with LocalFree.
using LocalText = Unique<wchar_t*, &LocalFree>;

}  // namespace

std::wstring systemMessage(DWORD code) {
  LocalText text;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  // A failed FormatMessageW leaves text null, which gives an empty message.
  const std::wstring_view message(text.get() ? text.get() : L"", text.get() ? length : 0);
  return std::wstring(trimmedEnd(message, whiteSpace));
}

std::wstring hexCode(HRESULT hr) {
  wchar_t text[16];
  // Printed as unsigned, so a failure code shows as eight hexadecimal digits and not as a negative
  // number.
  std::swprintf(text, sizeof text / sizeof *text, L"0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::wstring guidText(const GUID& guid) {
  wchar_t text[40];
  // 40 characters hold the 38 of the braced form plus its terminating zero.
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace korvane
