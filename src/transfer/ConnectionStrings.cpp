/*
 * Splits an ADO connection string into keyword=value pairs with pairsOf, which remembers an open
 * brace or quote so that a semicolon inside it does not end the pair. connectionPairs and
 * connectionKeyword trim each keyword and unquote each value. odbcConnectionString drops the
 * Provider pair and joins the remaining pairs, as written, with semicolons. Every keyword
 * comparison goes through sameKeyword.
 */
#include "transfer/ConnectionStrings.h"

#include "support/Text.h"

#include <windows.h>

#include <vector>

namespace korvane {
namespace {

// The keyword=value pairs of a connection string, each as written. A value
// in braces or quotes may contain semicolons.
std::vector<std::wstring_view> pairsOf(std::wstring_view text) {
  std::vector<std::wstring_view> pairs;
  size_t start = 0;
  wchar_t closing = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // Past the last character a ';' is read, so the final pair is ended by the same branch as the
    // others.
    const wchar_t c = i < text.size() ? text[i] : L';';
    if (closing) {
      if (c == closing) closing = 0;
    } else if (c == L'{') {
      closing = L'}';
    } else if ((c == L'"' || c == L'\'') && trimmed(text.substr(start, i - start)).ends_with(L'=')) {
      closing = c;
    } else if (c == L';' || i == text.size()) {
      // Blank segments, as from a=1;;b=2 or a trailing ';', yield no pair.
      if (!trimmed(text.substr(start, i - start)).empty()) pairs.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pairs;
}

std::wstring unquoted(std::wstring_view value) {
  value = trimmed(value);
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
      value.back() == value.front()) {
    // Only matching outer quotes are removed; a value in braces keeps its braces.
    value = value.substr(1, value.size() - 2);
  }
  return std::wstring(trimmed(value));
}

// MSDASQL, or a versioned MSDASQL.1: ADO's provider for ODBC.
bool isOdbcProvider(std::wstring_view provider) {
  // With no dot, find gives npos and the whole name is kept; MSDASQL.1 becomes MSDASQL.
  const std::wstring_view name = provider.substr(0, provider.find(L'.'));
  return sameKeyword(name, L"MSDASQL");
}

}  // namespace

std::optional<std::wstring> odbcConnectionString(std::wstring_view connectionString,
                                                 std::wstring* provider) {
  std::wstring odbc;
  std::wstring named;
  for (std::wstring_view pair : pairsOf(connectionString)) {
    const size_t equals = pair.find(L'=');
    // A repeated Provider leaves the last one named.
    if (equals != std::wstring_view::npos && sameKeyword(trimmed(pair.substr(0, equals)), L"Provider")) {
      named = unquoted(pair.substr(equals + 1));
      continue;
    }
    if (!odbc.empty()) odbc += L';';
    odbc += pair;
  }
  if (provider) *provider = named;
  // A string that names no provider counts as ODBC.
  if (!named.empty() && !isOdbcProvider(named)) return std::nullopt;
  return odbc;
}

std::optional<std::wstring> connectionKeyword(std::wstring_view connectionString, std::wstring_view keyword) {
  for (const ConnectionPair& pair : connectionPairs(connectionString)) {
    // A pair without '=' never matches; the first matching pair wins.
    if (pair.value && sameKeyword(pair.keyword, keyword)) return pair.value;
  }
  return std::nullopt;
}

std::vector<ConnectionPair> connectionPairs(std::wstring_view connectionString) {
  std::vector<ConnectionPair> pairs;
  for (std::wstring_view pair : pairsOf(connectionString)) {
    const size_t equals = pair.find(L'=');
    if (equals == std::wstring_view::npos) {
      pairs.push_back({std::wstring(trimmed(pair)), std::nullopt});
    } else {
      pairs.push_back({std::wstring(trimmed(pair.substr(0, equals))), unquoted(pair.substr(equals + 1))});
    }
  }
  return pairs;
}

bool sameKeyword(std::wstring_view a, std::wstring_view b) {
  // An ordinal compare that ignores case, with no locale rules.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace korvane
