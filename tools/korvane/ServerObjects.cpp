#include "ServerObjects.h"

#include <oleauto.h>

#include <cwchar>

#include "CommandError.h"
#include "support/Bstr.h"
#include "support/RegKey.h"

namespace korvane::cli {
namespace {

constexpr bool thisIs64Bit = sizeof(void*) == 8;

std::wstring guidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// The DLL that a registry view registers for the class: KEY_WOW64_64KEY is
// the view of 64-bit programs, KEY_WOW64_32KEY that of 32-bit programs.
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

// The system's text for a code, without its final full stop; empty when the
// system has none.
std::wstring systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", text ? length : 0);
  LocalFree(text);
  while (!message.empty() && std::wcschr(L"\r\n. ", message.back())) message.pop_back();
  return message;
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

// Why the class cannot be created, judged from the registry views of both
// bitnesses, and what to do about it.
std::wstring unavailable(const CLSID& clsid, const wchar_t* progId, HRESULT hr) {
  const std::wstring bits = thisIs64Bit ? L"64-bit" : L"32-bit";
  const std::wstring otherBits = thisIs64Bit ? L"32-bit" : L"64-bit";
  std::wstring message = std::wstring(progId) + L" cannot be created: " + resultText(hr) + L".\n";
  const auto ours = registeredServer(clsid, thisIs64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
  const auto theirs =
      onWindows64() ? registeredServer(clsid, thisIs64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY) : std::nullopt;
  if (ours) {
    message += L"It is registered for " + bits + L" programs as \"" + *ours +
               L"\", which cannot be loaded: the file is missing, or it is the " + otherBits + L" Korvane.dll.\n";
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

ComPtr<IUnknown> createServerObject(const CLSID& clsid, const IID& iid, const wchar_t* progId) {
  ComPtr<IUnknown> object;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.putVoid());
  if (FAILED(hr)) {
    throw CommandError(ServerUnavailable, unavailable(clsid, progId, hr));
  }
  return object;
}

std::optional<std::wstring> errorDescription(IUnknown& object, const IID& iid) {
  ComPtr<ISupportErrorInfo> support;
  if (FAILED(object.QueryInterface(IID_ISupportErrorInfo, support.putVoid())) ||
      support->InterfaceSupportsErrorInfo(iid) != S_OK) {
    return std::nullopt;
  }
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;
  Bstr description;
  if (FAILED(info->GetDescription(description.put()))) return std::nullopt;
  return std::wstring(description.view());
}

std::wstring resultText(HRESULT hr) {
  wchar_t code[16];
  std::swprintf(code, sizeof code / sizeof *code, L"0x%08lX", static_cast<unsigned long>(hr));
  const std::wstring description = systemMessage(static_cast<DWORD>(hr));
  return description.empty() ? code : description + L" (" + code + L")";
}

std::wstring systemErrorText(long code) {
  const std::wstring description = systemMessage(static_cast<DWORD>(code));
  return (description.empty() ? L"error" : description) + L" (code " + std::to_wstring(code) + L")";
}

}  // namespace korvane::cli
