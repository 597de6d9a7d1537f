#include "support/ConnectionString.h"

#include "support/Text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace korvane {
namespace {

bool isQuote(wchar_t c) { return c == L'"' || c == L'\''; }

// The pairs of a connection string, each as written. A brace or a quote
// that opens a value is closed before a semicolon ends the pair.
std::vector<std::wstring_view> writtenPairs(std::wstring_view text) {
  std::vector<std::wstring_view> pairs;
  size_t start = 0;
  wchar_t closing = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const wchar_t c = i < text.size() ? text[i] : L';';
    if (closing) {
      if (c != closing) continue;
      // A quote doubled inside quotes stands for itself.
      if (isQuote(c) && i + 1 < text.size() && text[i + 1] == c) {
        ++i;
        continue;
      }
      closing = 0;
    } else if (c == L'{') {
      closing = L'}';
    } else if (isQuote(c) && trimmed(text.substr(start, i - start)).ends_with(L'=')) {
      closing = c;
    } else if (c == L';') {
      if (!trimmed(text.substr(start, i - start)).empty()) pairs.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pairs;
}

// A value without the blanks around it and without its quotes, a doubled
// quote inside them read as one.
std::wstring unquoted(std::wstring_view value) {
  value = trimmed(value);
  if (value.size() < 2 || !isQuote(value.front()) || value.back() != value.front()) return std::wstring(value);
  const wchar_t quote = value.front();
  std::wstring inner;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    inner += value[i];
    if (value[i] == quote && value[i + 1] == quote) ++i;
  }
  return std::wstring(trimmed(inner));
}

ConnectionString::Pair readPair(std::wstring_view written) {
  const size_t equals = written.find(L'=');
  if (equals == std::wstring_view::npos) return {std::wstring(trimmed(written)), std::nullopt, std::wstring(written)};
  return {std::wstring(trimmed(written.substr(0, equals))), unquoted(written.substr(equals + 1)),
          std::wstring(written)};
}

// MSDASQL, or a versioned MSDASQL.1: ADO's provider for ODBC.
bool isOdbcProvider(std::wstring_view provider) {
  return sameKeyword(provider.substr(0, provider.find(L'.')), L"MSDASQL");
}

}  // namespace

ConnectionString::ConnectionString(std::wstring_view text) : text_(text) {
  bool providerSeen = false;
  for (std::wstring_view written : writtenPairs(text)) {
    Pair pair = readPair(written);
    if (!providerSeen && sameKeyword(pair.keyword, L"Provider")) {
      providerSeen = true;
      provider_ = pair.value.value_or(L"");
    }
    pairs_.push_back(std::move(pair));
  }
  if (sameKeyword(provider_, EmbeddedProvider)) {
    engine_ = Engine::Embedded;
  } else if (provider_.empty() || isOdbcProvider(provider_)) {
    engine_ = Engine::Odbc;
  } else {
    engine_ = Engine::Ado;
  }
}

std::optional<std::wstring> ConnectionString::value(std::wstring_view keyword) const {
  for (const Pair& pair : pairs_) {
    if (pair.value && sameKeyword(pair.keyword, keyword)) return pair.value;
  }
  return std::nullopt;
}

std::wstring ConnectionString::withoutProvider() const {
  std::wstring text;
  for (const Pair& pair : pairs_) {
    if (sameKeyword(pair.keyword, L"Provider")) continue;
    if (!text.empty()) text += L';';
    text += pair.written;
  }
  return text;
}

bool sameKeyword(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool resembles(std::wstring_view written, std::wstring_view known) {
  // The letters to change, add or remove to make one name the other
  // (Levenshtein's distance), the letter case aside.
  const auto folded = [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); };
  std::vector<std::size_t> previous(known.size() + 1), current(known.size() + 1);
  for (std::size_t j = 0; j <= known.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= written.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= known.size(); ++j) {
      const std::size_t change = folded(written[i - 1]) == folded(known[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
    }
    std::swap(previous, current);
  }
  const std::size_t distance = previous[known.size()];
  return distance > 0 && distance <= std::min<std::size_t>(3, known.size() / 3);
}

bool resemblesEmbeddedProvider(std::wstring_view provider) { return resembles(provider, EmbeddedProvider); }

}  // namespace korvane
