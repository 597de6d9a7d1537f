#include "RecordKey.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "support/Bstr.h"

namespace korvane::cli {
namespace {

// The text inside apostrophes, each doubled apostrophe read as one.
std::optional<std::wstring> quotedText(std::wstring_view text) {
  if (text.size() < 2 || text.front() != L'\'' || text.back() != L'\'') return std::nullopt;
  std::wstring inside;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == L'\'') {
      if (i + 2 >= text.size() || text[i + 1] != L'\'') return std::nullopt;  // a lone apostrophe
      ++i;
    }
    inside += text[i];
  }
  return inside;
}

bool isWholeNumber(std::wstring_view text) {
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// Plain decimal notation only: no hexadecimal, infinity or NaN.
bool isDecimalNumber(std::wstring_view text) {
  for (const wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || c == L'-' || c == L'+' || c == L'.' || c == L'e' || c == L'E')) return false;
  }
  const std::wstring copy(text);
  wchar_t* end = nullptr;
  std::wcstod(copy.c_str(), &end);
  return !copy.empty() && *end == L'\0';
}

Variant textValue(std::wstring_view text) {
  Variant value;
  V_VT(value.get()) = VT_BSTR;
  V_BSTR(value.get()) = Bstr(text).detach();
  return value;
}

}  // namespace

std::optional<RecordKey> RecordKey::parse(std::wstring_view text) {
  RecordKey key;
  key.spelling_ = text;
  key.text_ = quotedText(text);
  if (key.text_ || isWholeNumber(text) || isDecimalNumber(text)) return key;
  return std::nullopt;
}

Variant RecordKey::number() const {
  Variant value;
  const wchar_t* const digits = spelling_.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long whole = std::wcstoll(digits, &end, 10);
  if (*end == L'\0' && errno == 0) {
    if (whole >= LONG_MIN && whole <= LONG_MAX) {
      V_VT(value.get()) = VT_I4;
      V_I4(value.get()) = static_cast<LONG>(whole);
    } else {
      V_VT(value.get()) = VT_I8;
      V_I8(value.get()) = whole;
    }
  } else {
    V_VT(value.get()) = VT_R8;
    V_R8(value.get()) = std::wcstod(digits, nullptr);
  }
  return value;
}

Variant RecordKey::forWrite() const { return text_ ? textValue(*text_) : number(); }

Variant RecordKey::forRead() const { return text_ ? textValue(spelling_) : number(); }

}  // namespace korvane::cli
