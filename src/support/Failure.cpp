#include "support/Failure.h"

#include "support/SystemText.h"

namespace korvane {

void throwIfFailed(HRESULT hr, const wchar_t* what) {
  if (SUCCEEDED(hr)) return;
  throw Failure(std::wstring(what) + L" failed (" + hexCode(hr) + L")", hr);
}

void requirePointer(const void* pointer) {
  if (!pointer) throw Failure(FailureKind::BadArgument, L"Invalid pointer", E_POINTER);
}

}  // namespace korvane
