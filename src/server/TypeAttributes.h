// One value read from a type's attributes (ITypeInfo::GetTypeAttr), which
// are released again before it is returned.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include "support/Failure.h"

namespace korvane {

template <class Read>
auto fromTypeAttributes(ITypeInfo& info, Read read) {
  TYPEATTR* attributes = nullptr;
  throwIfFailed(info.GetTypeAttr(&attributes), L"Reading type attributes");
  const auto value = read(*attributes);
  info.ReleaseTypeAttr(attributes);
  return value;
}

}  // namespace korvane
