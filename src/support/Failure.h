// The one exception type of the library. Every failure inside Korvane is a
// Failure carrying a message (what the client finally reads in an error
// object), its kind (what code that acts on a failure looks at, never the
// message) and, where the failure has one, a COM result code of its own.
// The interface boundaries (server/ErrorBoundary.h) turn it into results.
#pragma once
#include <windows.h>
#include <exception>
#include <string>

namespace korvane {

// What a failure is about, for the code that acts on it: a client's advice,
// a wait for a lock, the kind a class reports with its last error.
enum class FailureKind {
  Unclassified,            // none of the kinds below
  BadArgument,             // an argument the call refuses (a size, a name, a key)
  FileError,               // a local file cannot be opened, read or written
  FileInUse,               // another program has the local file open
  DatabaseNotFound,        // the database file named does not exist
  DatabaseFolderNotFound,  // the folder of the database file does not exist
  DatabaseBusy,            // another connection held the database locked for the whole busy timeout
  NoSuchTable,
  NoSuchField,
  NotBinary,               // the field is not one for a file's bytes (a text field, say)
  ConnectionFailed,        // the database, its server, driver, DSN or provider cannot be reached or opened
  ConnectionLost,          // the connection broke during the call
  DatabaseReadOnly,        // the database takes no writes: a read-only file, a standby, a read-only server
  ChecksumMismatch,        // the bytes read differ from the SHA-256 stored with them
  Cancelled,               // the client cancelled a transfer that keeps all or nothing: nothing changed
  NoChecksum,              // the row holds no SHA-256 to compare with
};

class Failure : public std::exception {
 public:
  explicit Failure(std::wstring message, HRESULT code = S_OK)
      : Failure(FailureKind::Unclassified, std::move(message), code) {}
  // A zero character in `message` (a client's name that holds one, say) is
  // written as \0: an error object's description ends at the first zero,
  // and the message must read the same there as everywhere else.
  Failure(FailureKind kind, std::wstring message, HRESULT code = S_OK)
      : message_(withoutZeros(std::move(message))), kind_(kind), code_(code) {}

  const std::wstring& message() const noexcept { return message_; }
  FailureKind kind() const noexcept { return kind_; }
  // The failure's own COM result code, or S_OK when it carries none.
  HRESULT code() const noexcept { return code_; }
  const char* what() const noexcept override { return "korvane::Failure"; }

 private:
  static std::wstring withoutZeros(std::wstring message);

  std::wstring message_;
  FailureKind kind_;
  HRESULT code_;
};

// Raises a Failure for a COM call that did not succeed, keeping its code.
void throwIfFailed(HRESULT hr, const wchar_t* what);

// A null pointer where a method needs one (an out-parameter, a buffer) is
// the caller's mistake: a Failure "Invalid pointer" with E_POINTER.
void requirePointer(const void* pointer);

}  // namespace korvane
