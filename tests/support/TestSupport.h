// Shared helpers of the test programs: where the built DLL is, the entries
// of a folder, and text conversions for messages (the library's own).
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/AnsiText.h"
#include "support/Failure.h"

namespace korvane::test {

// The built Korvane.dll of this bitness, as a Windows path.
std::wstring dllPath();

// A Unix path of the build as a Windows path: Wine's drive Z: is the Unix root.
std::wstring windowsPath(const std::string& unixPath);

// The names of the entries of a folder that match a pattern ("*",
// "kvs*.tmp"), without "." and "..", in no particular order; none when the
// folder cannot be read.
std::vector<std::wstring> entriesOf(const std::wstring& folder, std::wstring_view pattern = L"*");

// Text in the ANSI code page and back, for messages and names.
using korvane::fromAnsi;
using korvane::toAnsi;

// The message of the Failure that `call` throws, or nothing when it throws none.
template <class Call>
std::optional<std::wstring> failureIfAny(Call call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return std::nullopt;
}

}  // namespace korvane::test
