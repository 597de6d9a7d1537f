// Names as the file layer hands them to the system.
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// Throws IoFailure 3 ("Invalid filename") unless the ANSI file functions take
// the 8-bit name as given: at most MAX_PATH - 1 bytes, and no zero character,
// which would cut the name short and name another file.
void checkSystemFileName(const std::string& ansiName);

// The long form (\\?\...) of a full path, which the wide file functions take
// beyond MAX_PATH characters.
std::wstring longPathOf(const std::wstring& fullPath);

}  // namespace korvane
