// The Unix side of a test under Wine: servers that scripts run beside the
// test program, reached through the files the scripts write and the
// programs the test starts.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace korvane::test {

// The text of a file with its trailing line ends taken off; empty when the
// file cannot be read.
std::string textOf(const std::wstring& path);

// Whether `condition` holds within `milliseconds`, asked every 100 ms.
bool eventually(const std::function<bool()>& condition, DWORD milliseconds);

// Starts a Unix program (a command line such as L"/bin/sh -c \"...\"").
// Wine does not let a Windows program wait for a Unix one: the caller polls
// for what the program leaves behind.
void startUnixProgram(std::wstring commandLine);

// Whether something accepts TCP connections on 127.0.0.1 at `port`. Needs
// WSAStartup.
bool accepting(int port);

}  // namespace korvane::test
