#include "file/FileNames.h"

#include <windows.h>

#include "file/IoFailure.h"
#include "support/PathNames.h"
#include "support/UnicodeText.h"

namespace korvane {

void checkFileName(std::wstring_view name) {
  if (name.find(L'\0') != std::wstring_view::npos || unpairedSurrogateIn(name)) {
    throw IoFailure(io::InvalidFilename);
  }
}

std::wstring systemFileName(const std::wstring& name) {
  checkFileName(name);
  const std::wstring full = fullPathOf(name);
  if (full.empty()) throw lastIoFailure();
  if (full.size() < MAX_PATH && name.size() < MAX_PATH) return name;
  // A device (\\.\NUL) is the same device by its full path, however long
  // the name that reached it.
  if (isDeviceNamespacePath(full)) return full;
  return longPathOf(full);
}

std::wstring longPathOf(const std::wstring& fullPath) {
  std::wstring longPath = longFormOf(fullPath);
  if (longPath.size() > MaxLongPathCharacters) throw IoFailure(io::InvalidFilename);
  return longPath;
}

}  // namespace korvane
