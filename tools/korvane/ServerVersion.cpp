/*
 * Builds the --version text from the Korvane.dll that this bitness's registry view names for
 * CInOutFileDB. Its version resource is loaded whole into a byte vector, and FileVersion and
 * DatabaseEngine are read from it with VerQueryValueW. Each entry of knownInterfaces is then
 * probed by creating a fresh object and asking it for that interface. An unregistered class, or a
 * file without a FileVersion, cuts the text to one line before any object is created.
 */
#include "ServerVersion.h"

#include <windows.h>

#include "Korvane_TLB.h"
#include "ServerObjects.h"

#include <optional>
#include <vector>

#include "support/ComPtr.h"

namespace korvane::cli {
namespace {

// A string of the version resource's language-neutral Unicode table, the one
// Korvane.rc writes.
std::optional<std::wstring> versionString(const std::vector<BYTE>& resource, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
  // A missing string and one of length zero both count as absent, so an empty FileVersion reads as
  // having no version resource.
  if (!VerQueryValueW(resource.data(), path.c_str(), &value, &length) || length == 0) return std::nullopt;
  return std::wstring(static_cast<const wchar_t*>(value));
}

// The interfaces a client may ask each class for, in the order --version
// names them.
struct KnownInterface {
  const CLSID& clsid;
  const IID& iid;
  const wchar_t* name;
};

const KnownInterface knownInterfaces[] = {
    {CLSID_CInOutFileDB, IID_ICInOutFileDB, L"ICInOutFileDB"},
    {CLSID_CInOutFileDB, IID_ICInOutFileDB2, L"ICInOutFileDB2"},
    {CLSID_CInOutFileDB, IID_ICInOutFileDB3, L"ICInOutFileDB3"},
    {CLSID_CInOutFileDB, IID_ICInOutFileDB4, L"ICInOutFileDB4"},
    {CLSID_CFileAccess, IID_ICFileAccess, L"ICFileAccess"},
    {CLSID_CKorvane, IID_ICKorvane, L"ICKorvane"},
};

// Whether a new object of the class answers QueryInterface for the interface.
bool answers(const KnownInterface& known) {
  ComPtr<IUnknown> object;
  // Each probe creates its own object and releases it on return. A class that cannot be created
  // makes its rows absent instead of throwing.
  if (FAILED(CoCreateInstance(known.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()))) {
    return false;
  }
  ComPtr<IUnknown> asked;
  return SUCCEEDED(object->QueryInterface(known.iid, asked.putVoid()));
}

std::wstring interfacesText() {
  std::wstring names;
  for (const KnownInterface& known : knownInterfaces) {
    // A comma goes in only after the first name, giving for example "ICInOutFileDB,
    // ICInOutFileDB2".
    if (answers(known)) names += (names.empty() ? L"" : L", ") + std::wstring(known.name);
  }
  if (names.empty()) return L"Interfaces: none that this korvane knows: its classes cannot be created";
  return L"Interfaces: " + names;
}

}  // namespace

std::wstring serverVersionText() {
  const std::wstring bits = sizeof(void*) == 8 ? L"64-bit" : L"32-bit";
  const auto path = registeredServer(CLSID_CInOutFileDB, ownRegistryView);
  // An empty path, where the registration names no DLL, is reported the same way as no
  // registration at all.
  if (!path || path->empty()) return L"Korvane.dll: not registered for " + bits + L" programs\n";

  DWORD ignored = 0;
  // A size of 0 means there is no resource or the file cannot be read. The && then skips
  // GetFileVersionInfoW, and the vector stays empty.
  const DWORD size = GetFileVersionInfoSizeW(path->c_str(), &ignored);
  std::vector<BYTE> resource(size);
  const auto version = size && GetFileVersionInfoW(path->c_str(), 0, size, resource.data())
                           ? versionString(resource, L"FileVersion")
                           : std::nullopt;
  if (!version) {
    return L"Korvane.dll: registered for " + bits + L" programs as \"" + *path + L"\", which has no version resource\n";
  }
  const auto engine = versionString(resource, L"DatabaseEngine");
  return L"Korvane.dll " + *version + L" (" + *path + L") with " + engine.value_or(L"no embedded database engine") +
         L"\n" + interfacesText() + L"\n";
}

}  // namespace korvane::cli
