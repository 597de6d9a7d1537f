#include "sqlite/DatabaseFile.h"

#include <windows.h>

#include "support/Failure.h"
#include "support/Handle.h"
#include "support/PathNames.h"
#include "support/SystemText.h"
#include "support/UnicodeText.h"

#include <algorithm>
#include <string_view>

namespace korvane::sqlite {
namespace {

Failure deviceRefused(const std::wstring& path) {
  return Failure(FailureKind::BadArgument, L"The Data Source names a device, not a database file: " + path);
}

// Refuses a device by its name alone, before anything is opened.
void refuseDeviceName(const std::wstring& path) {
  std::wstring slashed = path;
  std::replace(slashed.begin(), slashed.end(), L'/', L'\\');
  // The system's full path of a name it takes for a device is \\.\<device>.
  if (isDeviceNamespacePath(slashed) || isReservedDeviceName(slashed) || isDeviceNamespacePath(fullPathOf(path))) {
    throw deviceRefused(path);
  }
}

std::wstring folderOf(const std::wstring& path) {
  const std::wstring full = fullPathOf(path);
  const std::size_t slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : full.substr(0, slash + 1);
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

Failure unreachable(const std::wstring& what, const std::wstring& path, DWORD error) {
  return Failure(FailureKind::ConnectionFailed, what + path + L" (" + systemMessage(error) + L")");
}

// The failure for a file whose attributes the system did not give (with
// `error`): a device, when a handle on it says so (under Wine, a link to a
// device or a named pipe), else unreachable.
Failure unreachableOrDevice(const std::wstring& path, DWORD error) {
  const UniqueHandle opened(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (opened && GetFileType(opened.get()) != FILE_TYPE_DISK) return deviceRefused(path);
  return unreachable(L"The database file cannot be reached: ", path, error);
}

// Refuses a path whose folder does not exist, naming the folder: a missing
// file there is not the file's fault alone, and making the file would fail.
void requireFolderOf(const std::wstring& path) {
  const std::wstring folder = folderOf(path);
  const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw Failure(FailureKind::DatabaseFolderNotFound, L"The folder of the database file does not exist: " + folder);
  }
}

// Creates the missing file `path`, empty, in a folder that must exist.
// Whether this call made it: false when another program made it meanwhile.
bool create(const std::wstring& path) {
  requireFolderOf(path);
  const UniqueHandle made(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (made) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS) throw unreachable(L"The database file cannot be created: ", path, error);
  return false;
}

// The path the system reports for an open file, in the ordinary form
// (C:\..., \\server\share\...) unless only the long form (\\?\...) holds it;
// `fallback` where the file system cannot tell.
std::wstring finalPathOf(HANDLE file, const std::wstring& fallback) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fallback;
    const bool fits = length < path.size();
    path.resize(length);  // too small: the size asked for, terminating zero included
    if (fits) break;
  }
  std::wstring ordinary;
  if (startsWithNoCase(path, L"\\\\?\\UNC\\")) {
    ordinary = L"\\\\" + path.substr(8);
  } else if (path.starts_with(L"\\\\?\\") && isDriveAndColon(std::wstring_view(path).substr(4))) {
    ordinary = path.substr(4);
  } else {
    return path;
  }
  return ordinary.size() < MAX_PATH ? ordinary : path;
}

}  // namespace

bool prepareDatabaseFile(const std::wstring& path, FileAccess access) {
  if (path.empty()) {
    throw Failure(FailureKind::BadArgument, L"The connection string names no database file (Data Source)");
  }
  refuseDeviceName(path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (!isMissing(error)) throw unreachableOrDevice(path, error);
    // The engine would create a missing file itself: a transfer never does.
    if (access != FileAccess::Create) {
      requireFolderOf(path);
      throw Failure(FailureKind::DatabaseNotFound, L"database file not found: " + path);
    }
    if (create(path)) return true;
    return prepareDatabaseFile(path, access);  // made meanwhile by another program: checked as any other
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw Failure(FailureKind::ConnectionFailed, L"The database file is a folder: " + path);
  }
  return false;
}

std::wstring finalPathOfOpened(HANDLE opened, const std::wstring& path, OpenedFile opening) {
  if (GetFileType(opened) != FILE_TYPE_DISK) throw deviceRefused(path);
  if (opening.access != FileAccess::Read) {
    BY_HANDLE_FILE_INFORMATION information{};
    const bool marked = GetFileInformationByHandle(opened, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    if (marked || opening.openedForReadingOnly) {
      throw Failure(FailureKind::DatabaseReadOnly,
                    L"The database file is read-only: " + path +
                        L". Clear its read-only attribute (attrib -r), or give a copy that may be written");
    }
  }
  return finalPathOf(opened, fullPathOf(path));
}

bool namesFinally(const std::wstring& path, const std::wstring& finalPath) { return fullPathOf(path) == finalPath; }

std::wstring engineNameOf(const std::wstring& path) {
  // What the engine adds to a database's name for the files beside it.
  constexpr std::size_t longestSuffix = std::wstring_view(L"-journal").size();
  // The engine takes names in UTF-8, which has no form for half a character.
  requireWholeCharacters(L"The Data Source " + shown(path), path);
  const std::wstring full = fullPathOf(path);
  const bool ordinaryFits = full.size() + longestSuffix < MAX_PATH && path.size() < MAX_PATH;
  if (full.empty() || isDeviceNamespacePath(full) || ordinaryFits) return path;
  std::wstring longForm = longFormOf(full);
  if (longForm.size() + longestSuffix > MaxLongPathCharacters) {
    throw Failure(FailureKind::BadArgument, L"The Data Source is longer than the system takes for a file name (" +
                                                std::to_wstring(MaxLongPathCharacters - longestSuffix) +
                                                L" characters in its full form): " + path);
  }
  return longForm;
}

}  // namespace korvane::sqlite
