// tlbinfo <module>: prints what a built Korvane.dll (or any module or .tlb)
// carries for its clients: the version resource and the embedded type
// library with every type, member, parameter and constant.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contract/TypeInfoReading.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Failure.h"

namespace korvane::tlbinfo {
namespace {

using contract::implementedType;
using contract::paramFlagsText;
using contract::typeName;
using contract::typeText;
using contract::vtableView;

// A null BSTR prints as none, while an empty but present string prints as two quotes, so a missing
// help string stays distinguishable from a blank one.
std::wstring quoted(const Bstr& text) { return text.get() ? L"\"" + std::wstring(text.view()) + L"\"" : L"none"; }

// --- version resource -----------------------------------------------------

void printVersionResource(const wchar_t* path) {
  DWORD ignored = 0;
  // A size of zero covers both a module without a version resource and a failure to read one;
  // GetLastError tells which, and the tool reports it and carries on to the type library.
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) {
    std::wprintf(L"Version resource: none (error %lu)\n", GetLastError());
    return;
  }
  // The buffer must outlive every pointer the query lambda returns, since VerQueryValueW points
  // into this block rather than copying.
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) {
    throwIfFailed(HRESULT_FROM_WIN32(GetLastError()), L"GetFileVersionInfo");
  }
  // Returns null for a value the resource lacks; length receives the value's size, in bytes for
  // the translation table.
  auto query = [&block](const std::wstring& name, UINT& length) -> void* {
    void* value = nullptr;
    return VerQueryValueW(block.data(), name.c_str(), &value, &length) ? value : nullptr;
  };
  UINT length = 0;
  std::wprintf(L"Version resource\n");
  // The root path yields the fixed-size binary block; each 32-bit half holds two 16-bit parts, so
  // a dwFileVersionMS of 0x00010002 with LS 0x00030004 prints 1.2.3.4.
  if (auto* fixed = static_cast<VS_FIXEDFILEINFO*>(query(L"\\", length))) {
    std::wprintf(L"  file version     %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    std::wprintf(L"  product version  %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                 LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                 LOWORD(fixed->dwProductVersionLS));
  }
  auto* translations = static_cast<WORD*>(query(L"\\VarFileInfo\\Translation", length));
  // The translation table is pairs of WORDs, language then code page; a length of 8 bytes gives 4
  // words and so two pairs.
  const UINT translationWords = translations ? UINT(length / sizeof(WORD)) : 0;
  // Stepping by two with index + 1 < words reads only whole pairs, so a trailing odd word is
  // ignored.
  for (UINT index = 0; index + 1 < translationWords; index += 2) {
    wchar_t table[16];
    // The string-table key is the two words as eight hex digits, so 0x0409 and 0x04B0 give
    // 040904B0.
    std::swprintf(table, 16, L"%04X%04X", translations[index], translations[index + 1]);
    std::wprintf(L"  strings %ls\n", table);
    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                L"OriginalFilename", L"ProductName", L"ProductVersion", L"OLESelfRegister",
                                L"DatabaseEngine"}) {
      // Each name is looked up in every translation's table, and names a table lacks are simply
      // skipped.
      auto* value = static_cast<const wchar_t*>(query(L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + name, length));
      if (value) std::wprintf(L"    %-17ls \"%ls\"\n", name, value);
    }
  }
}

// --- type library ------------------------------------------------------------

const wchar_t* systemKindText(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return L"SYS_WIN16";
    case SYS_WIN32: return L"SYS_WIN32";
    case SYS_MAC: return L"SYS_MAC";
    case SYS_WIN64: return L"SYS_WIN64";
    default: return L"unknown system kind";
  }
}

const wchar_t* typeKindText(TYPEKIND kind) {
  switch (kind) {
    case TKIND_ENUM: return L"enum";
    case TKIND_RECORD: return L"struct";
    case TKIND_MODULE: return L"module";
    case TKIND_INTERFACE: return L"interface";
    case TKIND_DISPATCH: return L"dispinterface";
    case TKIND_COCLASS: return L"coclass";
    case TKIND_ALIAS: return L"typedef";
    case TKIND_UNION: return L"union";
    default: return L"unknown kind";
  }
}

