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

std::wstring longPathOf(const std::wstring& fullPath) {
  if (fullPath.starts_with(L"\\\\?\\")) return fullPath;
  if (fullPath.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

}  // namespace korvane
