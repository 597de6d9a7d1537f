/*
 * Checks UTF-16 text for surrogate halves and converts between UTF-16 and UTF-8 with the system's
 * code-page functions. requireWholeCharacters turns the first unpaired half into a Failure that
 * names its position and code unit.
 */
#include "support/UnicodeText.h"

#include <windows.h>

#include <climits>
#include <cwchar>
#include <new>

#include "support/Failure.h"

namespace korvane {
namespace {

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int lengthOf(std::size_t size) {
  // The conversion functions take int lengths, so a longer text is treated as an allocation
  // failure.
  if (size > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(size);
}

}  // namespace

std::optional<std::size_t> unpairedSurrogateIn(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is a whole character, and both are skipped; any other
    // half is reported, so L"a\xDC00" gives 1.
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;
    } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
      return i;
    }
  }
  return std::nullopt;
}

void requireWholeCharacters(std::wstring_view what, std::wstring_view text) {
  const std::optional<std::size_t> at = unpairedSurrogateIn(text);
  if (!at) return;
  wchar_t code[8];
  std::swprintf(code, sizeof code / sizeof *code, L"U+%04X", static_cast<unsigned>(text[*at]));
  // The position in the message counts from 1.
  throw Failure(FailureKind::BadArgument,
                std::wstring(what) + L" cannot be used: its character " + std::to_wstring(*at + 1) + L" is " + code +
                    L", half of a surrogate pair without its other half, which no file system or database keeps "
                    L"as written. Give it with whole characters.");
}

// The round trip through the UTF-8 conversion replaces unpaired surrogates, so the quoted text
// holds only whole characters.
std::wstring shown(std::wstring_view text) { return L"\"" + fromUtf8(utf8(text)) + L"\""; }

std::string utf8(std::wstring_view text) {
  // Empty text returns early because these conversion calls treat a zero length as an error.
  if (text.empty()) return {};
  const int length = lengthOf(text.size());
  // The first call measures the size and the second fills a string of exactly that size. The
  // explicit length means no terminating zero is counted.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring fromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = lengthOf(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
  return result;
}

}  // namespace korvane
