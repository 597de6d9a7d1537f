/*
 * Turns user text into SQL pieces. SqlName::parse splits a dotted name into plain or enclosed
 * parts, render writes them back with a driver's quote, and fromCatalog wraps a database-reported
 * name as one enclosed part. parseSqlKey turns a VARIANT ID into a SqlKey holding a whole number,
 * a real or a text, and sqlLiteral writes such a key back as SQL.
 */
#include "transfer/SqlNames.h"

#include "support/AnsiText.h"
#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/Variant.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cwctype>
#include <optional>

namespace korvane {
namespace {

// Accepts letters and digits as iswalnum classifies them in the current C locale, plus _ and $;
// empty text fails.
bool isIdentifier(std::wstring_view text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (!std::iswalnum(c) && c != L'_' && c != L'$') return false;
  }
  return true;
}

// What an unquoted name may begin with: a digit would make it a number
// ("1"), a '$' a parameter marker ("$1").
bool beginsIdentifier(std::wstring_view text) {
  return !text.empty() && (std::iswalpha(text.front()) || text.front() == L'_');
}

bool isAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A result of 0 means the text does not open an enclosed part.
wchar_t closingMark(wchar_t opening) {
  switch (opening) {
    case L'[': return L']';
    case L'"': return L'"';
    case L'`': return L'`';
    default: return 0;
  }
}

// Only spaces and tabs are trimmed; all-blank text gives an empty view.
std::wstring_view trimmed(std::wstring_view text) {
  const auto first = text.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// A plain decimal number: sign, digits, an optional fraction and exponent,
// in ASCII digits only (others would read as a number they do not show).
bool looksNumeric(std::wstring_view text) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    return i - start;
  };
  // Examples: "-1.5e3", ".5" and "5." pass; ".", "1e" and "1e+" fail.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == L'.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

std::optional<SqlKey> numberFromText(std::wstring_view text) {
  if (!looksNumeric(text)) return std::nullopt;
  const std::wstring digits(text);
  // Only text without '.', 'e' or 'E' is tried as a whole number. One out of range, such as
  // 9223372036854775808, sets errno and falls back to a real.
  if (digits.find_first_of(L".eE") == std::wstring::npos) {
    errno = 0;
    wchar_t* end = nullptr;
    const long long whole = std::wcstoll(digits.c_str(), &end, 10);
    if (errno == 0) return SqlKey{static_cast<std::int64_t>(whole)};
  }
  const double real = std::wcstod(digits.c_str(), nullptr);
  // Text like 1e999 overflows to infinity and is refused here; keyFromText then finds no
  // apostrophes and throws.
  if (!std::isfinite(real)) return std::nullopt;
  return SqlKey{real};
}

// 'text' with inner apostrophes doubled, as SQL writes a text literal.
std::optional<std::wstring> unquotedText(std::wstring_view text) {
  if (text.size() < 2 || text.front() != L'\'' || text.back() != L'\'') return std::nullopt;
  std::wstring result;
  const std::wstring_view inner = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == L'\'') {
      // A lone inner apostrophe fails: 'it''s' gives it's, 'a'b' gives nothing, and '' gives an
      // empty text.
      if (i + 1 >= inner.size() || inner[i + 1] != L'\'') return std::nullopt;
      ++i;
    }
    result += inner[i];
  }
  return result;
}

SqlKey keyFromText(std::wstring_view text) {
  const std::wstring_view key = trimmed(text);
  // Numbers are tried first, so 12 is a number and '12' a text.
  if (auto number = numberFromText(key)) return *number;
  if (auto inner = unquotedText(key)) {
    // The text reaches the database through the system code page, as every
    // text the library hands on: a character the page lacks does not arrive
    // as itself.
    return fromAnsi(toAnsi(*inner));
  }
  throw Failure(L"ID \"" + std::wstring(text) +
                L"\" is neither a number nor a text key in apostrophes ('text')");
}

SqlKey keyFromNumber(const VARIANT& id) {
  switch (V_VT(&id)) {
    case VT_I1: return std::int64_t{V_I1(&id)};
    case VT_I2: return std::int64_t{V_I2(&id)};
    case VT_I4: case VT_INT: return std::int64_t{V_I4(&id)};
    case VT_I8: return std::int64_t{V_I8(&id)};
    case VT_UI1: return std::int64_t{V_UI1(&id)};
    case VT_UI2: return std::int64_t{V_UI2(&id)};
    case VT_UI4: case VT_UINT: return std::int64_t{V_UI4(&id)};
    default: break;
  }
  // Reals, currency, decimals and the widest unsigned numbers: whole values
  // in range stay whole, the others are reals.
  Variant real;
  const HRESULT hr = VariantChangeTypeEx(real.get(), const_cast<VARIANT*>(&id), LOCALE_INVARIANT, 0, VT_R8);
  if (FAILED(hr) || !std::isfinite(V_R8(real.get()))) throw Failure(L"ID is not a usable number", hr);
  const double value = V_R8(real.get());
  // 2^63 is excluded because it does not fit an int64, while -2^63 does. Example: 3.0 becomes 3,
  // 2.5 stays real, and a VT_UI8 of 2^64-1 becomes a real.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::trunc(value) == value && value >= -limit && value < limit) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

}  // namespace

