// Names as the file layer hands them to the system.
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// Throws IoFailure 3 ("Invalid filename") unless the ANSI file functions take
// the 8-bit name as given: at most MAX_PATH - 1 bytes, and no zero character,
// which would cut the name short and name another file.
void checkSystemFileName(const std::string& ansiName);

// The full path the system makes of a name (relative to the current folder,
// "." and ".." resolved). A device name (NUL, CON, COM1, "nul.txt", ...)
// comes back as \\.\NAME.
std::wstring fullPathOf(const std::wstring& name);

// Whether a full path names a device rather than a file on a disk.
bool isDevicePath(std::wstring_view fullPath);

// The long form (\\?\...) of a full path, which the wide file functions take
// beyond MAX_PATH characters.
std::wstring longPathOf(const std::wstring& fullPath);

}  // namespace korvane
