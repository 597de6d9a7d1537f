// Korvane's classes as korvane.exe reaches them: created through the
// registry like any COM client's objects, with what the user is told when
// they cannot be, and the error object a failed call leaves.
#pragma once
#include <objbase.h>
#include <windows.h>

#include <optional>
#include <string>

#include "support/ComPtr.h"
#include "support/ErrorObjects.h"

namespace korvane::cli {

// The registry views: KEY_WOW64_64KEY is that of 64-bit programs,
// KEY_WOW64_32KEY that of 32-bit programs, and ownRegistryView this program's.
inline constexpr REGSAM ownRegistryView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;

// The DLL that a registry view registers for the class: nothing when the
// class is not registered there, an empty path when its server names none.
std::optional<std::wstring> registeredServer(const CLSID& clsid, REGSAM view);

// Throws a CommandError with exit code ServerUnavailable that says why the
// class cannot be created (hr is CoCreateInstance's answer) and how to
// register Korvane.dll.
[[noreturn]] void failCreation(const CLSID& clsid, const wchar_t* progId, HRESULT hr);

// A new object of the class, asked for its interface Interface; see failCreation.
template <class Interface>
ComPtr<Interface> createServerObject(const CLSID& clsid, const wchar_t* progId) {
  ComPtr<Interface> object;
  if (const HRESULT hr = createInstance(clsid, object); FAILED(hr)) failCreation(clsid, progId, hr);
  return object;
}

// The description of the error object that a failed call through Interface
// on object left for this thread, when it left one (support/ErrorObjects.h).
template <class Interface>
std::optional<std::wstring> errorDescription(Interface& object) {
  return korvane::errorDescription(&object, __uuidof(Interface));
}

// A result code as the system describes it, with the code in hexadecimal.
std::wstring resultText(HRESULT hr);
// A system error code (a registry result, say) as the system describes it,
// with the code.
std::wstring systemErrorText(long code);

}  // namespace korvane::cli
