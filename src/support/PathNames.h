// What Windows makes of the names in a path, wherever a path is judged
// before it is opened: the embedded engine's Data Source, the files the
// command-line client names after keys. Names compare as the file systems
// of Windows compare them: ordinal, without regard to letter case.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool equalNoCase(std::wstring_view a, std::wstring_view b);

// The full path the system makes of `path` (relative to the current folder,
// "." and ".." resolved; \\.\NAME for a device name); empty when it makes
// none.
std::wstring fullPathOf(const std::wstring& path);

// The most characters a name may have in the long form (\\?\...), which
// is as long as the system's own form (\??\...): UNICODE_STRING_MAX_CHARS.
// Under Wine the count of a longer name wraps around, and the name reaches
// the file whose name is what is left (measured): longer names must be
// refused, never handed on.
inline constexpr std::size_t MaxLongPathCharacters = 32767;

// The long form of a full path (\\?\C:\..., \\?\UNC\server\...), which the
// wide file functions take beyond MAX_PATH characters; one already in the
// long form is returned as it is. The length is the caller's to check.
std::wstring longFormOf(const std::wstring& fullPath);

// Whether `text` begins with a drive letter and its colon ("C:").
bool isDriveAndColon(std::wstring_view text);

// Whether the last part of `path` is a name Windows gives a device in every
// folder, with any extension and trailing spaces ("COM1", "com1 .db",
// "LPT1:", "CON .bin"): CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9
// (also with the superscript digits 1, 2 and 3), CONIN$, CONOUT$ and CLOCK$.
bool isReservedDeviceName(std::wstring_view path);

// Whether `path` (with backslashes) is in the system's own namespaces (\\.\,
// \\?\, \??\) without naming a drive, a share or a volume there, or names a
// share of named pipes or mailslots (\\server\pipe\x).
bool isDeviceNamespacePath(std::wstring_view path);

// A file name as the file system keeps it: without the dots and spaces at
// its end, which Windows drops when it opens or makes a file.
std::wstring_view storedFileName(std::wstring_view name);

// Whether two file names name the same file in one folder.
bool sameFileName(std::wstring_view a, std::wstring_view b);

}  // namespace korvane
