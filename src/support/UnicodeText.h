// Names and keys as the library hands them on: UTF-16 as the client wrote
// it, to the system's wide functions, and UTF-8 where a component takes
// 8-bit text (the SQLite engine, a redirected console).
//
// A surrogate without its pair is the one thing UTF-16 holds that is not a
// character: UTF-8 cannot carry it, and a system that converts it (Wine's
// file names, an ODBC driver manager) makes another name of it. So a name or
// key with one is refused, never handed on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The position of the first surrogate in `text` that is not half of a
// high-low pair, or nothing.
std::optional<std::size_t> unpairedSurrogateIn(std::wstring_view text);

// Throws a Failure of kind BadArgument when `text` holds a surrogate without
// its pair, naming `what` (L"The connection string", or a name with
// `shown`) and the position.
void requireWholeCharacters(std::wstring_view what, std::wstring_view text);

// `text` in quotes as a message shows it: a surrogate without its pair
// replaced by U+FFFD, as a console would show it.
std::wstring shown(std::wstring_view text);

// `text` in UTF-8. A surrogate without its pair becomes U+FFFD, as the
// system converts it: text that names something is checked first.
std::string utf8(std::wstring_view text);
// UTF-8 as UTF-16; a byte that is no part of a character becomes U+FFFD.
std::wstring fromUtf8(std::string_view text);

}  // namespace korvane
