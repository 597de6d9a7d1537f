// DllRegisterServer and DllUnregisterServer, read back from the registry of
// the test's own bitness (a 32-bit process sees the Wow6432Node view).
// The test leaves the built DLL registered, as the other tests expect.
#include <windows.h>
#include <doctest/doctest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/RegKey.h"
#include "support/SystemText.h"

using korvane::test::ServerModule;

namespace {

struct ClassCase {
  const CLSID& clsid;
  const wchar_t* progId;
  const wchar_t* description;
};

// ProgIDs and descriptions that checkRegistered expects to read back for each class.
const ClassCase classes[] = {
    {CLSID_CKorvane, L"Korvane.CKorvane", L"CKorvane Object"},
    {CLSID_CInOutFileDB, L"Korvane.CInOutFileDB", L"CInOutFileDB Object"},
    {CLSID_CFileAccess, L"Korvane.CFileAccess", L"CFileAccess Object"},
};

// A string value under HKEY_CLASSES_ROOT, or nothing when the key or the
// value is missing. The stored size must count the terminating zero.
std::optional<std::wstring> classesValue(const std::wstring& key, const wchar_t* name = nullptr) {
  korvane::RegKey opened;
  // A missing key yields nothing, as does a missing value or one that is not REG_SZ.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return std::nullopt;
  wchar_t data[1024];
  // `size` goes in as the buffer's byte count and comes back as the stored byte count; a value too
  // long for 1024 characters fails the query and yields nothing.
  DWORD type = 0, size = sizeof data;
  const LSTATUS status = RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // E.g. 10 bytes are 5 characters: the fifth must be the terminating zero, and the string
  // returned has 4.
  const size_t length = size / sizeof(wchar_t);
  REQUIRE(length >= 1);
  CHECK(data[length - 1] == L'\0');
  return std::wstring(data, length - 1);
}

// `view` adds KEY_WOW64_64KEY or similar to the access; 0 reads the process's own view.
bool keyExists(const std::wstring& key, HKEY root = HKEY_CLASSES_ROOT, REGSAM view = 0) {
  korvane::RegKey opened;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, opened.put()) != ERROR_SUCCESS) return false;
  return true;
}

// Where a class's key lies in the 64-bit registry: a 32-bit server's
// entries are kept apart under Wow6432Node.
std::wstring nativeViewKey(const CLSID& clsid) {
  // Under HKEY_LOCAL_MACHINE, a 64-bit server's classes sit directly under Software\Classes\CLSID
  // and a 32-bit server's under Wow6432Node.
  const wchar_t* classes = sizeof(void*) == 8 ? L"Software\\Classes\\CLSID\\" : L"Software\\Classes\\Wow6432Node\\CLSID\\";
  return classes + korvane::guidText(clsid);
}

const wchar_t* platformKey() {
  return sizeof(void*) == 8 ? L"win64" : L"win32";
}

std::wstring typeLibPathKey() {
  // The type library's path for the library version, LCID 0 and this process's platform.
  return L"TypeLib\\" + korvane::guidText(LIBID_Korvane) + L"\\" KORVANE_LIBRARY_VERSION L"\\0\\" + platformKey();
}

// Two paths are taken because they differ when the module's path has a space: InprocServer32 holds
// one and the type library the other.
void checkRegistered(const std::wstring& inprocPath, const std::wstring& typeLibPath) {
  for (const auto& c : classes) {
    CAPTURE(korvane::test::toAnsi(c.progId));
    const std::wstring clsidKey = L"CLSID\\" + korvane::guidText(c.clsid);
    const std::wstring progId = c.progId;
    const struct {
      std::wstring key;
      const wchar_t* name;  // null: the key's default value
      std::wstring value;
    } entries[] = {
        {clsidKey, nullptr, c.description},
        {clsidKey + L"\\InprocServer32", nullptr, inprocPath},
        {clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {progId, nullptr, c.description},
        {progId + L"\\Clsid", nullptr, korvane::guidText(c.clsid)},
        {clsidKey + L"\\ProgID", nullptr, progId},
        {clsidKey + L"\\Version", nullptr, L"" KORVANE_LIBRARY_VERSION},
        {clsidKey + L"\\TypeLib", nullptr, korvane::guidText(LIBID_Korvane)},
    };
    for (const auto& entry : entries) {
      CAPTURE(korvane::test::toAnsi(entry.key));
      CHECK(classesValue(entry.key, entry.name) == entry.value);
    }
  }
  // The type library is checked once, after all the classes.
  CHECK(classesValue(typeLibPathKey()) == typeLibPath);
}

// Only the absence of the keys is checked, not of their values.
void checkUnregistered() {
  for (const auto& c : classes) {
    CAPTURE(korvane::test::toAnsi(c.progId));
    CHECK_FALSE(keyExists(L"CLSID\\" + korvane::guidText(c.clsid)));
    CHECK_FALSE(keyExists(c.progId));
  }
  CHECK_FALSE(keyExists(typeLibPathKey()));
}

std::wstring shortPath(const std::wstring& path) {
  wchar_t text[MAX_PATH];
  const DWORD length = GetShortPathNameW(path.c_str(), text, MAX_PATH);
  // A zero length means the system could not give a short form, and the test stops there.
  REQUIRE(length > 0);
  return std::wstring(text, length);
}

}  // namespace

TEST_CASE("registration writes the entries of every class and unregistration removes them") {
  ServerModule server;
  const std::wstring path = korvane::test::dllPath();

  // Unregistering first starts the test from the same state whatever earlier runs left behind.
  CHECK(server.unregisterServer() == S_OK);
  checkUnregistered();
  CHECK(server.unregisterServer() == S_OK);  // nothing registered: still fine

  CHECK(server.registerServer() == S_OK);
  checkRegistered(path, path);
  // Read through the 64-bit view, so it finds the class in its native place whatever the test's
  // own bitness.
  CHECK(keyExists(nativeViewKey(CLSID_CFileAccess), HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY));
  CHECK(server.registerServer() == S_OK);  // again: the same entries
  checkRegistered(path, path);

  CHECK(server.unregisterServer() == S_OK);
  checkUnregistered();

  // Registers again at the end, since the other tests expect the built DLL to be registered.
  CHECK(server.registerServer() == S_OK);
}

TEST_CASE("a module path with a space is registered in its short form") {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / L"Korvane registration test";
  fs::create_directories(folder);
  const fs::path copy = folder / L"Korvane.dll";
  // A copy is put in a folder whose name has a space, since the built DLL's own path may not have
  // one.
  fs::copy_file(korvane::test::dllPath(), copy, fs::copy_options::overwrite_existing);

  {
    // The entry points run in the copy, so the module path they register is the one with the
    // space.
    HMODULE module = LoadLibraryW(copy.c_str());
    REQUIRE(module != nullptr);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto registerServer = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    auto unregisterServer =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    REQUIRE(registerServer() == S_OK);
    // COM loads the short form; the type library keeps the long one.
    checkRegistered(shortPath(copy.wstring()), copy.wstring());
    CHECK(unregisterServer() == S_OK);
    FreeLibrary(module);
  }
  fs::remove_all(folder);

  ServerModule server;
  // Registers the built DLL again, so the registry no longer points at the copy that was just
  // removed.
  CHECK(server.registerServer() == S_OK);
}
