/*
 * Starts programs of the build with standard handles of the test's choice, and collects what they
 * print through inheritable temporary files. startWithHandles quotes each argument, starts the
 * process with handle inheritance on and returns only the process handle. exitCodeOf waits for it,
 * and runWithHandles joins the two. CapturedOutput makes a delete-on-close file that the child
 * writes through an inherited handle. runProgram and runProgramSeparately read it back only after
 * exitCodeOf has seen the child end.
 */
#include "ChildProcess.h"

#include <doctest/doctest.h>

namespace korvane::test {
namespace {

// An argument in quotes as the C runtime reads it back: the backslashes
// before a quote, or before the closing quote (C:\folder\), doubled, and a
// quote escaped.
std::wstring quoted(const std::wstring& argument) {
  // Worked cases: `C:\folder\` becomes `"C:\folder\\"`, and `a\"b` becomes `"a\\\"b"`. In the
  // second, the one backslash before the quote turns into three: two for the doubling and one
  // escaping the quote.
  std::wstring text = L"\"";
  // Backslashes are only counted, because how many to write depends on what follows them.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1. Before any other character they stay as they are.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  // The closing quote follows any trailing backslashes, so these are doubled.
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

}  // namespace

UniqueHandle startWithHandles(const std::wstring& program, const std::vector<std::wstring>& arguments,
                              const StandardHandles& handles) {
  // The program path is quoted so that spaces in it do not split it.
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const auto& argument : arguments) commandLine += L" " + quoted(argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.input;
  startup.hStdOutput = handles.output;
  startup.hStdError = handles.error;
  PROCESS_INFORMATION started{};
  const auto start = [&] {
    // CreateProcessW may write into the command line, hence a writable buffer. Inheritance must be
    // TRUE for the child to get the standard handles.
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started);
  };
  // Wine has failed, rarely, to start a process (twice in eight full runs of
  // the suite, each time in another test). Nothing of the program has run
  // then, so the start is tried once more, and the output says so.
  if (!start()) {
    MESSAGE("CreateProcessW failed with system error " << GetLastError() << "; starting the program again");
    const BOOL created = start();
    // GetLastError is read only after a failure, where it holds the start's error.
    const DWORD error = created ? ERROR_SUCCESS : GetLastError();
    INFO("CreateProcessW failed again with system error " << error);
    REQUIRE(created);
  }
  // The thread handle is only closed, when `thread` leaves scope; callers get the process alone.
  const UniqueHandle thread(started.hThread);
  return UniqueHandle(started.hProcess);
}

DWORD exitCodeOf(const UniqueHandle& process) {
  // 60000 ms is the minute; a timeout or a failed wait ends the test through REQUIRE.
  REQUIRE(WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0);
  DWORD exitCode = 0;
  REQUIRE(GetExitCodeProcess(process.get(), &exitCode));
  return exitCode;
}

DWORD runWithHandles(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const StandardHandles& handles) {
  return exitCodeOf(startWithHandles(program, arguments, handles));
}

CapturedOutput::CapturedOutput() {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  REQUIRE(GetTempPathW(MAX_PATH + 1, folder) > 0);
  // With 0 as the unique number, GetTempFileNameW creates an empty file under a new name with the
  // prefix "out".
  REQUIRE(GetTempFileNameW(folder, L"out", 0, name) != 0);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // CREATE_ALWAYS reopens the file just created. The share flags, including delete, let the child
  // open and write it while this handle holds it. Delete-on-close removes the file once every
  // handle to it is closed.
  file_ = UniqueHandle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr));
  REQUIRE(file_);
}

std::string CapturedOutput::text() const {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  OVERLAPPED at{};  // reads from the start, whatever the writer's position
  // The loop stops at the first read of 0 bytes (the end of the file) or at a failed read. Either
  // way, what was read so far is returned.
  while (ReadFile(file_.get(), buffer, sizeof buffer, &read, &at) && read > 0) {
    for (DWORD i = 0; i < read; ++i) {
      // Every '\r' is dropped, not only those before '\n'.
      if (buffer[i] != '\r') text += buffer[i];
    }
    at.Offset += read;
  }
  return text;
}

ProgramRun runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // One file takes both output and error, so their lines interleave as written.
  const CapturedOutput output;
  const DWORD exitCode =
      runWithHandles(program, arguments, {GetStdHandle(STD_INPUT_HANDLE), output.handle(), output.handle()});
  return {exitCode, output.text()};
}

SeparateProgramRun runProgramSeparately(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  const CapturedOutput output, errors;
  const DWORD exitCode =
      runWithHandles(program, arguments, {GetStdHandle(STD_INPUT_HANDLE), output.handle(), errors.handle()});
  return {exitCode, output.text(), errors.text()};
}

UniqueHandle openInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring programBesideThisOne(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  // GetModuleFileNameW returns the number of characters copied, which is the length of the path.
  const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  // With no backslash in the path, find_last_of gives npos, and npos + 1 is 0, so only the name is
  // returned.
  return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

}  // namespace korvane::test
