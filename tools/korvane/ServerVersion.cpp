#include "ServerVersion.h"

#include <windows.h>

#include "Korvane_TLB.h"
#include "ServerObjects.h"

#include <optional>
#include <vector>

namespace korvane::cli {
namespace {

// A string of the version resource's language-neutral Unicode table, the one
// Korvane.rc writes.
std::optional<std::wstring> versionString(const std::vector<BYTE>& resource, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
  if (!VerQueryValueW(resource.data(), path.c_str(), &value, &length) || length == 0) return std::nullopt;
  return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

std::wstring serverVersionText() {
  const std::wstring bits = sizeof(void*) == 8 ? L"64-bit" : L"32-bit";
  const auto path = registeredServer(CLSID_CInOutFileDB, ownRegistryView);
  if (!path || path->empty()) return L"Korvane.dll: not registered for " + bits + L" programs";

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path->c_str(), &ignored);
  std::vector<BYTE> resource(size);
  const auto version = size && GetFileVersionInfoW(path->c_str(), 0, size, resource.data())
                           ? versionString(resource, L"FileVersion")
                           : std::nullopt;
  if (!version) return L"Korvane.dll: registered for " + bits + L" programs as \"" + *path + L"\", which has no version resource";
  const auto engine = versionString(resource, L"DatabaseEngine");
  return L"Korvane.dll " + *version + L" (" + *path + L") with " + engine.value_or(L"no embedded database engine");
}

}  // namespace korvane::cli
