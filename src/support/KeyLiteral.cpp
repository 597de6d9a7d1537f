/*
 * Parses and spells record keys. parseKeyLiteral tries the number form first and falls back to the
 * quoted text form, and spellKeyLiteral writes a key back in the same notation. A number without a
 * point or exponent is read as signed 64-bit, then as unsigned 64-bit through wholeKey, and
 * otherwise as a finite double. wholeKey gives each whole number exactly one alternative,
 * whichever path produced it.
 */
#include "support/KeyLiteral.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <limits>

namespace korvane {
namespace {

bool isAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Sign, digits, an optional fraction and exponent, in ASCII digits only
// (others would read as a number they do not show).
bool isDecimalNumber(std::wstring_view text) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    return i - start;
  };
  // count adds the digits before and after the point, so "5." and ".5" pass while ".", "+" and "-"
  // alone do not.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == L'.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a space or a second point, rejects the whole spelling.
  return i == text.size();
}

std::optional<KeyLiteral> number(std::wstring_view text) {
  if (!isDecimalNumber(text)) return std::nullopt;
  const std::wstring digits(text);
  // Only spellings without a point or exponent are tried as whole numbers; "1e3" goes straight to
  // wcstod and becomes a real.
  if (digits.find_first_of(L".eE") == std::wstring::npos) {
    // errno is cleared because wcstoll only sets it on overflow; no end pointer is needed since
    // the text is already known to be all number.
    errno = 0;
    const long long whole = std::wcstoll(digits.c_str(), nullptr, 10);
    if (errno == 0) return KeyLiteral{static_cast<std::int64_t>(whole)};
    // A positive number past the signed range, such as 9223372036854775808, is tried as unsigned;
    // a negative one cannot fit there and falls through to a real.
    if (digits.front() != L'-') {
      errno = 0;
      const unsigned long long above = std::wcstoull(digits.c_str(), nullptr, 10);
      if (errno == 0) return wholeKey(above);
    }
  }
  // Reached for fractions, exponents and wholes beyond 2^64 - 1: "18446744073709551616" becomes a
  // real. An exponent that overflows to infinity is refused.
  const double real = std::wcstod(digits.c_str(), nullptr);
  if (!std::isfinite(real)) return std::nullopt;
  return KeyLiteral{real};
}

std::optional<KeyLiteral> quotedText(std::wstring_view text) {
  // "''" passes this check and gives the empty text; a lone "'" fails it.
  if (text.size() < 2 || text.front() != L'\'' || text.back() != L'\'') return std::nullopt;
  std::wstring inside;
  const std::wstring_view inner = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    // Each apostrophe inside must be doubled, and the pair adds a single one: 'O''Brien' reads as
    // O'Brien.
    if (inner[i] == L'\'') {
      if (i + 1 >= inner.size() || inner[i + 1] != L'\'') return std::nullopt;  // a lone apostrophe
      ++i;
    }
    inside += inner[i];
  }
  return KeyLiteral{std::move(inside)};
}

}  // namespace

std::optional<KeyLiteral> parseKeyLiteral(std::wstring_view spelling) {
  if (auto value = number(spelling)) return value;
  return quotedText(spelling);
}

KeyLiteral wholeKey(std::uint64_t number) {
  // Values up to 2^63 - 1 stay signed; only 2^63 and above take the unsigned alternative.
  if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(number);
  }
  return number;
}

std::wstring spellKeyLiteral(const KeyLiteral& key) {
  if (const auto* whole = std::get_if<std::int64_t>(&key)) return std::to_wstring(*whole);
  if (const auto* above = std::get_if<std::uint64_t>(&key)) return std::to_wstring(*above);
  if (const auto* real = std::get_if<double>(&key)) {
    char digits[32];
    // to_chars without a format writes the shortest form that reads back exactly, independent of
    // the locale.
    const auto end = std::to_chars(digits, digits + sizeof digits, *real).ptr;
    return std::wstring(digits, end);
  }
  std::wstring literal = L"'";
  for (const wchar_t c : std::get<std::wstring>(key)) {
    // Each apostrophe is written twice, the inverse of quotedText's reading.
    if (c == L'\'') literal += c;
    literal += c;
  }
  return literal + L'\'';
}

}  // namespace korvane
