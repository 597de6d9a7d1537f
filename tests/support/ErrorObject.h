// The thread's error object, as a client reads it after a failed call.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>

namespace korvane::test {

struct ErrorObject {
  GUID guid;
  std::wstring source;
  std::wstring description;
  std::wstring helpFile;
  DWORD helpContext;
};

// The error object a call left for the calling thread, taken from it.
std::optional<ErrorObject> takeErrorObject();
// The description of the error object a call left, taken from the thread;
// empty when there is none.
std::string errorText();
// Leaves a stale error object for the thread, as an earlier failed call would.
void leaveStaleErrorObject();

}  // namespace korvane::test