// Flags are joined in the order of this table, not bit order, and a type with no flag set prints
// none.
std::wstring typeFlagsText(WORD flags) {
  static const std::pair<WORD, const wchar_t*> names[] = {
      {TYPEFLAG_FAPPOBJECT, L"appobject"},   {TYPEFLAG_FCANCREATE, L"cancreate"},
      {TYPEFLAG_FLICENSED, L"licensed"},     {TYPEFLAG_FPREDECLID, L"predeclid"},
      {TYPEFLAG_FHIDDEN, L"hidden"},         {TYPEFLAG_FCONTROL, L"control"},
      {TYPEFLAG_FDUAL, L"dual"},             {TYPEFLAG_FNONEXTENSIBLE, L"nonextensible"},
      {TYPEFLAG_FOLEAUTOMATION, L"oleautomation"}, {TYPEFLAG_FRESTRICTED, L"restricted"},
      {TYPEFLAG_FAGGREGATABLE, L"aggregatable"},   {TYPEFLAG_FREPLACEABLE, L"replaceable"},
      {TYPEFLAG_FDISPATCHABLE, L"dispatchable"},   {TYPEFLAG_FREVERSEBIND, L"reversebind"},
      {TYPEFLAG_FPROXY, L"proxy"},
  };
  std::wstring text;
  for (const auto& [flag, name] : names) {
    if (flags & flag) text += (text.empty() ? L"" : L", ") + std::wstring(name);
  }
  return text.empty() ? L"none" : text;
}

std::wstring libFlagsText(WORD flags) {
  std::wstring text;
  if (flags & LIBFLAG_FRESTRICTED) text += L"restricted ";
  if (flags & LIBFLAG_FCONTROL) text += L"control ";
  if (flags & LIBFLAG_FHIDDEN) text += L"hidden ";
  if (flags & LIBFLAG_FHASDISKIMAGE) text += L"hasdiskimage ";
  // Every name carries a trailing space that substr removes, so hidden plus hasdiskimage prints
  // "hidden hasdiskimage", space-separated unlike the type flags.
  return text.empty() ? L"none" : text.substr(0, text.size() - 1);
}

// Unlike the other flag texts this returns an empty string when no flag is set, which prints as []
// before the interface name.
std::wstring implFlagsText(INT flags) {
  std::wstring text;
  if (flags & IMPLTYPEFLAG_FDEFAULT) text += L"default";
  if (flags & IMPLTYPEFLAG_FSOURCE) text += text.empty() ? L"source" : L", source";
  if (flags & IMPLTYPEFLAG_FRESTRICTED) text += text.empty() ? L"restricted" : L", restricted";
  if (flags & IMPLTYPEFLAG_FDEFAULTVTABLE) text += text.empty() ? L"defaultvtable" : L", defaultvtable";
  return text;
}

const wchar_t* invokeKindText(INVOKEKIND kind) {
  switch (kind) {
    // Plain methods get no prefix; the accessor prefixes end in a space so they sit directly
    // before the return type.
    case INVOKE_FUNC: return L"";
    case INVOKE_PROPERTYGET: return L"propget ";
    case INVOKE_PROPERTYPUT: return L"propput ";
    case INVOKE_PROPERTYPUTREF: return L"propputref ";
    default: return L"? ";
  }
}

std::wstring defaultValueText(const PARAMDESC& param) {
  // Both the flag and the extension pointer are checked, so a parameter flagged as defaulted
  // without a stored value prints nothing extra.
  if (!(param.wParamFlags & PARAMFLAG_FHASDEFAULT) || !param.pparamdescex) return {};
  const VARIANT& value = param.pparamdescex->varDefaultValue;
  switch (V_VT(&value)) {
    case VT_BSTR: return L" = \"" + std::wstring(Bstr::view(V_BSTR(&value))) + L"\"";
    case VT_BOOL: return V_BOOL(&value) ? L" = true" : L" = false";
    case VT_I4: return L" = " + std::to_wstring(V_I4(&value));
    // Only strings, booleans and 32-bit integers are rendered; any other type shows its VARTYPE
    // number, so a double default reads "<a default of VT 5>".
    default: return L" = <a default of VT " + std::to_wstring(V_VT(&value)) + L">";
  }
}

// Small DISPIDs in decimal, the system's reserved ones in hexadecimal.
std::wstring dispidText(MEMBERID id) {
  // Negative DISPIDs fail the range test and print as the unsigned 32-bit pattern, so -4 becomes
  // 0xFFFFFFFC.
  if (id >= 0 && id < 0x10000) return std::to_wstring(id);
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(id));
  return text;
}

// The names stored for one function: the function's own, then its
// parameters' (a property put's value has none).
std::vector<std::wstring> storedNames(ITypeInfo& info, MEMBERID id, UINT count) {
  // One slot for the function's name plus one per parameter; GetNames may fill fewer, reported in
  // found.
  std::vector<BSTR> names(count + 1, nullptr);
  UINT found = 0;
  throwIfFailed(info.GetNames(id, names.data(), UINT(names.size()), &found), L"ITypeInfo::GetNames");
  std::vector<std::wstring> result;
  // Only the first found entries were filled; the rest stay null and are never read.
  for (UINT index = 0; index < found; ++index) result.emplace_back(Bstr::adopt(names[index]).view());
  return result;
}

