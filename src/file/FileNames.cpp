#include "file/FileNames.h"

#include <windows.h>

#include "file/IoFailure.h"

namespace korvane {

namespace {

// The longest 8-bit name the ANSI file functions take, without its zero byte.
constexpr std::size_t MaxNameBytes = MAX_PATH - 1;

}  // namespace

void checkSystemFileName(const std::string& ansiName) {
  if (ansiName.size() > MaxNameBytes || ansiName.find('\0') != std::string::npos) {
    throw IoFailure(io::InvalidFilename);
  }
}

std::wstring fullPathOf(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) throw lastIoFailure();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size asked for, terminating zero included
  }
}

bool isDevicePath(std::wstring_view fullPath) {
  return fullPath.starts_with(L"\\\\.\\");
}

std::wstring longPathOf(const std::wstring& fullPath) {
  if (fullPath.starts_with(L"\\\\?\\")) return fullPath;
  if (fullPath.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

}  // namespace korvane
