// The exit codes of korvane.exe and the one exception that ends a command
// with a message for the user.
#pragma once
#include <string>
#include <utility>

namespace korvane::cli {

enum ExitCode : int {
  Success = 0,
  MethodFailed = 1,       // the server answered false, or could not do what was asked
  BadUsage = 2,           // the command line is wrong
  ServerUnavailable = 3,  // a Korvane class could not be created
  Cancelled = 130,        // Ctrl+C stopped a transfer (128 + SIGINT, as shells report it)
};

class CommandError {
 public:
  CommandError(ExitCode code, std::wstring message) : code_(code), message_(std::move(message)) {}
  ExitCode code() const { return code_; }
  const std::wstring& message() const { return message_; }

 private:
  ExitCode code_;
  std::wstring message_;
};

}  // namespace korvane::cli
