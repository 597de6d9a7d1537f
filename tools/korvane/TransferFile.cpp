/*
 * Sizes a file through the Win32 attribute query and takes the last component of a path.
 */
#include "TransferFile.h"

#include <windows.h>

#include "CommandLine.h"

namespace korvane::cli {

std::optional<std::uint64_t> fileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  // The size comes as two 32-bit halves; high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring baseName(const std::wstring& path) {
  // A drive colon also separates, so "C:a.txt" gives "a.txt".
  const std::size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace korvane::cli
