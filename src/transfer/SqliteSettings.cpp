/*
 * Turns a connection string into SqliteSettings, but only when its Provider names the embedded
 * engine; any other string gives nothing, so another backend can take it. Each pair must be one of
 * the three known keywords, carry a value and appear once. Data Source and Timeout fill the
 * settings.
 */
#include "transfer/SqliteSettings.h"

#include "support/Failure.h"
#include "transfer/ConnectionStrings.h"

#include <climits>
#include <vector>

namespace korvane {
namespace {

constexpr std::wstring_view Provider = L"Korvane.SQLite";
constexpr std::wstring_view Keywords[] = {L"Provider", L"Data Source", L"Timeout"};

bool namesEmbeddedEngine(const std::vector<ConnectionPair>& pairs) {
  for (const ConnectionPair& pair : pairs) {
    // The first Provider pair decides, and a Provider without a value counts as another provider.
    if (sameKeyword(pair.keyword, L"Provider")) return pair.value && sameKeyword(*pair.value, Provider);
  }
  return false;
}

std::chrono::milliseconds timeoutOf(const std::wstring& text) {
  long long milliseconds = 0;
  // At most ten digits keep the sum within long long before the INT_MAX check. For example,
  // "30000" gives 30000 ms, while "", "12a" or "-5" fail.
  bool digits = !text.empty() && text.size() <= 10;
  for (wchar_t c : text) {
    digits = digits && c >= L'0' && c <= L'9';
    if (digits) milliseconds = milliseconds * 10 + (c - L'0');
  }
  if (!digits || milliseconds > INT_MAX) {
    throw Failure(L"Timeout must be a whole number of milliseconds from 0 to " + std::to_wstring(INT_MAX) +
                  L", not \"" + text + L"\"");
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

std::optional<SqliteSettings> sqliteSettings(std::wstring_view connectionString) {
  const std::vector<ConnectionPair> pairs = connectionPairs(connectionString);
  if (!namesEmbeddedEngine(pairs)) return std::nullopt;

  const std::wstring context = L" in the connection string of " + std::wstring(Provider);
  SqliteSettings settings;
  std::vector<std::wstring_view> seen;
  for (const ConnectionPair& pair : pairs) {
    std::wstring_view keyword;
    for (std::wstring_view known : Keywords) {
      // The keyword takes the table's spelling, so the comparisons below match it exactly.
      if (sameKeyword(pair.keyword, known)) keyword = known;
    }
    if (keyword.empty()) throw Failure(L"Unknown keyword \"" + pair.keyword + L"\"" + context);
    if (!pair.value) throw Failure(L"The keyword " + std::wstring(keyword) + L" has no value" + context);
    for (std::wstring_view earlier : seen) {
      if (earlier == keyword) throw Failure(L"The keyword " + std::wstring(keyword) + L" is given twice" + context);
    }
    seen.push_back(keyword);
    if (keyword == L"Data Source") settings.databaseFile = *pair.value;
    if (keyword == L"Timeout") settings.busyTimeout = timeoutOf(*pair.value);
  }
  // An empty Data Source value counts the same as none.
  if (settings.databaseFile.empty()) throw Failure(L"No database file is named (Data Source)" + context);
  return settings;
}

}  // namespace korvane