void printFunction(const ComPtr<ITypeInfo>& info, UINT index, TYPEKIND kind) {
  const FunctionDescription func = functionDescriptionOf(*info.get(), index);
  // Names and help strings are stored per function but read per DISPID: for
  // a property they are those of its first accessor, so the parameter names
  // of a put are not shown.
  Bstr name, help;
  throwIfFailed(info->GetDocumentation(func->memid, name.put(), help.put(), nullptr, nullptr),
                L"ITypeInfo::GetDocumentation");
  const std::vector<std::wstring> names = storedNames(*info.get(), func->memid, func->cParams);
  const bool namesAreThisFunctions = func->invkind == INVOKE_FUNC || func->invkind == INVOKE_PROPERTYGET;

  std::wstring line = L"    ";
  // oVft is a byte offset into the vtable, so dividing by the pointer size gives the slot: offset
  // 56 on a 64-bit build is slot 7.
  if (kind == TKIND_INTERFACE) line += L"slot " + std::to_wstring(func->oVft / sizeof(void*)) + L", ";
  line += L"id " + dispidText(func->memid) + L": " + invokeKindText(func->invkind) +
          typeText(*info.get(), func->elemdescFunc.tdesc) + L" " + std::wstring(name.view()) + L"(";
  for (SHORT param = 0; param < func->cParams; ++param) {
    const ELEMDESC& elem = func->lprgelemdescParam[param];
    if (param) line += L", ";
    line += L"[" + paramFlagsText(elem.paramdesc.wParamFlags) + L"] " + typeText(*info.get(), elem.tdesc);
    // names[0] is the function's own name, so parameter i's name is names[i + 1]; the size check
    // drops parameters past the names actually found.
    if (namesAreThisFunctions && size_t(param) + 1 < names.size()) line += L" " + names[param + 1];
    line += defaultValueText(elem.paramdesc);
  }
  line += L")";
  if (help.get()) line += L"  " + quoted(help);
  std::wprintf(L"%ls\n", line.c_str());
}

// An enumeration's constants (or any type's variables): id, name, value and help.
void printVariables(const ComPtr<ITypeInfo>& info, UINT count) {
  for (UINT index = 0; index < count; ++index) {
    const VariableDescription var = variableDescriptionOf(*info.get(), index);
    Bstr name, help;
    throwIfFailed(info->GetDocumentation(var->memid, name.put(), help.put(), nullptr, nullptr),
                  L"ITypeInfo::GetDocumentation");
    std::wstring line = L"    id " + dispidText(var->memid) + L": " + typeText(*info.get(), var->elemdescVar.tdesc) +
                        L" " + std::wstring(name.view());
    // Only VT_I4 constants get a value printed; a constant of any other variant type shows just
    // its type and name.
    if (var->varkind == VAR_CONST && var->lpvarValue && V_VT(var->lpvarValue) == VT_I4) {
      line += L" = " + std::to_wstring(V_I4(var->lpvarValue));
    }
    if (help.get()) line += L"  " + quoted(help);
    std::wprintf(L"%ls\n", line.c_str());
  }
}

void printBasesAndMembers(const ComPtr<ITypeInfo>& info) {
  const TypeAttributes attr = typeAttributesOf(*info.get());
  // For a coclass these entries are the interfaces it implements, each with its flags; for other
  // kinds they are the base types.
  for (UINT entry = 0; entry < attr->cImplTypes; ++entry) {
    const std::wstring name = typeName(*implementedType(*info.get(), entry).get());
    if (attr->typekind == TKIND_COCLASS) {
      INT flags = 0;
      throwIfFailed(info->GetImplTypeFlags(entry, &flags), L"ITypeInfo::GetImplTypeFlags");
      std::wprintf(L"    [%ls] %ls\n", implFlagsText(flags).c_str(), name.c_str());
    } else {
      std::wprintf(L"    base %ls\n", name.c_str());
    }
  }
  // A dispatch view lists the functions of its base (IDispatch) first.
  UINT first = 0;
  // cbSizeVft divided by the pointer size is the base's slot count, for example 56 bytes giving 7
  // skipped functions on a 64-bit build; the guard keeps first from passing cFuncs.
  if (attr->typekind == TKIND_DISPATCH && attr->cFuncs >= attr->cbSizeVft / sizeof(void*)) {
    first = UINT(attr->cbSizeVft / sizeof(void*));
    std::wprintf(L"    (%u functions of the base first)\n", first);
  }
  for (UINT index = first; index < attr->cFuncs; ++index) printFunction(info, index, attr->typekind);
  printVariables(info, attr->cVars);
}

