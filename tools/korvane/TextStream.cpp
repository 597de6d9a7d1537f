/*
 * Each TextStream looks up its standard handle once and records whether it is a console. write
 * then uses WriteConsoleW with the text as given, or WriteFile with UTF-8 whose line feeds gain
 * carriage returns. standardOutput and standardError each keep one function-local static instance.
 */
#include "TextStream.h"

#include <string>

#include "support/UnicodeText.h"

namespace korvane::cli {
namespace {

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

std::wstring withCarriageReturns(std::wstring_view text) {
  std::wstring result;
  result.reserve(text.size());
  for (const wchar_t c : text) {
    // Only "\n" gains a carriage return. The reserve covers the text without them, so the string
    // may grow past it.
    if (c == L'\n') result += L'\r';
    result += c;
  }
  return result;
}

}  // namespace

TextStream::TextStream(DWORD standardHandle)
    : handle_(GetStdHandle(standardHandle)), console_(isConsoleHandle(handle_)) {}

int TextStream::consoleWidth() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_ || !GetConsoleScreenBufferInfo(handle_, &info)) return 0;
  // This is the visible window, not the whole buffer: Left 0 and Right 119 give 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void TextStream::write(std::wstring_view text) const {
  if (text.empty() || handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return;
  // What cannot be written (a closed pipe, a full disk) is lost: there is
  // nowhere left to report it.
  if (console_) {
    DWORD written = 0;
    WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string bytes = utf8(withCarriageReturns(text));
  DWORD written = 0;
  WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

const TextStream& standardOutput() {
  static const TextStream stream(STD_OUTPUT_HANDLE);
  return stream;
}

const TextStream& standardError() {
  static const TextStream stream(STD_ERROR_HANDLE);
  return stream;
}

}  // namespace korvane::cli
