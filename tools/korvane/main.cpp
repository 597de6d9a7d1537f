// korvane: Korvane's classes from the command line. A table for files made,
// a file into a database field and back with a live progress bar and Ctrl+C
// (Korvane.CInOutFileDB), the values of a registry key and the computer name
// (Korvane.CKorvane).
// An ordinary client of the registered server: it creates the classes with
// CoCreateInstance and links none of the server's code.
#include <objbase.h>
#include <windows.h>

#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "CommandError.h"
#include "CommandLine.h"
#include "HelpText.h"
#include "RegistryCommands.h"
#include "ServerVersion.h"
#include "TextStream.h"
#include "Commands.h"

namespace korvane::cli {
namespace {

// COM for the main thread, which runs the commands, for a scope.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) throw CommandError(ServerUnavailable, L"COM cannot be initialised (" + std::to_wstring(hr) + L")");
  }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

ExitCode run(const Command& command) {
  return std::visit(
      [](const auto& request) -> ExitCode {
        using Request = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<Request, HelpRequest>) {
          standardOutput().write(helpText(request.command));
          return Success;
        } else if constexpr (std::is_same_v<Request, VersionRequest>) {
          const ComApartment apartment;
          standardOutput().write(versionText() + L"\n" + serverVersionText());
          return Success;
        } else {
          const ComApartment apartment;
          if constexpr (std::is_same_v<Request, InitCommand>) return runInit(request);
          if constexpr (std::is_same_v<Request, PutCommand>) return runPut(request);
          if constexpr (std::is_same_v<Request, GetCommand>) return runGet(request);
          if constexpr (std::is_same_v<Request, ListCommand>) return runList(request);
          if constexpr (std::is_same_v<Request, DeleteCommand>) return runDelete(request);
          if constexpr (std::is_same_v<Request, VerifyCommand>) return runVerify(request);
          if constexpr (std::is_same_v<Request, RegValuesCommand>) return runRegValues(request);
          if constexpr (std::is_same_v<Request, ComputerNameCommand>) return runComputerName(request);
        }
      },
      command);
}

}  // namespace
}  // namespace korvane::cli

int wmain(int argc, wchar_t** argv) {
  using namespace korvane::cli;
  try {
    const std::vector<std::wstring_view> arguments(argv + 1, argv + argc);
    return run(parseCommandLine(arguments));
  } catch (const CommandError& error) {
    standardError().write(L"korvane: " + error.message() + L"\n");
    return error.code();
  } catch (const std::bad_alloc&) {
    standardError().write(L"korvane: out of memory\n");
    return MethodFailed;
  }
}
