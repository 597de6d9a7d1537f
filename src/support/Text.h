// Text without the white space at its ends: the one trimming of the code
// base (connection strings, SQL names, error descriptions, system messages).
#pragma once
#include <string_view>

namespace korvane {

// What trimming removes unless told otherwise: spaces and tabs.
inline constexpr std::wstring_view blanks = L" \t";
// Spaces, tabs and line ends.
inline constexpr std::wstring_view whiteSpace = L" \t\r\n";

// `text` without the characters of `space` at its end; empty when it holds
// nothing else.
constexpr std::wstring_view trimmedEnd(std::wstring_view text, std::wstring_view space = blanks) {
  const auto last = text.find_last_not_of(space);
  return last == std::wstring_view::npos ? std::wstring_view() : text.substr(0, last + 1);
}

// `text` without the characters of `space` at either end; empty when it
// holds nothing else.
constexpr std::wstring_view trimmed(std::wstring_view text, std::wstring_view space = blanks) {
  const auto first = text.find_first_not_of(space);
  return first == std::wstring_view::npos ? std::wstring_view() : trimmedEnd(text.substr(first), space);
}

}  // namespace korvane
