// Ctrl+C and Ctrl+Break while a transfer runs. The first press is noted for
// the transfer, which stops after the chunk in hand; a second press ends the
// process at once with STATUS_CONTROL_C_EXIT, as the system's own handler
// does on Windows (Wine's ends it with exit code 0, which would pass for
// success). Both events are handled alike: Ctrl+Break is what a program
// started in a process group of its own receives.
#pragma once
#include <windows.h>

namespace korvane::cli {

class ConsoleInterrupt {
 public:
  // Installs the handler for the lifetime of the object; one at a time.
  ConsoleInterrupt();
  ~ConsoleInterrupt();
  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

  // Whether Ctrl+C or Ctrl+Break has been pressed since the object was made.
  bool requested() const;

 private:
  static BOOL WINAPI onControlEvent(DWORD event);
};

}  // namespace korvane::cli
