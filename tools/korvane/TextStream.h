// Standard output and standard error as korvane.exe writes to them. On a
// console, text goes to WriteConsoleW as it is; into a file or a pipe it is
// written in UTF-8, without a byte order mark, with "\r\n" line ends, so
// that every name and key reads back as it was, whatever the code pages.
#pragma once
#include <windows.h>

#include <string_view>

namespace korvane::cli {

class TextStream {
 public:
  explicit TextStream(DWORD standardHandle);
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  bool isConsole() const { return console_; }
  // The width of the console window in columns; 0 when this is no console.
  int consoleWidth() const;
  void write(std::wstring_view text) const;

 private:
  HANDLE handle_;
  bool console_;
};

const TextStream& standardOutput();
const TextStream& standardError();

}  // namespace korvane::cli
