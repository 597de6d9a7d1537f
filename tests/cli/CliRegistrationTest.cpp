// korvane.exe when Korvane's classes cannot be created: unregistered, or
// registered for the other bitness only. The test unregisters the DLL of its
// own bitness and registers it again before it ends.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CliSupport.h"

using namespace korvane::test;

namespace {

constexpr bool is64Bit = sizeof(void*) == 8;
const std::string bits = is64Bit ? "64-bit" : "32-bit";
const std::string otherBits = is64Bit ? "32-bit" : "64-bit";

// regsvr32 of this bitness; a 32-bit program reaches the 64-bit one through
// sysnative, a 64-bit program the 32-bit one in syswow64.
const std::wstring regsvr32 = L"C:\\windows\\system32\\regsvr32.exe";
const std::wstring otherRegsvr32 =
    is64Bit ? L"C:\\windows\\syswow64\\regsvr32.exe" : L"C:\\windows\\sysnative\\regsvr32.exe";

void registration(const std::wstring& program, const std::wstring& dll, bool registering) {
  std::vector<std::wstring> arguments{L"/s"};
  if (!registering) arguments.push_back(L"/u");
  arguments.push_back(dll);
  REQUIRE(runProgram(program, arguments).exitCode == 0);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Leaves both DLLs registered, as the tests of each bitness expect them.
struct RegisteredAgainAtTheEnd {
  std::wstring otherDll;
  ~RegisteredAgainAtTheEnd() {
    registration(regsvr32, dllPath(), true);
    if (exists(otherDll)) registration(otherRegsvr32, otherDll, true);
  }
};

const std::vector<std::vector<std::wstring>> commands = {
    {L"computername"},
    {L"put", L"DRIVER={SQLite3};Database=/nowhere.db", L"Files", L"Data", L"C:\\windows\\win.ini", L"--quiet"},
};

// The explanation is the second line; the fragments are parts of it.
void checkUnavailable(const std::vector<std::string>& fragments) {
  for (const auto& arguments : commands) {
    const SeparateProgramRun run = runKorvane(arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 3);
    CHECK(run.output == "");
    const std::string progId = arguments[0] == L"put" ? "Korvane.CInOutFileDB" : "Korvane.CKorvane";
    // In korvane's words, which read the same on Windows and under Wine.
    CHECK(run.errors.starts_with("korvane: " + progId +
                                 " cannot be created: the class is not registered (0x80040154).\n"));
    const std::size_t second = run.errors.find('\n') + 1;
    const std::string why = run.errors.substr(second, run.errors.find('\n', second) - second);
    CAPTURE(why);
    for (const std::string& fragment : fragments) CHECK(why.find(fragment) != std::string::npos);
    CHECK(run.errors.ends_with(std::string("To register the ") + (is64Bit ? "64-bit (Win64)" : "32-bit (Win32)") +
                               " Korvane.dll, run as an administrator:\n  C:\\Windows\\" +
                               (is64Bit ? "System32" : "SysWOW64") + "\\regsvr32.exe <folder>\\Korvane.dll\n"));
  }
}

}  // namespace

TEST_CASE("without a registered server korvane ends with 3 and tells how to register it") {
  const std::wstring otherDll = windowsPath(KORVANE_OTHER_DLL_PATH);
  const RegisteredAgainAtTheEnd restore{otherDll};
  registration(regsvr32, dllPath(), false);

  SUBCASE("registered for the other bitness only") {
    if (!exists(otherDll)) {
      MESSAGE("the other bitness is not built: skipped");
      return;
    }
    registration(otherRegsvr32, otherDll, true);
    // The registered path is the DLL's, perhaps in its short form.
    checkUnavailable({"Korvane.dll is registered for " + otherBits + " programs only (\"", "Korvane.dll\"), ",
                      "and this korvane.exe is " + bits + ": run the " + otherBits +
                          " korvane.exe instead, or register Korvane.dll for " + bits + " programs too."});
  }
  SUBCASE("registered for neither bitness") {
    if (exists(otherDll)) registration(otherRegsvr32, otherDll, false);
    checkUnavailable({"Korvane.dll is not registered for " + bits + " programs."});
    // The version is the program's own; of the server it says why it has none.
    const SeparateProgramRun version = runKorvane({L"--version"});
    CHECK(version.exitCode == 0);
    CHECK(version.output.ends_with(")\nKorvane.dll: not registered for " + bits + " programs\n"));
  }
}
