/*
 * Maps I/O codes to their messages and failure kinds, and rewrites a failure so that it names the
 * file it concerns.
 */
#include "file/IoFailure.h"

#include <windows.h>

namespace korvane {

std::wstring ioErrorMessage(int code) {
  switch (code) {
    case io::FileNotFound: return L"File not found";
    case io::InvalidFilename: return L"Invalid filename";
    case io::TooManyOpenFiles: return L"Too many open files";
    case io::AccessDenied: return L"File access denied";
    case io::ReadBeyondEnd: return L"Read beyond end of file";
    case io::DiskFull: return L"Disk full";
    case io::InvalidNumericInput: return L"Invalid numeric input";
  }
  // Any code without a message of its own, such as 32, reads as "I/O error 32".
  return L"I/O error " + std::to_wstring(code);
}

FailureKind ioFailureKind(int code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? FailureKind::FileInUse
                                                                         : FailureKind::FileError;
}

IoFailure IoFailure::about(std::wstring_view name) const {
  // The empty name stands for a standard handle, so the message names that handle instead of an
  // empty path.
  const std::wstring file = name.empty() ? std::wstring(L"the standard input or output") : std::wstring(name);
  if (kind() == FailureKind::FileInUse) {
    return IoFailure(code_, L"The file " + file + L" is in use by another program (" + message() +
                                L"): close it there, then try again");
  }
  // For example, code 2 for the name N reads "File not found: N".
  return IoFailure(code_, message() + L": " + file);
}

IoFailure lastIoFailure() {
  return IoFailure(static_cast<int>(GetLastError()));
}

}  // namespace korvane
