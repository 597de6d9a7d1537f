/*
 * Turns the pairs of an embedded connection string into Settings. Each keyword is matched against
 * the three known ones and refused when it is unknown, has no value or is repeated. Data Source
 * and Timeout fill the settings. Provider is accepted and its value is not read here. A missing
 * Data Source is refused only after all pairs are read.
 */
#include "sqlite/Settings.h"

#include "support/Assert.h"
#include "support/Failure.h"

#include <climits>
#include <vector>

namespace korvane::embedded {
namespace {

constexpr std::wstring_view Keywords[] = {L"Provider", L"Data Source", L"Timeout"};

Failure refused(const std::wstring& what, const std::wstring& hint = L"") {
  return Failure(FailureKind::BadArgument,
                 what + L" in the connection string of " + std::wstring(EmbeddedProvider) + hint);
}

std::chrono::milliseconds timeoutOf(const std::wstring& text) {
  long long milliseconds = 0;
  // Allowing at most ten digits keeps the sum within long long before the INT_MAX test:
  // "2147483648" gives 2147483648, which is refused, and 9999999999 still fits.
  bool digits = !text.empty() && text.size() <= 10;
  for (wchar_t c : text) {
    // After the first non-digit, digits stays false for the rest of the text, so accumulation
    // stops.
    digits = digits && c >= L'0' && c <= L'9';
    if (digits) milliseconds = milliseconds * 10 + (c - L'0');
  }
  if (!digits || milliseconds > INT_MAX) {
    throw Failure(FailureKind::BadArgument, L"Timeout must be a whole number of milliseconds from 0 to " +
                                                std::to_wstring(INT_MAX) + L", not \"" + text + L"\"");
  }
  return std::chrono::milliseconds(milliseconds);
}

// The keyword among the engine's own that `written` is, or an empty view.
std::wstring_view knownKeyword(const std::wstring& written) {
  for (std::wstring_view known : Keywords) {
    if (sameKeyword(written, known)) return known;
  }
  return {};
}

Failure unknownKeyword(const std::wstring& written) {
  std::wstring hint = L": it takes Provider, Data Source and Timeout";
  for (std::wstring_view known : Keywords) {
    // When several keywords resemble the one written, the last of them in Keywords names the hint.
    if (resembles(written, known)) hint = L": did you mean " + std::wstring(known) + L"?";
  }
  return refused(L"Unknown keyword \"" + written + L"\"", hint);
}

}  // namespace

Settings settingsOf(const ConnectionString& connection) {
  KORVANE_ASSERT(connection.engine() == ConnectionString::Engine::Embedded);
  Settings settings;
  std::vector<std::wstring_view> seen;
  for (const ConnectionString::Pair& pair : connection.pairs()) {
    const std::wstring_view keyword = knownKeyword(pair.keyword);
    if (keyword.empty()) throw unknownKeyword(pair.keyword);
    if (!pair.value) throw refused(L"The keyword " + std::wstring(keyword) + L" has no value");
    for (std::wstring_view earlier : seen) {
      // seen holds the known spelling, so two spellings that sameKeyword matches count as the same
      // keyword given twice.
      if (earlier == keyword) throw refused(L"The keyword " + std::wstring(keyword) + L" is given twice");
    }
    seen.push_back(keyword);
    if (keyword == L"Data Source") settings.databaseFile = *pair.value;
    if (keyword == L"Timeout") settings.busyTimeout = timeoutOf(*pair.value);
  }
  // Also catches "Data Source=" with an empty value, which leaves databaseFile empty.
  if (settings.databaseFile.empty()) throw refused(L"No database file is named (Data Source)");
  return settings;
}

}  // namespace korvane::embedded
