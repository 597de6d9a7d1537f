// Reading ADO connection strings: keyword=value pairs separated by
// semicolons, a value in braces or quotes holding semicolons of its own.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The part of an ADO connection string that goes to the ODBC driver manager,
// or nothing when the string names another provider than MSDASQL; `provider`
// receives the provider named, if any.
std::optional<std::wstring> odbcConnectionString(std::wstring_view connectionString,
                                                 std::wstring* provider);

// The value of a keyword of a connection string (the letter case of the
// keyword aside, quotes around the value removed), or nothing.
std::optional<std::wstring> connectionKeyword(std::wstring_view connectionString, std::wstring_view keyword);

// One keyword=value pair of a connection string, as read: the keyword
// trimmed, the value trimmed and without quotes around it; no value for a
// pair that has no '='.
struct ConnectionPair {
  std::wstring keyword;
  std::optional<std::wstring> value;
};
std::vector<ConnectionPair> connectionPairs(std::wstring_view connectionString);

// Whether two keywords are the same, the letter case aside.
bool sameKeyword(std::wstring_view a, std::wstring_view b);

}  // namespace korvane
