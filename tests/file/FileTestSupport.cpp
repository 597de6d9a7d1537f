/*
 * Gives the file tests a throwaway folder and small whole-file helpers built on the Win32 API.
 * Each TempFolder creates a new folder under the system temporary path, hands out paths inside it
 * through operator/, lists its entries, and deletes everything beneath it when destroyed.
 * writeFileContent and fileContent write or read a whole file through a UniqueHandle. Setup
 * failures go through fail, which throws std::runtime_error with the system error code.
 */
#include "FileTestSupport.h"

#include <stdexcept>

#include "TestSupport.h"
#include "support/Handle.h"

namespace korvane::test {

namespace {

// Throws instead of returning, so a failed setup step stops the test and the message carries the
// system error code.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed with system error " +
                           std::to_string(GetLastError()));
}

// Empties each subfolder by recursion before calling RemoveDirectoryW, which removes only empty
// folders. Failures are ignored, so a teardown that cannot delete something never throws from the
// destructor.
void removeTree(const std::wstring& folder) {
  for (const std::wstring& name : entriesOf(folder)) {
    const std::wstring path = folder + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      removeTree(path);
    } else {
      // Clears attributes such as read-only first, because DeleteFileW refuses read-only files.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  // The process id plus this counter gives each TempFolder its own name within a run. For example,
  // the second folder made by process 4242 ends in "korvane-file-4242-2".
  static unsigned made = 0;
  wchar_t temp[MAX_PATH + 1];
  // GetTempPathW returns the path with a trailing backslash, so the folder name is appended
  // directly.
  if (!GetTempPathW(MAX_PATH + 1, temp)) fail("GetTempPathW");
  path_ = std::wstring(temp) + L"korvane-file-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++made);
  // Fails if the name already exists, so a folder left behind is never reused.
  if (!CreateDirectoryW(path_.c_str(), nullptr)) fail("CreateDirectoryW");
}

TempFolder::~TempFolder() { removeTree(path_); }

std::wstring TempFolder::operator/(std::wstring_view name) const {
  return path_ + L"\\" + std::wstring(name);
}

std::vector<std::wstring> TempFolder::entries() const { return entriesOf(path_); }

void writeFileContent(const std::wstring& path, std::string_view bytes) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("CreateFileW");
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    fail("WriteFile");
  }
}

std::string fileContent(const std::wstring& path) {
  // Sharing read and write lets this open files that another handle still holds open for writing.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail("CreateFileW");
  std::string content;
  char block[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), block, sizeof block, &read, nullptr)) fail("ReadFile");
    // ReadFile reports end of file as success with zero bytes, which ends the loop.
    if (read == 0) return content;
    content.append(block, read);
  }
}

bool fileExists(const std::wstring& path) {
  // Any attributes count as existing, so a folder also passes.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace korvane::test
