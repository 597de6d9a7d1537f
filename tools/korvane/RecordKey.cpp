#include "RecordKey.h"

#include <cerrno>
#include <climits>
#include <cwchar>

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

}  // namespace

std::optional<RecordKey> RecordKey::parse(std::wstring_view text) {
  RecordKey key;
  key.spelling_ = text;
  key.text_ = quotedText(text);
  if (key.text_ || isWholeNumber(text) || isDecimalNumber(text)) return key;
  return std::nullopt;
}

Variant RecordKey::number() const {
  const wchar_t* const digits = spelling_.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long whole = std::wcstoll(digits, &end, 10);
  if (*end != L'\0' || errno != 0) return Variant::real(std::wcstod(digits, nullptr));
  if (whole >= LONG_MIN && whole <= LONG_MAX) return Variant::integer(static_cast<long>(whole));
  Variant value;
  V_VT(value.get()) = VT_I8;
  V_I8(value.get()) = whole;
  return value;
}

Variant RecordKey::forWrite() const { return text_ ? Variant::text(*text_) : number(); }

Variant RecordKey::forRead() const { return text_ ? Variant::text(spelling_) : number(); }

}  // namespace korvane::cli
