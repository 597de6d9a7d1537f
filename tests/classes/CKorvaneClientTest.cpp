// CKorvane as client programs reach it once Korvane.dll is registered:
// CoCreateInstance by CLSID or ProgID, and the C++ example ListRegistryValues
// run against a key the test creates.
#include <windows.h>
#include <doctest/doctest.h>

#include <map>
#include <string>

#include "ChildProcess.h"
#include "Korvane_TLB.h"
#include "ScratchKey.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Variant.h"

using namespace std::string_literals;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::Variant;
using korvane::test::ComApartment;
using korvane::test::ProgramRun;
using korvane::test::runProgram;
using korvane::test::windowsPath;
using korvane::test::currentUserKey;
using korvane::test::toAnsi;
using korvane::test::ScratchKey;
using korvane::test::fromAnsi;

namespace {

// REQUIRE ends the test if the name cannot be read; on success length holds the characters
// written, without the terminating zero.
std::string computerName() {
  char name[256];
  DWORD length = sizeof name;
  REQUIRE(GetComputerNameA(name, &length));
  return std::string(name, length);
}

// Every value of a key, name to data, read the way a client loops over them.
std::map<std::wstring, std::wstring> allValues(ICKorvane& korvane, const std::string& path) {
  const Bstr subKey(fromAnsi(path));
  std::map<std::wstring, std::wstring> values;
  // Indexes count up from 0 until ERROR_NO_MORE_ITEMS; any other code stops the test, so an
  // unreadable key fails here rather than giving an empty map.
  for (long index = 0;; ++index) {
    Bstr name, value;
    long type = 0;
    const long code = korvane.RegEnumValue(currentUserKey(), subKey.get(), index, name.put(), &type, value.put());
    if (code == ERROR_NO_MORE_ITEMS) return values;
    REQUIRE(code == ERROR_SUCCESS);
    // The data come back one character per byte, which is why the expected strings carry
    // terminating zeros and raw number bytes.
    values[std::wstring(name.view())] = value.view();
  }
}

// Passes the sub-key under HKEY_CURRENT_USER as the example's only argument.
ProgramRun runExample(const std::string& subKey) {
  return runProgram(windowsPath(KORVANE_LISTREGISTRYVALUES_EXAMPLE), {fromAnsi(subKey)});
}

}  // namespace

TEST_CASE("a registered CKorvane is created by CLSID and by ProgID and reads a key's values") {
  ComApartment apartment;
  ScratchKey key;
  key.setString("greeting", "hello");
  key.setNumber("count", 1);

  CLSID byProgId{};
  // CLSIDFromProgID reads the registry, so this needs the registration the file's header
  // describes.
  REQUIRE(CLSIDFromProgID(L"Korvane.CKorvane", &byProgId) == S_OK);
  // Both class IDs go through the same checks, so creation by ProgID must give an object that
  // behaves like one made by CLSID.
  for (const CLSID* clsid : {&CLSID_CKorvane, static_cast<const CLSID*>(&byProgId)}) {
    ComPtr<ICKorvane> korvane;
    REQUIRE(korvane::createInstance(*clsid, korvane) == S_OK);
    // The string keeps its terminating zero, and the number 1 comes back as its four bytes, low
    // byte first.
    const std::map<std::wstring, std::wstring> expected = {{L"greeting", L"hello\0"s}, {L"count", L"\1\0\0\0"s}};
    CHECK(allValues(*korvane.get(), key.path()) == expected);

    Variant name;
    korvane->GetcomputerName(name.put());
    REQUIRE(name.type() == VT_BSTR);
    // Compared in ANSI, the form computerName reads with GetComputerNameA.
    CHECK(toAnsi(Bstr::view(V_BSTR(name.get()))) == computerName());
  }
}

TEST_CASE("the example lists a key's values and the computer name") {
  ScratchKey key;
  key.setString("greeting", "hello");
  key.setNumber("count", 42);
  const BYTE binary[] = {0xDE, 0xAD, 0x00, 0x80};
  key.set("bytes", REG_BINARY, binary);
  // 256 bytes of data, one more than the 255 the example's message names, so that message must
  // appear.
  const std::string tooLong(256, 'x');
  key.set("too long", REG_BINARY, std::span(reinterpret_cast<const BYTE*>(tooLong.data()), tooLong.size()));

  const ProgramRun run = runExample(key.path());
  CAPTURE(run.output);
  CHECK(run.exitCode == 0);
  // The registry decides the order of the values.
  for (const std::string& line : {"HKEY_CURRENT_USER\\" + key.path(), "  greeting (type 1) = hello"s,
                                  "  count (type 4) = 42"s, "  bytes (type 3) = de ad 00 80"s,
                                  "Computer name: " + computerName()}) {
    CAPTURE(line);
    CHECK(run.output.find(line + "\n") != std::string::npos);
  }
  CHECK(run.output.find(": name or data longer than 255 bytes\n") != std::string::npos);
}

TEST_CASE("the example reports a key it cannot read") {
  ScratchKey key;
  // A sub-key that was never created; the example must exit with 1 and report the failing code.
  const ProgramRun run = runExample(key.path() + "\\missing");
  CAPTURE(run.output);
  CHECK(run.exitCode == 1);
  CHECK(run.output.find("the key cannot be read: code ") != std::string::npos);
}
