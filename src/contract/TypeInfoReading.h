// Reading a loaded type library: the views of a dual interface, and text
// forms of stored types as IDL spells them. Shared by tlbinfo and the type
// library test; the descriptions ITypeInfo lends out are held by the owners
// of support/TypeDescriptions.h. Failures are korvane::Failure naming the
// call.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <string>

#include "support/ComPtr.h"
#include "support/SystemText.h"
#include "support/TypeDescriptions.h"

namespace korvane::contract {

// A dual interface reads as its dispatch view (TKIND_DISPATCH); this is the
// vtable view (TKIND_INTERFACE) behind it.
ComPtr<ITypeInfo> vtableView(ITypeInfo& dispatchView);

// The type that implementation entry `index` refers to: the base of an
// interface or dispinterface, an interface of a coclass.
ComPtr<ITypeInfo> implementedType(ITypeInfo& info, UINT index);

// The type's own name.
std::wstring typeName(ITypeInfo& info);

// The type as IDL spells it: VT_PTR levels become '*', a user-defined type
// its name.
std::wstring typeText(ITypeInfo& context, const TYPEDESC& type);

// PARAMFLAG_* as IDL attribute names, comma separated ("in, out, optional").
std::wstring paramFlagsText(USHORT flags);

}  // namespace korvane::contract
