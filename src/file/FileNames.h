// Names as the file layer hands them to the system: as the client wrote
// them, to the wide file functions (support/PathNames.h says what Windows
// makes of them).
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// Throws IoFailure 3 ("Invalid filename") for a name that would reach
// another file than the one written: a zero character inside (the system
// would stop there), or half of a character (a surrogate without its pair,
// which Wine cannot write as a file name on its disk and no text form
// other than UTF-16 carries).
void checkFileName(std::wstring_view name);

// The name to open `name` (checked) by: as written when it and its full
// path are short enough for the ordinary form (MAX_PATH), else the long
// form of its full path, which the system takes up to its limit of 32767
// characters (a device by its full path, \\.\NAME).
std::wstring systemFileName(const std::wstring& name);

// The long form (\\?\...) of a full path. Throws IoFailure 3 when it is
// longer than the system takes.
std::wstring longPathOf(const std::wstring& fullPath);

}  // namespace korvane
