// Runs programs of the build (example clients, child programs behind the
// standard-handle cases) as a user would, with standard handles of the
// test's choice.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

#include "support/Handle.h"

namespace korvane::test {

// The standard handles a program starts with; null ones it does not get.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Starts `program` with the arguments, each passed as one quoted argument,
// and the given standard handles, on the test's console if it has one, and
// returns the process.
UniqueHandle startWithHandles(const std::wstring& program, const std::vector<std::wstring>& arguments,
                              const StandardHandles& handles);

// Waits up to a minute for a started program to end; its exit code.
DWORD exitCodeOf(const UniqueHandle& process);

// Runs `program` as startWithHandles does, waits for it to end and returns
// its exit code.
DWORD runWithHandles(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const StandardHandles& handles);

struct ProgramRun {
  DWORD exitCode;
  std::string output;  // standard output and error together, with \r\n as \n
};

// Runs `program` as runWithHandles does and collects what it prints.
ProgramRun runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);

struct SeparateProgramRun {
  DWORD exitCode;
  std::string output;  // standard output, with \r\n as \n
  std::string errors;  // standard error, the same
};

// Runs `program` as runProgram does, keeping standard output and standard
// error apart.
SeparateProgramRun runProgramSeparately(const std::wstring& program, const std::vector<std::wstring>& arguments);

// A temporary file that a program started by the test can inherit as a
// standard handle, and read back as text once the program has ended. The
// output goes to a file rather than a pipe: a Wine service that the program
// starts would inherit a pipe's write end and keep it open, so the end of
// the output could not be told by the pipe closing.
class CapturedOutput {
 public:
  CapturedOutput();
  HANDLE handle() const { return file_.get(); }
  // Everything written so far, with \r\n as \n.
  std::string text() const;

 private:
  UniqueHandle file_;
};

// A file opened so that a program started by the test can inherit it as a
// standard handle.
UniqueHandle openInheritable(const std::wstring& path, DWORD access, DWORD disposition);

// A program built in the same folder as the running test program.
std::wstring programBesideThisOne(const std::wstring& name);

}  // namespace korvane::test
