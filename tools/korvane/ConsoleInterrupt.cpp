#include "ConsoleInterrupt.h"

#include <atomic>

namespace korvane::cli {
namespace {

// The system calls the handler on a thread of its own.
std::atomic<bool> pressed{false};

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
  pressed = false;
  SetConsoleCtrlHandler(onControlEvent, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() { SetConsoleCtrlHandler(onControlEvent, FALSE); }

bool ConsoleInterrupt::requested() const { return pressed; }

BOOL WINAPI ConsoleInterrupt::onControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (pressed.exchange(true)) ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace korvane::cli
