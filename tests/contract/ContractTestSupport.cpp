/*
 * Helpers shared by the contract tests. doctest prints wide strings as quoted ANSI text. The type
 * library is loaded from the tested DLL without registering it. Members are named the way the C++
 * declarations name them, with get_ or put_ for property accessors, so test messages and slot
 * checks can match type-library members to C++ methods.
 */
#include "ContractTestSupport.h"

#include "TestSupport.h"
#include "contract/TypeInfoReading.h"

namespace doctest {
String StringMaker<std::wstring>::convert(const std::wstring& text) {
  return ("\"" + korvane::test::toAnsi(text) + "\"").c_str();
}
}  // namespace doctest

namespace korvane::test {

ComPtr<ITypeLib> loadTypeLibrary() {
  ComPtr<ITypeLib> lib;
  REQUIRE(LoadTypeLibEx(dllPath().c_str(), REGKIND_NONE, lib.put()) == S_OK);
  return lib;
}

ComPtr<ITypeInfo> typeAt(ITypeLib& lib, UINT index) {
  ComPtr<ITypeInfo> info;
  REQUIRE(lib.GetTypeInfo(index, info.put()) == S_OK);
  return info;
}

ComPtr<ITypeInfo> memberView(const ComPtr<ITypeInfo>& type, const ExpectedType& expected) {
  // Only an interface is swapped for its vtable view, whose function descriptions carry vtable
  // offsets. Other kinds are returned as they are.
  return expected.kind == TKIND_INTERFACE ? contract::vtableView(*type.get()) : type;
}

std::wstring cppName(const wchar_t* name, INVOKEKIND kind) {
  switch (kind) {
    case INVOKE_PROPERTYGET: return std::wstring(L"get_") + name;
    case INVOKE_PROPERTYPUT: return std::wstring(L"put_") + name;
    default: return name;
  }
}

std::string describe(const ExpectedType& type) { return "type " + toAnsi(type.name); }

std::string describe(const ExpectedType& type, const ExpectedFunction& function) {
  return toAnsi(type.name) + "." + toAnsi(cppName(function.name, function.invokeKind));
}

}  // namespace korvane::test
