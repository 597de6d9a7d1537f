// Record keys written the way SQL writes values: a number in plain decimal
// notation with ASCII digits (42, -7, 2.5, 1e3), or a text in apostrophes
// with every apostrophe inside doubled ('abc', 'O''Brien'). The library reads
// a read's key in this spelling, and the command-line client takes its keys
// in it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane {

// A whole number, a real, a text (without its apostrophes), or a whole
// number above the signed 64-bit range that an unsigned 64-bit field holds
// (2^63 to 2^64 - 1: a smaller one is always the signed alternative, so
// that each number has one form).
using KeyLiteral = std::variant<std::int64_t, double, std::wstring, std::uint64_t>;

// The key a spelling stands for, or nothing for any other spelling. A whole
// number beyond the unsigned 64-bit range, or one with a fraction or an
// exponent, is a real; a real must be finite.
std::optional<KeyLiteral> parseKeyLiteral(std::wstring_view spelling);

// A whole number of either 64-bit range as a key: the signed alternative
// wherever it holds the number.
KeyLiteral wholeKey(std::uint64_t number);

// The key as SQL writes it: a whole number as its digits, a real in its
// shortest exact form with a '.' point whatever the locale, a text in
// apostrophes with every apostrophe inside doubled.
std::wstring spellKeyLiteral(const KeyLiteral& key);

}  // namespace korvane
