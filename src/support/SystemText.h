// Codes and identifiers as text: the system's own description of a code, a
// code in the hexadecimal form that documentation gives it, and a GUID in
// the form the registry writes it.
#pragma once
#include <windows.h>

#include <string>

namespace korvane {

// The system's description of an error code or COM result (FormatMessage),
// without the line end it comes with; empty when the system has none.
std::wstring systemMessage(DWORD code);

// "0x8000FFFF".
std::wstring hexCode(HRESULT hr);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring guidText(const GUID& guid);

}  // namespace korvane