SqlName SqlName::parse(std::wstring_view what, std::wstring_view text) {
  SqlName name;
  name.text_ = text;
  std::wstring_view rest = text;
  for (;;) {
    Part part{};
    // Each part is either enclosed, running from its opening mark to the first closing mark with
    // no doubling, or plain up to the next dot. Enclosed parts must still hold only identifier
    // characters, which lets them start with a digit or $.
    const wchar_t closing = rest.empty() ? 0 : closingMark(rest.front());
    size_t end;
    if (closing) {
      end = rest.find(closing, 1);
      if (end == std::wstring_view::npos) break;
      part = {std::wstring(rest.substr(1, end - 1)), true};
      ++end;
    } else {
      end = std::min(rest.find(L'.'), rest.size());
      part = {std::wstring(rest.substr(0, end)), false};
    }
    if (!isIdentifier(part.name) || (!part.enclosed && !beginsIdentifier(part.name))) break;
    name.parts_.push_back(std::move(part));
    if (end == rest.size()) return name;
    // Examples: "dbo.[1st]" parses to dbo and 1st, while "a..b", "a." and "[a]b" fail.
    if (rest[end] != L'.') break;
    rest.remove_prefix(end + 1);
  }
  throw Failure(std::wstring(what) + L" \"" + std::wstring(text) +
                L"\" is not a valid name: use letters, digits, _ and $, optionally qualified "
                L"with dots or enclosed in [], \"\" or ``");
}

SqlName SqlName::fromCatalog(std::wstring_view name) {
  // The whole name becomes one enclosed part, so a dot in it is not a qualifier. An empty name or
  // one containing a NUL is refused.
  if (name.empty() || name.find(L'\0') != std::wstring_view::npos) {
    throw Failure(L"The database reports a name that cannot be written in SQL: \"" + std::wstring(name) + L"\"");
  }
  SqlName result;
  result.text_ = name;
  result.parts_.push_back({std::wstring(name), true});
  return result;
}

std::wstring SqlName::render(wchar_t quote) const {
  const wchar_t closing = quote == L'[' ? L']' : quote;
  std::wstring sql;
  for (const Part& part : parts_) {
    if (!sql.empty()) sql += L'.';
    if (!part.enclosed) {
      sql += part.name;
      continue;
    }
    sql += quote;
    for (const wchar_t c : part.name) {
      // The closing mark inside a name is doubled: a"b with " gives "a""b", and a]b with [ gives
      // [a]]b].
      if (c == closing) sql += closing;
      sql += c;
    }
    sql += closing;
  }
  return sql;
}

bool SqlName::names(std::wstring_view column) const {
  // Compares ordinally against unqualified(), ignoring case.
  return CompareStringOrdinal(column.data(), static_cast<int>(column.size()),
                              unqualified().data(), static_cast<int>(unqualified().size()),
                              TRUE) == CSTR_EQUAL;
}

SqlKey parseSqlKey(const VARIANT& id) {
  switch (V_VT(&id)) {
    case VT_BSTR: return keyFromText(Bstr::view(V_BSTR(&id)));
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
      return keyFromNumber(id);
    // Other types, such as VT_EMPTY or VT_NULL, are refused with their type number.
    default:
      throw Failure(L"ID of variant type " + std::to_wstring(V_VT(&id)) +
                    L" is neither a number nor a text key");
  }
}

std::wstring sqlLiteral(const SqlKey& key) {
  if (const auto* whole = std::get_if<std::int64_t>(&key)) return std::to_wstring(*whole);
  if (const auto* real = std::get_if<double>(&key)) {
    char digits[32];
    // to_chars writes the shortest text that reads back as the same double: 2.5 gives 2.5, and
    // 1e20 gives 1e+20.
    const auto end = std::to_chars(digits, digits + sizeof digits, *real).ptr;
    return std::wstring(digits, end);
  }
  std::wstring literal = L"'";
  // Apostrophes are doubled: it's becomes 'it''s'.
  for (wchar_t c : std::get<std::wstring>(key)) {
    if (c == L'\'') literal += c;
    literal += c;
  }
  return literal + L'\'';
}

}  // namespace korvane
