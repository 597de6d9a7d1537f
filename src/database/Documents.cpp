/*
 * Resolves the client's document field names into checked SQL names and drops any that coincide
 * with a transfer's binary or key field. It also converts a file's last-write time to and from the
 * fixed UTC text the document fields store, which keeps the FILETIME's full 100 ns precision.
 */
#include "database/Documents.h"

#include <cstdio>

namespace korvane {
namespace {

std::optional<SqlName> fieldNamed(std::wstring_view what, const std::wstring& name) {
  // An empty name means the table has no such field, and it is never parsed.
  if (name.empty()) return std::nullopt;
  return SqlName::parse(what, name);
}

}  // namespace

DocumentFields DocumentFields::named(const DocumentFieldNames& names) {
  return {fieldNamed(L"NameField", names.name), fieldNamed(L"SizeField", names.size),
          fieldNamed(L"TimeField", names.modified), fieldNamed(L"HashField", names.sha256)};
}

DocumentFields DocumentFields::besides(const SqlName& imageField, const std::optional<SqlName>& keyField) const {
  const auto same = [](const SqlName& a, const SqlName& b) {
    // Only the unqualified part is compared, ignoring case, so a qualified and an unqualified
    // spelling of one field count as the same.
    return CompareStringOrdinal(a.unqualified().c_str(), -1, b.unqualified().c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  const auto kept = [&](const std::optional<SqlName>& field) -> std::optional<SqlName> {
    if (!field || same(*field, imageField) || (keyField && same(*field, *keyField))) return std::nullopt;
    return field;
  };
  return {kept(name), kept(size), kept(modified), kept(sha256)};
}

std::wstring modifiedText(const FILETIME& time) {
  SYSTEMTIME parts{};
  FileTimeToSystemTime(&time, &parts);
  // SYSTEMTIME stops at milliseconds, so the seven fractional digits are taken from the raw tick
  // count modulo one second.
  const ULONGLONG ticks = (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  wchar_t text[40];
  // For example, ticks ending in 1234567 within a second give "...T12:00:00.1234567Z".
  std::swprintf(text, std::size(text), L"%04u-%02u-%02uT%02u:%02u:%02u.%07lluZ", parts.wYear, parts.wMonth, parts.wDay,
                parts.wHour, parts.wMinute, parts.wSecond, static_cast<unsigned long long>(ticks % 10000000));
  return text;
}

std::optional<FILETIME> parseModifiedText(std::wstring_view text) {
  // YYYY-MM-DDTHH:MM:SS.fffffffZ, every digit where it belongs.
  constexpr std::wstring_view pattern = L"0000-00-00T00:00:00.0000000Z";
  if (text.size() != pattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = text[i] >= L'0' && text[i] <= L'9';
    // A '0' in the pattern stands for any digit; every other character must match exactly.
    if (pattern[i] == L'0' ? !digit : text[i] != pattern[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    unsigned long value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + static_cast<unsigned long>(text[i] - L'0');
    return value;
  };
  SYSTEMTIME parts{};
  parts.wYear = static_cast<WORD>(number(0, 4));
  parts.wMonth = static_cast<WORD>(number(5, 2));
  parts.wDay = static_cast<WORD>(number(8, 2));
  parts.wHour = static_cast<WORD>(number(11, 2));
  parts.wMinute = static_cast<WORD>(number(14, 2));
  parts.wSecond = static_cast<WORD>(number(17, 2));
  FILETIME time{};
  // Out-of-range parts such as month 13 or hour 25 make the conversion fail, and the text is
  // rejected.
  if (!SystemTimeToFileTime(&parts, &time)) return std::nullopt;
  // The whole seconds come from the conversion; the seven digits are added back as 100 ns ticks.
  const ULONGLONG ticks = ((ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime) + number(20, 7);
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace korvane
