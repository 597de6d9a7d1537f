// The help korvane.exe prints: for the program, and for each command with
// examples.
#pragma once
#include <string>
#include <string_view>

namespace korvane::cli {

bool isCommand(std::wstring_view name);
// The usage lines of a command, or of every command for an empty name.
std::wstring usageLines(std::wstring_view command);
// The full help of a command, or of the program for an empty name.
std::wstring helpText(std::wstring_view command);
std::wstring versionText();

}  // namespace korvane::cli
