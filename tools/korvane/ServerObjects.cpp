#include "ServerObjects.h"

#include "CommandError.h"
#include "support/RegKey.h"
#include "support/SystemText.h"
#include "support/Text.h"

namespace korvane::cli {
namespace {

constexpr bool thisIs64Bit = sizeof(void*) == 8;

// The system's text for a code, without its final full stop, to go inside
// korvane's own sentences; empty when the system has none.
std::wstring systemPhrase(DWORD code) {
  return std::wstring(trimmedEnd(systemMessage(code), L". "));
}

bool onWindows64() {
  if (thisIs64Bit) return true;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// How to register the Korvane.dll of this program's bitness.
std::wstring registrationAdvice() {
  std::wstring advice = std::wstring(L"To register the ") + (thisIs64Bit ? L"64-bit (Win64)" : L"32-bit (Win32)") +
                        L" Korvane.dll, run as an administrator:\n  ";
  if (!onWindows64()) return advice + L"regsvr32 <folder>\\Korvane.dll";
  return advice + (thisIs64Bit ? L"C:\\Windows\\System32" : L"C:\\Windows\\SysWOW64") +
         L"\\regsvr32.exe <folder>\\Korvane.dll";
}

// CoCreateInstance's answers for a server that cannot be reached, in
// korvane's own words: the system has a text for some of them on Windows
// and none under Wine, and the message must read the same on both.
std::wstring creationResult(HRESULT hr) {
  const wchar_t* meaning = nullptr;
  switch (hr) {
    case REGDB_E_CLASSNOTREG: meaning = L"the class is not registered"; break;
    case E_NOINTERFACE: meaning = L"the object does not have the interface asked for"; break;
    case HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND): meaning = L"the registered DLL cannot be found"; break;
    case HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT): meaning = L"the registered DLL is not of this bitness"; break;
    default: return resultText(hr);
  }
  return std::wstring(meaning) + L" (" + hexCode(hr) + L")";
}

// Why the class cannot be created, judged from the registry views of both
// bitnesses, and what to do about it.
std::wstring unavailable(const CLSID& clsid, const wchar_t* progId, HRESULT hr) {
  const std::wstring bits = thisIs64Bit ? L"64-bit" : L"32-bit";
  const std::wstring otherBits = thisIs64Bit ? L"32-bit" : L"64-bit";
  std::wstring message = std::wstring(progId) + L" cannot be created: " + creationResult(hr) + L".\n";
  const auto ours = registeredServer(clsid, ownRegistryView);
  const auto theirs =
      onWindows64() ? registeredServer(clsid, thisIs64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY) : std::nullopt;
  if (ours) {
    // A server that answers the class without the interface asked for is
    // an older one than this program.
    const std::wstring why = hr == E_NOINTERFACE
                                 ? L"a Korvane.dll older than this korvane.exe: register the one that came with it"
                                 : L"which cannot be loaded: the file is missing, or it is the " + otherBits +
                                       L" Korvane.dll";
    message += L"It is registered for " + bits + L" programs as \"" + *ours + L"\", " + why + L".\n";
  } else if (theirs) {
    message += L"Korvane.dll is registered for " + otherBits + L" programs only (\"" + *theirs +
               L"\"), and this korvane.exe is " + bits + L": run the " + otherBits +
               L" korvane.exe instead, or register Korvane.dll for " + bits + L" programs too.\n";
  } else {
    message += L"Korvane.dll is not registered for " + bits + L" programs.\n";
  }
  return message + registrationAdvice();
}

}  // namespace

std::optional<std::wstring> registeredServer(const CLSID& clsid, REGSAM view) {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + guidText(clsid) + L"\\InprocServer32";
  RegKey server;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, server.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t path[MAX_PATH + 1] = {};
  DWORD size = sizeof path - sizeof *path;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(server.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  return std::wstring(path);
}

void failCreation(const CLSID& clsid, const wchar_t* progId, HRESULT hr) {
  throw CommandError(ServerUnavailable, unavailable(clsid, progId, hr));
}

std::wstring resultText(HRESULT hr) {
  const std::wstring description = systemPhrase(static_cast<DWORD>(hr));
  return description.empty() ? hexCode(hr) : description + L" (" + hexCode(hr) + L")";
}

std::wstring systemErrorText(long code) {
  const std::wstring description = systemPhrase(static_cast<DWORD>(code));
  return (description.empty() ? L"error" : description) + L" (code " + std::to_wstring(code) + L")";
}

}  // namespace korvane::cli
