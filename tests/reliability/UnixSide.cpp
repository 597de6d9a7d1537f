/*
 * Helpers for a test that drives Unix-side servers under Wine: reading what a script wrote to a
 * file, polling a condition until a deadline, starting a program without waiting for it, and
 * probing a loopback TCP port. A caller starts a program, then calls eventually with textOf or
 * accepting to see its effects.
 */
#include <winsock2.h>
#include <windows.h>
#include <doctest/doctest.h>

#include "UnixSide.h"

#include "support/Handle.h"

namespace korvane::test {

std::string textOf(const std::wstring& path) {
  // Sharing write access lets the file be read while the script writing it still has it open.
  const korvane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
  // A missing or locked file gives the same empty text as an empty file.
  if (file.get() == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool eventually(const std::function<bool()>& condition, DWORD milliseconds) {
  // The condition is asked once more after the deadline, so a zero timeout still checks it once.
  for (const ULONGLONG end = GetTickCount64() + milliseconds; GetTickCount64() < end; Sleep(100)) {
    if (condition()) return true;
  }
  return condition();
}

void startUnixProgram(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  REQUIRE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process));
  // Both handles are closed as soon as they are wrapped: the process is not waited for.
  const korvane::UniqueHandle thread(process.hThread), started(process.hProcess);
}

bool accepting(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection gives false, and the socket is closed either way.
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return connected;
}

}  // namespace korvane::test
