/*
 * Parses a client's table or field name into dot-separated parts, each plain or enclosed in [], ""
 * or ``. render turns the parts back into SQL with the database's quote. A name from the catalog
 * skips parsing and becomes one enclosed part. The text as given is kept only for messages, and
 * render works from the parts alone.
 */
#include "database/SqlNames.h"

#include "support/Failure.h"

#include <algorithm>
#include <cwctype>

namespace korvane {
namespace {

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

wchar_t closingMark(wchar_t opening) {
  switch (opening) {
    case L'[': return L']';
    case L'"': return L'"';
    case L'`': return L'`';
    default: return 0;
  }
}

}  // namespace

std::optional<SqlName> SqlName::tryParse(std::wstring_view text) {
  SqlName name;
  name.text_ = text;
  std::wstring_view rest = text;
  for (;;) {
    Part part{};
    // An empty rest, from empty text or a trailing dot, falls through to an empty plain part,
    // which isIdentifier refuses.
    const wchar_t closing = rest.empty() ? 0 : closingMark(rest.front());
    size_t end;
    if (closing) {
      // The search starts at 1 so the opening mark is not taken as the closing one. A doubled mark
      // is not read as an escape, so "[a]]b]" ends at the first ']' and is refused.
      end = rest.find(closing, 1);
      if (end == std::wstring_view::npos) return std::nullopt;
      part = {std::wstring(rest.substr(1, end - 1)), true};
      ++end;
    } else {
      // A plain part runs to the next dot or the end: "dbo.t" gives "dbo", then "t".
      end = std::min(rest.find(L'.'), rest.size());
      part = {std::wstring(rest.substr(0, end)), false};
    }
    // Enclosed parts may begin with a digit or '$' but still hold only identifier characters.
    if (!isIdentifier(part.name) || (!part.enclosed && !beginsIdentifier(part.name))) return std::nullopt;
    name.parts_.push_back(std::move(part));
    if (end == rest.size()) return name;
    // After an enclosed part only a dot or the end may follow, so "[a]b" is refused.
    if (rest[end] != L'.') return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

SqlName SqlName::parse(std::wstring_view what, std::wstring_view text) {
  if (auto name = tryParse(text)) return *std::move(name);
  throw Failure(FailureKind::BadArgument, std::wstring(what) + L" \"" + std::wstring(text) +
                L"\" is not a valid name: use letters, digits, _ and $, optionally qualified "
                L"with dots or enclosed in [], \"\" or ``");
}

SqlName SqlName::fromCatalog(std::wstring_view name) {
  // Every other character is kept, because render doubles the closing quote inside the part.
  if (name.empty() || name.find(L'\0') != std::wstring_view::npos) {
    throw Failure(FailureKind::BadArgument,
                  L"The database reports a name that cannot be written in SQL: \"" + std::wstring(name) + L"\"");
  }
  SqlName result;
  result.text_ = name;
  result.parts_.push_back({std::wstring(name), true});
  return result;
}

std::wstring SqlName::render(wchar_t quote) const {
  // '[' closes with ']', and any other quote closes with itself.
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
      // A catalog name a]b rendered with '[' becomes [a]]b], so the quote cannot end early.
      if (c == closing) sql += closing;
      sql += c;
    }
    sql += closing;
  }
  return sql;
}

}  // namespace korvane
