/*
 * Judges paths by Windows' own rules. Names compare case-insensitively and ordinally through
 * CompareStringOrdinal, and full paths come from GetFullPathNameW before they are put into the
 * long form. isReservedDeviceName and isDeviceNamespacePath look only at the text of a path;
 * fullPathOf asks the system.
 */
#include "support/PathNames.h"

#include <windows.h>

#include "support/Text.h"

namespace korvane {

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  // Only the first prefix.size() characters of text are compared, with letter case ignored (TRUE).
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool equalNoCase(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

std::wstring fullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // When the result fits, GetFullPathNameW returns its length without the terminating zero;
    // otherwise it returns the size needed with it. A 300-character result into 260 returns 301,
    // the buffer grows to 301, and the next call returns 300.
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    const bool fits = length < full.size();
    full.resize(length);  // too small: the size asked for, terminating zero included
    // A length of 0 means failure and leaves the result empty.
    if (fits || length == 0) return full;
  }
}

std::wstring longFormOf(const std::wstring& fullPath) {
  if (fullPath.starts_with(L"\\\\?\\")) return fullPath;
  // \\server\share becomes \\?\UNC\server\share: the two leading backslashes are dropped.
  if (fullPath.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return L"\\\\?\\" + fullPath;
}

bool isDriveAndColon(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

bool isReservedDeviceName(std::wstring_view path) {
  std::wstring_view name = path.substr(path.find_last_of(L"\\/") + 1);  // npos + 1 is 0: all of it
  if (isDriveAndColon(name)) name.remove_prefix(2);
  // The name ends at the first dot or colon and then loses its trailing spaces, so "com1 .db"
  // gives "com1".
  name = trimmedEnd(name.substr(0, name.find_first_of(L".:")), L" ");
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"}) {
    if (equalNoCase(name, device)) return true;
  }
  // The fourth character of COMn or LPTn may be an ASCII digit or a superscript 1, 2 or 3.
  constexpr std::wstring_view digits = L"0123456789\u00B9\u00B2\u00B3";
  return name.size() == 4 && (startsWithNoCase(name, L"COM") || startsWithNoCase(name, L"LPT")) &&
         digits.find(name[3]) != std::wstring_view::npos;
}

bool isDeviceNamespacePath(std::wstring_view path) {
  for (std::wstring_view prefix : {L"\\\\.\\", L"\\\\?\\", L"\\??\\"}) {
    if (!path.starts_with(prefix)) continue;
    const std::wstring_view rest = path.substr(prefix.size());
    // Drive, UNC and Volume{ names in these namespaces reach ordinary files, so only other names
    // there count.
    return !isDriveAndColon(rest) && !startsWithNoCase(rest, L"UNC\\") && !startsWithNoCase(rest, L"Volume{");
  }
  if (!path.starts_with(L"\\\\")) return false;
  const std::size_t serverEnd = path.find(L'\\', 2);
  // With no backslash after the server name there is no share to test.
  if (serverEnd == std::wstring_view::npos) return false;
  std::wstring_view share = path.substr(serverEnd + 1);
  share = share.substr(0, share.find(L'\\'));
  return equalNoCase(share, L"pipe") || equalNoCase(share, L"mailslot");
}

// "data.db. " and "DATA.DB" both come down to one name for sameFileName.
std::wstring_view storedFileName(std::wstring_view name) { return trimmedEnd(name, L". "); }

bool sameFileName(std::wstring_view a, std::wstring_view b) { return equalNoCase(storedFileName(a), storedFileName(b)); }

}  // namespace korvane
