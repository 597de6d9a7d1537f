// The failure of a file operation: an I/O code and the message that belongs
// to it. The code is the system's error code after the failing call, or one
// of the file layer's own codes below.
#pragma once
#include "support/Failure.h"

#include <string>
#include <string_view>

namespace korvane {

namespace io {
// The codes with a message of their own. Where the system's error code has
// the same number, the system's failure reads as this message.
inline constexpr int FileNotFound = 2;          // "File not found" (ERROR_FILE_NOT_FOUND)
inline constexpr int InvalidFilename = 3;       // "Invalid filename" (ERROR_PATH_NOT_FOUND), also for a name
                                                // the file layer refuses itself
inline constexpr int TooManyOpenFiles = 4;      // "Too many open files" (ERROR_TOO_MANY_OPEN_FILES)
inline constexpr int AccessDenied = 5;          // "File access denied" (ERROR_ACCESS_DENIED)
inline constexpr int ReadBeyondEnd = 100;       // "Read beyond end of file"; a block read at the end
                                                // reads 0 bytes instead, so the library raises it never
inline constexpr int DiskFull = 101;            // "Disk full": a write the system took short
inline constexpr int InvalidNumericInput = 106; // "Invalid numeric input"; the library reads no numbers
                                                // from files, so it raises it never

// The file layer's own codes. They have no message of their own: like every
// code not named above, each reads "I/O error <code>".
inline constexpr int CloseRefused = 1;          // the system refused to close the handle
inline constexpr int NotBound = 102;            // an open before any name was bound
inline constexpr int NotOpen = 103;             // an operation that needs an open file
}  // namespace io

// The message of an I/O code; it depends on the code alone.
std::wstring ioErrorMessage(int code);
FailureKind ioFailureKind(int code);

// Its kind is FileInUse for the system's sharing and lock violations (32 and
// 33: another program has the file open or locked), FileError otherwise.
class IoFailure : public Failure {
 public:
  explicit IoFailure(int code) : IoFailure(code, ioErrorMessage(code)) {}

  int ioCode() const noexcept { return code_; }
  // The same failure told about the file `name` (a path; empty for the
  // standard input or output): its message followed by the name, or, for a
  // file another program has open, what to do about it.
  IoFailure about(std::wstring_view name) const;

 private:
  IoFailure(int code, std::wstring message) : Failure(ioFailureKind(code), std::move(message)), code_(code) {}

  int code_;
};

// The failure of the system file call that has just failed (GetLastError).
IoFailure lastIoFailure();

}  // namespace korvane
