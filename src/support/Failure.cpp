/*
 * Builds Failures: it escapes zeros in messages, wraps failed HRESULTs and refuses null pointers.
 */
#include "support/Failure.h"

#include "support/SystemText.h"

namespace korvane {

std::wstring Failure::withoutZeros(std::wstring message) {
  // Resuming at at + 2 skips the inserted backslash and 0, so a, zero, b becomes a\0b.
  for (std::size_t at = message.find(L'\0'); at != std::wstring::npos; at = message.find(L'\0', at + 2)) {
    message.replace(at, 1, L"\\0");
  }
  return message;
}

void throwIfFailed(HRESULT hr, const wchar_t* what) {
  if (SUCCEEDED(hr)) return;
  throw Failure(std::wstring(what) + L" failed (" + hexCode(hr) + L")", hr);
}

void requirePointer(const void* pointer) {
  if (!pointer) throw Failure(FailureKind::BadArgument, L"Invalid pointer", E_POINTER);
}

}  // namespace korvane
