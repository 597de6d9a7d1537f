/*
 * Finds the built DLL and converts the build's Unix paths into Windows paths under Wine. It also
 * lists the entries of a folder that match a pattern.
 */
#include "TestSupport.h"

#include "support/Handle.h"

namespace korvane::test {

std::wstring dllPath() {
  // KORVANE_DLL_PATH is the build's Unix path of the DLL.
  return windowsPath(KORVANE_DLL_PATH);
}

std::wstring windowsPath(const std::string& unixPath) {
  // "/tmp/a.db" becomes "Z:\tmp\a.db": the drive prefix, then every '/' as '\'.
  std::wstring path = L"Z:" + fromAnsi(unixPath);
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::vector<std::wstring> entriesOf(const std::wstring& folder, std::wstring_view pattern) {
  std::vector<std::wstring> names;
  std::wstring query = folder;
  // A backslash is added only to a folder that lacks one, so "C:\x\" does not become "C:\x\\".
  if (!query.empty() && query.back() != L'\\') query += L'\\';
  query += pattern;
  WIN32_FIND_DATAW entry;
  const FindHandle search(FindFirstFileW(query.c_str(), &entry));
  // A failed FindFirstFileW, whether for a missing folder or no match, gives an empty list.
  if (!search) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.get(), &entry));
  return names;
}

}  // namespace korvane::test
