/*
 * Moves bytes between the standard streams and a TemporaryFile in blocks of copyBlock.
 * copyStandardInput reads standard input until its end or a broken pipe, writing each block to the
 * file and checking for Ctrl+C after every read. copyToStandardOutput reads the file back and
 * writes each block to standard output. Every failure becomes a CommandError that carries the
 * system's text for the error code.
 */
#include "StandardStreamFile.h"

#include <windows.h>

#include <vector>

#include "CommandError.h"
#include "ServerObjects.h"
#include "support/Handle.h"

namespace korvane::cli {
namespace {

// Bytes moved per ReadFile: a pipe hands over at most what its buffer holds.
constexpr DWORD copyBlock = 64 * 1024;

CommandError fileError(const std::wstring& what, const std::wstring& path) {
  // GetLastError is read when the error is built, so this must be called before any other API call
  // can replace the code.
  return CommandError(MethodFailed, what + L" " + path + L": " + systemErrorText(static_cast<long>(GetLastError())));
}

UniqueHandle openFile(const std::wstring& path, DWORD access, DWORD disposition) {
  UniqueHandle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw fileError(L"korvane's temporary file cannot be opened:", path);
  return file;
}

void writeAll(HANDLE target, const std::byte* bytes, DWORD count, const wchar_t* what) {
  DWORD written = 0;
  // A write that succeeds but writes fewer bytes than asked also throws, because neither loop
  // writes the remainder.
  if (!WriteFile(target, bytes, count, &written, nullptr) || written != count) {
    throw CommandError(MethodFailed, std::wstring(what) + L" cannot be written: " +
                                         systemErrorText(static_cast<long>(GetLastError())));
  }
}

}  // namespace

TemporaryFile::TemporaryFile() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // A result above MAX_PATH is the buffer size the path would need, which this buffer cannot hold.
  if (length == 0 || length > MAX_PATH) {
    throw CommandError(MethodFailed, L"the folder for temporary files (%TEMP%) cannot be found: " +
                                         systemErrorText(static_cast<long>(GetLastError())));
  }
  wchar_t path[MAX_PATH + 1] = {};
  // With unique number 0, GetTempFileNameW creates the file itself, so the name is taken on disk
  // before the constructor returns.
  if (GetTempFileNameW(folder, L"kor", 0, path) == 0) {
    throw fileError(L"korvane cannot make a temporary file in", folder);
  }
  path_ = path;
}

// The result is ignored, because a destructor cannot report it.
TemporaryFile::~TemporaryFile() { DeleteFileW(path_.c_str()); }

std::uint64_t copyStandardInput(const std::wstring& path, const ConsoleInterrupt& interrupt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!isOpenHandle(input)) throw CommandError(MethodFailed, L"there is no standard input to read");
  // TRUNCATE_EXISTING needs the file to exist already, as the TemporaryFile constructor leaves it.
  const UniqueHandle file = openFile(path, GENERIC_WRITE, TRUNCATE_EXISTING);
  std::vector<std::byte> block(copyBlock);
  std::uint64_t copied = 0;
  for (;;) {
    DWORD count = 0;
    const bool read = ReadFile(input, block.data(), copyBlock, &count, nullptr);
    // The code is taken at once, before any later call can replace the thread's last error.
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    // Ctrl+C may also be what ended a read from the console.
    if (interrupt.requested()) {
      throw CommandError(Cancelled, L"cancelled while reading standard input: nothing has been stored");
    }
    if (!read) {
      // The writer of a pipe closing it is the end of the input.
      if (error == ERROR_BROKEN_PIPE) break;
      throw CommandError(MethodFailed,
                         std::wstring(L"standard input cannot be read: ") + systemErrorText(static_cast<long>(error)));
    }
    // A read that succeeds with zero bytes is the end of the input.
    if (count == 0) break;
    writeAll(file.get(), block.data(), count, L"korvane's temporary file");
    copied += count;
  }
  return copied;
}

std::uint64_t copyToStandardOutput(const std::wstring& path) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isOpenHandle(output)) throw CommandError(MethodFailed, L"there is no standard output to write");
  const UniqueHandle file = openFile(path, GENERIC_READ, OPEN_EXISTING);
  std::vector<std::byte> block(copyBlock);
  std::uint64_t copied = 0;
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file.get(), block.data(), copyBlock, &count, nullptr)) {
      throw fileError(L"korvane's temporary file cannot be read:", path);
    }
    if (count == 0) break;
    writeAll(output, block.data(), count, standardOutputName);
    copied += count;
  }
  return copied;
}

}  // namespace korvane::cli