void printType(ITypeLib& lib, UINT index) {
  ComPtr<ITypeInfo> info;
  throwIfFailed(lib.GetTypeInfo(index, info.put()), L"ITypeLib::GetTypeInfo");
  const TypeAttributes attr = typeAttributesOf(*info.get());
  Bstr name, help;
  DWORD context = 0;
  // The context is the type's help context id, printed even when zero.
  throwIfFailed(lib.GetDocumentation(INT(index), name.put(), help.put(), &context, nullptr), L"ITypeLib::GetDocumentation");
  std::wprintf(L"[%u] %ls %ls %ls  version %u.%u\n", index, typeKindText(attr->typekind),
               std::wstring(name.view()).c_str(), guidText(attr->guid).c_str(), attr->wMajorVerNum, attr->wMinorVerNum);
  std::wprintf(L"    flags %ls; help %ls, context %lu\n", typeFlagsText(attr->wTypeFlags).c_str(), quoted(help).c_str(),
               context);

  // A dual interface reads as its dispatch view; its members and slots are
  // those of the vtable view behind it.
  ComPtr<ITypeInfo> members = info;
  // After the switch, members is an interface, so printBasesAndMembers shows slot numbers and
  // skips no dispatch base functions.
  if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) {
    members = vtableView(*info.get());
    std::wprintf(L"    dual, with a vtable view:\n");
  }
  const TypeAttributes membersAttr = typeAttributesOf(*members.get());
  // Slot counts are shown only for interfaces, which includes the vtable view of a dual interface.
  if (membersAttr->typekind == TKIND_INTERFACE) {
    std::wprintf(L"    %ls of %u slots (%u bytes), flags %ls\n", typeKindText(membersAttr->typekind),
                 unsigned(membersAttr->cbSizeVft / sizeof(void*)), membersAttr->cbSizeVft,
                 typeFlagsText(membersAttr->wTypeFlags).c_str());
  }
  if (membersAttr->typekind == TKIND_ENUM) {
    std::wprintf(L"    %u constants; instance size %lu, alignment %u\n", unsigned(membersAttr->cVars),
                 membersAttr->cbSizeInstance, unsigned(membersAttr->cbAlignment));
  }
  printBasesAndMembers(members);
}

void printTypeLibrary(const wchar_t* path) {
  ComPtr<ITypeLib> lib;
  // REGKIND_NONE reads the library, embedded in the module or as a .tlb file, without registering
  // it.
  throwIfFailed(LoadTypeLibEx(path, REGKIND_NONE, lib.put()), L"LoadTypeLibEx");
  Bstr name, help, helpFile;
  DWORD context = 0;
  // Index -1 asks for the library's own documentation instead of one type's.
  throwIfFailed(lib->GetDocumentation(-1, name.put(), help.put(), &context, helpFile.put()),
                L"ITypeLib::GetDocumentation");
  const LibraryAttributes attr = libraryAttributesOf(*lib.get());
  std::wprintf(L"Type library %ls %u.%u %ls\n", std::wstring(name.view()).c_str(), attr->wMajorVerNum,
               attr->wMinorVerNum, guidText(attr->guid).c_str());
  std::wprintf(L"  locale %lu, %ls, flags %ls; help %ls, help file %ls, context %lu\n", attr->lcid,
               systemKindText(attr->syskind), libFlagsText(attr->wLibFlags).c_str(), quoted(help).c_str(),
               quoted(helpFile).c_str(), context);
  const UINT count = lib->GetTypeInfoCount();
  std::wprintf(L"  %u types\n", count);
  // Types print in library index order, the same index shown in brackets on each type's first
  // line.
  for (UINT index = 0; index < count; ++index) printType(*lib.get(), index);
}

}  // namespace
}  // namespace korvane::tlbinfo

int wmain(int argc, wchar_t** argv) {
  // Exactly one argument is accepted; anything else prints usage and exits with 2, while 0 is
  // success and 1 a failure.
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: tlbinfo <Korvane.dll>\n");
    return 2;
  }
  try {
    std::wprintf(L"%ls\n", argv[1]);
    // A missing version resource only prints a note, so a bare .tlb still reaches the type-library
    // listing; a failure there throws.
    korvane::tlbinfo::printVersionResource(argv[1]);
    korvane::tlbinfo::printTypeLibrary(argv[1]);
    return 0;
  } catch (const korvane::Failure& failure) {
    // Flushing stdout first keeps the partial listing ahead of the error message when both streams
    // go to the same console.
    std::fflush(stdout);
    std::fwprintf(stderr, L"tlbinfo: %ls\n", failure.message().c_str());
    return 1;
  }
}
