/*
 * Each function asks type information or a type library for a description and throws through
 * throwIfFailed when the call fails. It then pairs the description with its owner, so that the
 * holder gives the description back when it is destroyed.
 */
#include "support/TypeDescriptions.h"

#include "support/Failure.h"

namespace korvane {

TypeAttributes typeAttributesOf(ITypeInfo& info) {
  TYPEATTR* attributes = nullptr;
  throwIfFailed(info.GetTypeAttr(&attributes), L"ITypeInfo::GetTypeAttr");
  // Built only after a successful call, so a holder only ever gives back a description that was
  // lent.
  return {info, attributes};
}

FunctionDescription functionDescriptionOf(ITypeInfo& info, UINT index) {
  FUNCDESC* description = nullptr;
  throwIfFailed(info.GetFuncDesc(index, &description), L"ITypeInfo::GetFuncDesc");
  return {info, description};
}

VariableDescription variableDescriptionOf(ITypeInfo& info, UINT index) {
  VARDESC* description = nullptr;
  throwIfFailed(info.GetVarDesc(index, &description), L"ITypeInfo::GetVarDesc");
  return {info, description};
}

LibraryAttributes libraryAttributesOf(ITypeLib& library) {
  TLIBATTR* attributes = nullptr;
  throwIfFailed(library.GetLibAttr(&attributes), L"ITypeLib::GetLibAttr");
  return {library, attributes};
}

}  // namespace korvane
