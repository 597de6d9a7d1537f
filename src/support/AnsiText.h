// Conversions between wide text and the 8-bit text of the system ANSI code
// page (CP_ACP): the form in which CKorvane hands on registry data, one
// character per byte, as its clients parse it. A character the code page
// lacks becomes a near equal or the code page's default character, so no
// name or key goes through here: those stay Unicode (UnicodeText.h).
#pragma once
#include <string>
#include <string_view>

namespace korvane {

std::string toAnsi(std::wstring_view text);
std::wstring fromAnsi(std::string_view text);

}  // namespace korvane
