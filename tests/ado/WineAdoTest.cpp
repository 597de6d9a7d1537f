// Korvane under Wine's own ADO (msado15), which knows no OLE DB provider and
// answers Connection.Open of any with CO_E_CLASSSTRING and no error
// information: a transfer ends cleanly, with false and an error object that
// names the provider and the code, and leaves every file as it was.
#include <windows.h>
#include <doctest/doctest.h>

#include "ErrorObject.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/RegKey.h"

#include <algorithm>

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;

namespace {

// The server registered for ADO's Connection class in this bitness's view.
std::wstring connectionServer() {
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof path;
  RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{00000514-0000-0010-8000-00AA006D2EA4}\\InprocServer32", nullptr,
               RRF_RT_REG_SZ, nullptr, path, &size);
  return path;
}

}  // namespace

TEST_CASE("under Wine's own ADO a Provider= transfer ends cleanly with false and an error object") {
  REQUIRE(connectionServer().ends_with(L"\\msado15.dll"));
  ServerModule server;
  ComPtr<ICInOutFileDB> object;
  REQUIRE(server.create(CLSID_CInOutFileDB, object) == S_OK);

  const std::wstring folder = scratchFolder(L"wine_ado");
  const auto content = pattern(5000), old = pattern(300, 99);
  writeFile(folder + L"in.bin", content);
  writeFile(folder + L"target.bin", old);
  const Bstr in(folder + L"in.bin"), target(folder + L"target.bin"), table(L"Files"), image(L"img"), key(L"id");
  const Variant one = Variant::integer(1);

  for (const wchar_t* provider : {L"Microsoft.Jet.OLEDB.4.0", L"Microsoft.ACE.OLEDB.12.0", L"SQLOLEDB", L"SQLNCLI11"}) {
    CAPTURE(toAnsi(provider));
    const Bstr connection(L"Provider=" + std::wstring(provider) + L";Data Source=C:\\data\\files.mdb");
    const std::wstring expected = L"The ADO provider \"" + std::wstring(provider) +
                                  L"\" is not installed (Connection.Open failed with 0x800401F3)";
    for (bool write : {true, false}) {
      CAPTURE(write);
      const VARIANT_BOOL result =
          write ? object->WriteFileToDatabase(connection.get(), in.get(), 4096, table.get(), image.get(), key.get(), one)
                : object->ReadFileFromDatabase(connection.get(), target.get(), 4096, table.get(), image.get(),
                                               key.get(), one);
      CHECK(result == VARIANT_FALSE);
      const auto error = takeErrorObject();
      REQUIRE(error);
      CHECK(error->source == L"Korvane.CInOutFileDB");
      CHECK(IsEqualGUID(error->guid, IID_ICInOutFileDB));
      CHECK(error->description == expected);
      CHECK(readFile(folder + L"in.bin") == content);
      CHECK(readFile(folder + L"target.bin") == old);
      std::vector<std::wstring> files = filesIn(folder);
      std::sort(files.begin(), files.end());
      CHECK(files == std::vector<std::wstring>{L"in.bin", L"target.bin"});
    }
  }
}
