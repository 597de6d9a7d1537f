// Reading ADO connection strings: keyword=value pairs separated by
// semicolons, a value in braces or quotes holding semicolons of its own.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The part of an ADO connection string that goes to the ODBC driver manager,
// or nothing when the string names another provider than MSDASQL; `provider`
// receives the provider named, if any.
std::optional<std::wstring> odbcConnectionString(std::wstring_view connectionString,
                                                 std::wstring* provider);

// The value of a keyword of a connection string (the letter case of the
// keyword aside, quotes around the value removed), or nothing.
std::optional<std::wstring> connectionKeyword(std::wstring_view connectionString, std::wstring_view keyword);

}  // namespace korvane
