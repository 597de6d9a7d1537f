#include "sqlite/DatabaseFile.h"

#include <windows.h>

#include "support/Failure.h"
#include "support/Handle.h"
#include "support/SystemText.h"

#include <algorithm>
#include <string_view>

namespace korvane::sqlite {
namespace {

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

bool isDriveAndColon(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// Whether the last part of `path` is a name Windows gives a device in every
// folder, with any extension and trailing spaces ("COM1", "com1 .db",
// "LPT1:"): CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with the
// superscript digits 1, 2 and 3), CONIN$, CONOUT$ and CLOCK$.
bool isReservedDeviceName(std::wstring_view path) {
  std::wstring_view name = path.substr(path.find_last_of(L"\\/") + 1);  // npos + 1 is 0: all of it
  if (isDriveAndColon(name)) name.remove_prefix(2);
  name = name.substr(0, name.find_first_of(L".:"));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"}) {
    if (equalNoCase(name, device)) return true;
  }
  constexpr std::wstring_view digits = L"0123456789\u00B9\u00B2\u00B3";
  return name.size() == 4 && (startsWithNoCase(name, L"COM") || startsWithNoCase(name, L"LPT")) &&
         digits.find(name[3]) != std::wstring_view::npos;
}

// Whether `path` (with backslashes) is in the system's own namespaces (\\.\,
// \\?\, \??\) without naming a drive, a share or a volume there, or names a
// share of named pipes or mailslots (\\server\pipe\x).
bool isDevicePath(std::wstring_view path) {
  for (std::wstring_view prefix : {L"\\\\.\\", L"\\\\?\\", L"\\??\\"}) {
    if (!path.starts_with(prefix)) continue;
    const std::wstring_view rest = path.substr(prefix.size());
    return !isDriveAndColon(rest) && !startsWithNoCase(rest, L"UNC\\") && !startsWithNoCase(rest, L"Volume{");
  }
  if (!path.starts_with(L"\\\\")) return false;
  const std::size_t serverEnd = path.find(L'\\', 2);
  if (serverEnd == std::wstring_view::npos) return false;
  std::wstring_view share = path.substr(serverEnd + 1);
  share = share.substr(0, share.find(L'\\'));
  return equalNoCase(share, L"pipe") || equalNoCase(share, L"mailslot");
}

std::wstring fullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  wchar_t* name = nullptr;
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), &name);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(path.c_str(), length, full.data(), &name);
  }
  full.resize(length < full.size() ? length : 0);
  return full;
}

Failure deviceRefused(const std::wstring& path) {
  return Failure(FailureKind::BadArgument, L"The Data Source names a device, not a database file: " + path);
}

// Refuses a device by its name alone, before anything is opened.
void refuseDeviceName(const std::wstring& path) {
  std::wstring slashed = path;
  std::replace(slashed.begin(), slashed.end(), L'/', L'\\');
  // The system's full path of a name it takes for a device is \\.\<device>.
  if (isDevicePath(slashed) || isReservedDeviceName(slashed) || isDevicePath(fullPathOf(path))) {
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

// Creates the missing file `path`, empty, in a folder that must exist.
// Whether this call made it: false when another program made it meanwhile.
bool create(const std::wstring& path) {
  const std::wstring folder = folderOf(path);
  const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw Failure(FailureKind::DatabaseFolderNotFound, L"The folder of the database file does not exist: " + folder);
  }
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
    if (access != FileAccess::Create) throw Failure(FailureKind::DatabaseNotFound, L"database file not found: " + path);
    if (create(path)) return true;
    return prepareDatabaseFile(path, access);  // made meanwhile by another program: checked as any other
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    throw Failure(FailureKind::ConnectionFailed, L"The database file is a folder: " + path);
  }
  if (access != FileAccess::Read && (attributes & FILE_ATTRIBUTE_READONLY)) {
    throw Failure(FailureKind::ConnectionFailed, L"The database file is read-only: " + path);
  }
  return false;
}

std::wstring finalPathOfOpened(HANDLE opened, const std::wstring& path) {
  if (GetFileType(opened) != FILE_TYPE_DISK) throw deviceRefused(path);
  return finalPathOf(opened, fullPathOf(path));
}

bool namesFinally(const std::wstring& path, const std::wstring& finalPath) { return fullPathOf(path) == finalPath; }

}  // namespace korvane::sqlite
