// The type library as clients read it from the built Korvane.dll, compared
// with the contract written out in ExpectedContract.cpp.
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ContractTestSupport.h"
#include "Korvane_TLB.h"
#include "StoredTypeLib.h"
#include "TestSupport.h"
#include "contract/TypeInfoReading.h"
#include "support/Bstr.h"
#include "support/Handle.h"
#include "support/Failure.h"

using namespace korvane;
using namespace korvane::contract;
using namespace korvane::test;

// Lets doctest report a korvane::Failure escaping a test by its message, converted with toAnsi,
// rather than as an unknown exception.
REGISTER_EXCEPTION_TRANSLATOR(const korvane::Failure& failure) {
  return doctest::String(toAnsi(failure.message()).c_str());
}

namespace {

// The system kind the library must report is the test build's own: 64-bit pointers expect
// SYS_WIN64, so the tests and the module they load must share a bitness; the same value feeds the
// name hash in the enumeration test.
constexpr SYSKIND ownSystemKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
// Turns slot counts into the byte sizes and offsets the attributes report: ICInOutFileDB4's 34
// slots are 272 bytes with 8-byte pointers and 136 with 4-byte ones.
constexpr UINT pointerSize = sizeof(void*);

// Records each TYPELIB name as text, writing integer identifiers as "#" followed by the number, so
// resource 1 becomes L"#1"; returning TRUE keeps the enumeration going.
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(
      IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
  return TRUE;
}

// Collects every language under which TYPELIB resource 1 exists; returning TRUE continues the
// enumeration.
BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
  return TRUE;
}

// A dual interface's dispatch view reports the stored flags without
// oleautomation, which describes the vtable behind it.
WORD dispatchViewFlags(const ExpectedType& type) {
  // Only TKIND_INTERFACE rows lose the bit: ICFileAccess's dual | oleautomation | dispatchable
  // becomes dual | dispatchable, while a dispinterface or coclass keeps its flags as written.
  return type.kind == TKIND_INTERFACE ? WORD(type.flags & ~TYPEFLAG_FOLEAUTOMATION) : type.flags;
}

// Maps an unnamed parameter to the empty string, the same text that value_or(L"") gives for a
// stored parameter without a name.
std::wstring nameOrEmpty(const wchar_t* text) { return text ? text : L""; }

// Checks that a type came from the named library by asking the type for its containing library and
// comparing identity, version, locale and name. It is used both for the library's own interfaces
// and for the stdole bases.
void checkLibraryOf(ITypeInfo& type, const wchar_t* guid, const wchar_t* name, WORD major, WORD minor, LCID lcid) {
  ComPtr<ITypeLib> lib;
  UINT index = 0;
  REQUIRE(type.GetContainingTypeLib(lib.put(), &index) == S_OK);
  const LibraryAttributes attr = libraryAttributesOf(*lib.get());
  CHECK(guidText(attr->guid) == std::wstring(guid));
  CHECK(attr->wMajorVerNum == major);
  CHECK(attr->wMinorVerNum == minor);
  CHECK(attr->lcid == lcid);
  Bstr libName;
  // Index -1 asks for the library's own documentation rather than that of a type.
  REQUIRE(lib->GetDocumentation(-1, libName.put(), nullptr, nullptr, nullptr) == S_OK);
  CHECK(std::wstring(libName.view()) == std::wstring(name));
}

void checkDefault(const PARAMDESC& stored, const ExpectedDefault& expected) {
  // No expected default means nothing is compared here; whether the stored parameter claims a
  // default is still decided by the flags check in checkFunction.
  if (expected.type == VT_EMPTY) return;
  // Required so that a missing PARAMDESCEX stops the test before its value is read.
  REQUIRE(stored.pparamdescex != nullptr);
  const VARIANT& value = stored.pparamdescex->varDefaultValue;
  REQUIRE(V_VT(&value) == expected.type);
  // Only the branch for the expected VARTYPE runs: IDField's default compares as the text ID,
  // MaxRows's as V_I4 equal to 1000, and Cancel's as V_BOOL equal to VARIANT_FALSE.
  if (expected.type == VT_BSTR) CHECK(std::wstring(Bstr::view(V_BSTR(&value))) == std::wstring(expected.text));
  if (expected.type == VT_BOOL) CHECK(V_BOOL(&value) == expected.value);
  if (expected.type == VT_I4) CHECK(V_I4(&value) == expected.value);
}

// The names GetNames gives for a DISPID: those of the first function that
// has it, which for a property is its get.
std::vector<std::wstring> namesOf(ITypeInfo& view, MEMBERID id) {
  // Sixteen entries cover the largest request in the table: a name plus seven parameters, as for
  // WriteFileToDatabase or ListStoredFiles.
  BSTR names[16] = {};
  UINT count = 0;
  REQUIRE(view.GetNames(id, names, 16, &count) == S_OK);
  std::vector<std::wstring> result;
  // GetNames leaves the returned strings for the caller to free; each is passed to Bstr::adopt and
  // its text is copied into the result.
  for (UINT index = 0; index < count; ++index) result.emplace_back(Bstr::adopt(names[index]).view());
  return result;
}

// index is the function's position in the view and slot its place in the vtable; kind decides
// whether oVft is compared, which happens only for FUNC_PUREVIRTUAL members.
void checkFunction(const ComPtr<ITypeInfo>& view, UINT index, const ExpectedFunction& expected, FUNCKIND kind,
                   int slot) {
  const FunctionDescription func = functionDescriptionOf(*view.get(), index);
  CHECK(func->memid == expected.id);
  CHECK(func->funckind == kind);
  CHECK(func->invkind == expected.invokeKind);
  // Every member in the table is expected as stdcall with no function flags and cParamsOpt 0, so
  // optional arguments show only in the parameter flags.
  CHECK(func->callconv == CC_STDCALL);
  CHECK(func->wFuncFlags == 0);
  CHECK(func->cParamsOpt == 0);
  // oVft is a byte offset: ICInOutFileDB2's CreateStore, at slot 9, is at 72 with 8-byte pointers.
  if (kind == FUNC_PUREVIRTUAL) CHECK(func->oVft == SHORT(slot * pointerSize));
  CHECK(typeText(*view.get(), func->elemdescFunc.tdesc) == std::wstring(expected.result));

  Bstr name, help;
  // Starting at 1 lets the check below see that GetDocumentation actually wrote the help context
  // 0.
  DWORD context = 1;
  REQUIRE(view->GetDocumentation(func->memid, name.put(), help.put(), &context, nullptr) == S_OK);
  CHECK(std::wstring(name.view()) == std::wstring(expected.name));
  if (expected.helpString) {
    CHECK(std::wstring(help.view()) == std::wstring(expected.helpString));
  } else {
    // A row without a help string expects a null BSTR, not an empty one.
    CHECK(help.get() == nullptr);
  }
  CHECK(context == 0);

  // REQUIRE rather than CHECK, since the loop below reads lprgelemdescParam at every expected
  // position.
  REQUIRE(func->cParams == SHORT(expected.params.size()));
  for (size_t param = 0; param < expected.params.size(); ++param) {
    const ExpectedParam& wanted = expected.params[param];
    const ELEMDESC& stored = func->lprgelemdescParam[param];
    INFO("parameter ", param + 1);
    CHECK(typeText(*view.get(), stored.tdesc) == std::wstring(wanted.type));
    // Both sides go through paramFlagsText, so the whole combination must match, not just the bits
    // the table names.
    CHECK(paramFlagsText(stored.paramdesc.wParamFlags) == paramFlagsText(wanted.flags));
    checkDefault(stored.paramdesc, wanted.defaultValue);
  }

  // A put shares its DISPID with its get, and GetNames answers with the first function that has
  // the DISPID. For FileName's put it would return FileName and Value, the get's names, so puts
  // are left to the stored-names test.
  if (expected.invokeKind != INVOKE_PROPERTYPUT) {
    std::vector<std::wstring> names{expected.name};
    // Unlike the late-binding lookup, GetNames lists a retval parameter too, so every parameter
    // name is expected.
    for (const ExpectedParam& param : expected.params) names.emplace_back(param.name);
    CHECK(namesOf(*view.get(), expected.id) == names);
  }
}

}  // namespace

TEST_CASE("the type library is the only, language-neutral TYPELIB resource, number 1") {
  const LoadedModule module(LoadLibraryExW(dllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  REQUIRE(module);
  std::vector<std::wstring> names;
  EnumResourceNamesW(module.get(), L"TYPELIB", collectName, reinterpret_cast<LONG_PTR>(&names));
  CHECK(names == std::vector<std::wstring>{L"#1"});
  std::vector<WORD> languages;
  EnumResourceLanguagesW(module.get(), L"TYPELIB", MAKEINTRESOURCEW(1), collectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  // Exactly one language, the neutral one, so a language-specific copy beside it fails the test.
  CHECK(languages == std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});
  // The exact lookup of resource 1 in that language must then find it.
  CHECK(FindResourceExW(module.get(), L"TYPELIB", MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)));
}

TEST_CASE("the library's own attributes") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  const LibraryAttributes attr = libraryAttributesOf(*lib.get());
  CHECK(guidText(attr->guid) == std::wstring(expectedLibrary.guid));
  CHECK(attr->wMajorVerNum == expectedLibrary.majorVersion);
  CHECK(attr->wMinorVerNum == expectedLibrary.minorVersion);
  CHECK(attr->lcid == expectedLibrary.lcid);
  CHECK(attr->syskind == ownSystemKind);
  // The platform marks every library it read from a file; nothing is stored.
  CHECK((attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE) == 0);

  Bstr name, help, helpFile;
  DWORD context = 1;
  REQUIRE(lib->GetDocumentation(-1, name.put(), help.put(), &context, helpFile.put()) == S_OK);
  CHECK(std::wstring(name.view()) == std::wstring(expectedLibrary.name));
  CHECK(std::wstring(help.view()) == std::wstring(expectedLibrary.helpString));
  // No help file is stored, so the path comes back null.
  CHECK(helpFile.get() == nullptr);
  CHECK(context == 0);
  // The count must equal the table's length, which lets the other tests address types by their
  // table index.
  CHECK(lib->GetTypeInfoCount() == expectedTypes.size());
}

TEST_CASE("the types in order, the original eight first: kind, identifier, version, flags and help string") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    INFO(describe(expected));
    Bstr name, help;
    DWORD context = 1;
    // The library's type index and the table's index are the same number, so each row is compared
    // with the type at its position.
    REQUIRE(lib->GetDocumentation(INT(index), name.put(), help.put(), &context, nullptr) == S_OK);
    CHECK(std::wstring(name.view()) == std::wstring(expected.name));
    CHECK(std::wstring(help.view()) == std::wstring(expected.helpString));
    CHECK(context == 0);

    // An interface is stored as a dual one: the library hands out its
    // dispatch view first and the described interface behind it.
    ComPtr<ITypeInfo> type = typeAt(*lib.get(), index);
    // Every TKIND_INTERFACE row is treated as dual: the stored type is its dispatch view, and the
    // row's kind and flags belong to the vtable view behind it.
    const bool dual = expected.kind == TKIND_INTERFACE;
    // Two views per type: the stored one and, for a dual interface, the vtable behind it. A
    // non-dual type's second entry is null and is skipped below; both views must carry the row's
    // identifier and version 1.0.
    const struct {
      const char* view;
      ComPtr<ITypeInfo> info;
      TYPEKIND kind;
      WORD flags;
    } views[] = {
        {"as stored", type, dual ? TKIND_DISPATCH : expected.kind, dispatchViewFlags(expected)},
        {"the vtable behind it", dual ? memberView(type, expected) : nullptr, TKIND_INTERFACE, expected.flags},
    };
    for (const auto& v : views) {
      if (!v.info) continue;
      INFO(v.view);
      const TypeAttributes attr = typeAttributesOf(*v.info.get());
      CHECK(attr->typekind == v.kind);
      CHECK(guidText(attr->guid) == std::wstring(expected.guid));
      CHECK(attr->wMajorVerNum == 1);
      CHECK(attr->wMinorVerNum == 0);
      CHECK(attr->wTypeFlags == v.flags);
    }
    const TypeAttributes attr = typeAttributesOf(*type.get());
    // Locale and implemented-type count are read from the stored view; a coclass must list as many
    // interfaces as its row, five for CInOutFileDB.
    CHECK(attr->lcid == 0);
    if (expected.kind == TKIND_COCLASS) CHECK(attr->cImplTypes == expected.implemented.size());
    if (!dual) continue;

    const TypeAttributes vtableAttr = typeAttributesOf(*views[1].info.get());
    // The vtable's size counts inherited slots too: ICFileAccess's 15 slots are 120 bytes with
    // 8-byte pointers, while cFuncs below counts only its own 8 functions.
    CHECK(vtableAttr->cbSizeVft == expected.vtableSlots * pointerSize);
    CHECK(vtableAttr->cFuncs == expected.functions.size());
  }
}

TEST_CASE("interfaces and dispinterfaces derive from IUnknown or IDispatch of the imported stdole2, or from an "
          "interface of the library") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    // Coclasses and enumerations have no parent and are skipped.
    if (!expected.parent) continue;
    INFO(describe(expected));
    ComPtr<ITypeInfo> view = memberView(typeAt(*lib.get(), index), expected);
    const TypeAttributes attr = typeAttributesOf(*view.get());
    // Exactly one implemented type: the single base the row names.
    REQUIRE(attr->cImplTypes == 1);
    ComPtr<ITypeInfo> base = implementedType(*view.get(), 0);
    CHECK(typeName(*base.get()) == std::wstring(expected.parent));
    // A parent found in the table is one of the library's own interfaces, as ICInOutFileDB is for
    // ICInOutFileDB2. It must be that interface's vtable view, sized by its slots (9, or 72 bytes
    // with 8-byte pointers), and must belong to this library.
    if (const ExpectedType* own = expectedType(expected.parent)) {
      // The vtable view of the library's own interface, its slots before the extension's.
      const TypeAttributes baseAttr = typeAttributesOf(*base.get());
      CHECK(baseAttr->typekind == TKIND_INTERFACE);
      CHECK(guidText(baseAttr->guid) == std::wstring(own->guid));
      CHECK(baseAttr->cbSizeVft == own->vtableSlots * pointerSize);
      checkLibraryOf(*base.get(), expectedLibrary.guid, expectedLibrary.name, expectedLibrary.majorVersion,
                     expectedLibrary.minorVersion, expectedLibrary.lcid);
      continue;
    }
    // Otherwise the parent must be IUnknown or IDispatch of stdole; expectedBase throws for any
    // other name, which fails the test case.
    const ExpectedBase& wanted = expectedBase(expected.parent);
    CHECK(guidText(typeAttributesOf(*base.get())->guid) == std::wstring(wanted.guid));
    checkLibraryOf(*base.get(), expectedImport.guid, expectedImport.name, expectedImport.majorVersion,
                   expectedImport.minorVersion, expectedImport.lcid);
  }
}

TEST_CASE("members: slot, DISPID, invoke kind, result, help string and every parameter") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    if (expected.kind == TKIND_COCLASS || expected.kind == TKIND_ENUM) continue;
    ComPtr<ITypeInfo> view = memberView(typeAt(*lib.get(), index), expected);
    const TypeAttributes attr = typeAttributesOf(*view.get());
    // A dispinterface lists the functions of IDispatch before its own.
    const UINT inherited = expected.kind == TKIND_DISPATCH ? UINT(expectedBase(L"IDispatch").slots) : 0;
    INFO(describe(expected));
    REQUIRE(attr->cFuncs == inherited + expected.functions.size());
    const ExpectedType* ownParent = expectedType(expected.parent);
    // The row's own functions start right after its parent's slots: ICInOutFileDB3's parent
    // ICInOutFileDB2 has 11, so LastErrorKind is at slot 11, LastKey at 12 and ListStoredFiles at
    // 13.
    const int firstSlot = ownParent ? ownParent->vtableSlots : expectedBase(expected.parent).slots;
    for (UINT member = 0; member < expected.functions.size(); ++member) {
      INFO(describe(expected, expected.functions[member]));
      // The view position skips IDispatch's seven for a dispinterface: OnPercentComplete is
      // function 7 of ICInOutFileDBEvents, whose cFuncs must be 8.
      checkFunction(view, inherited + member, expected.functions[member],
                    expected.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL, firstSlot + int(member));
    }
  }
}

TEST_CASE("late binding: the dispatch views map member and parameter names to DISPIDs and positions") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    // Coclasses have no names to bind; enumerations pass through because they have no functions to
    // check.
    if (expected.kind == TKIND_COCLASS) continue;
    ComPtr<ITypeInfo> dispatchView = typeAt(*lib.get(), index);
    for (const ExpectedFunction& function : expected.functions) {
      INFO(describe(expected, function));
      std::vector<std::wstring> names{function.name};
      // Named arguments, which VB binds through the same call. A retval is
      // the call's result, not an argument.
      if (function.invokeKind == INVOKE_FUNC) {
        for (const ExpectedParam& param : function.params) {
          // ListStoredFiles, for instance, asks for its own name and six parameters, leaving out
          // Rows.
          if (!(param.flags & PARAMFLAG_FRETVAL)) names.emplace_back(param.name);
        }
      }
      std::vector<LPOLESTR> request;
      // The pointers point into names, which is not resized afterwards, so they stay valid for the
      // call.
      for (std::wstring& name : names) request.push_back(name.data());
      // Prefilled with -2 so that an identifier the call leaves unwritten fails the comparisons.
      std::vector<MEMBERID> ids(names.size(), -2);
      REQUIRE(dispatchView->GetIDsOfNames(request.data(), UINT(request.size()), ids.data()) == S_OK);
      CHECK(ids[0] == function.id);
      // Parameter names map to their zero-based positions: ConStr, the first, gets 0 and Table
      // gets 1. Properties ask for their own name only.
      for (size_t position = 1; position < ids.size(); ++position) CHECK(ids[position] == MEMBERID(position - 1));
    }
  }
}

TEST_CASE("coclasses name their interfaces with the default and source flags") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    if (expected.kind != TKIND_COCLASS) continue;
    INFO(describe(expected));
    ComPtr<ITypeInfo> coclass = typeAt(*lib.get(), index);
    for (UINT entry = 0; entry < expected.implemented.size(); ++entry) {
      INFO("entry ", entry);
      ComPtr<ITypeInfo> implemented = implementedType(*coclass.get(), entry);
      CHECK(typeName(*implemented.get()) == std::wstring(expected.implemented[entry].name));
      checkLibraryOf(*implemented.get(), expectedLibrary.guid, expectedLibrary.name, expectedLibrary.majorVersion,
                     expectedLibrary.minorVersion, expectedLibrary.lcid);
      // Prefilled with -1, which no expected flags value equals, so a call that writes nothing
      // cannot pass.
      INT flags = -1;
      REQUIRE(coclass->GetImplTypeFlags(entry, &flags) == S_OK);
      // Entry order counts: CInOutFileDB's entry 1 must be the events interface with default |
      // source, and entries 2 to 4 the extension interfaces with 0.
      CHECK(flags == expected.implemented[entry].flags);
    }
  }
}

TEST_CASE("the stored names: hashed under locale 0x409, every function's parameters, the unnamed put value") {
  // Reads the library's bytes straight from the resource rather than through ITypeLib, for the
  // hash locale and the stored name entries of each function.
  const StoredTypeLib stored = StoredTypeLib::fromModule(dllPath());
  CHECK(stored.hashLocale() == 0x409);
  for (UINT index = 0; index < expectedTypes.size(); ++index) {
    const ExpectedType& expected = expectedTypes[index];
    for (UINT member = 0; member < expected.functions.size(); ++member) {
      const ExpectedFunction& function = expected.functions[member];
      INFO(describe(expected, function));
      // The row's function position is taken as its stored position; coclasses and enumerations
      // have no functions and skip this loop.
      const StoredFunctionNames names = stored.names(index, member);
      CHECK(names.function == std::wstring(function.name));
      REQUIRE(names.params.size() == function.params.size());
      for (size_t param = 0; param < function.params.size(); ++param) {
        INFO("parameter ", param + 1);
        // An unnamed stored parameter, such as each put's value, must have no name entry at all,
        // not an empty name.
        CHECK(names.params[param].has_value() == (function.params[param].name != nullptr));
        CHECK(names.params[param].value_or(L"") == nameOrEmpty(function.params[param].name));
      }
    }
  }
}

TEST_CASE("the extensions leave the original alone: each level of CInOutFileDB's interfaces knows its own and "
          "its bases' members only") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  ComPtr<ITypeInfo> coclass;
  // Starts from the coclass and reaches each interface level through its implemented entries.
  REQUIRE(lib->GetTypeInfoOfGuid(CLSID_CInOutFileDB, coclass.put()) == S_OK);
  // The coclass's entries 0, 2, 3 and 4, from the default interface to the most derived.
  const struct {
    const wchar_t* name;
    UINT entry;
    UINT dispatchFunctions;  // IUnknown's and IDispatch's seven, then the members of every level up to this one
  } levels[] = {
      {L"ICInOutFileDB", 0, 7 + 2},
      {L"ICInOutFileDB2", 2, 7 + 2 + 2},
      {L"ICInOutFileDB3", 3, 7 + 2 + 2 + 3},
      {L"ICInOutFileDB4", 4, 7 + 2 + 2 + 3 + 20},
  };
  // Names as a script binds them: each view resolves what it declares or
  // inherits, under the DISPIDs the level that added them gave them.
  const struct {
    const wchar_t* name;
    MEMBERID id;
    size_t level;  // the index in `levels` of the interface that adds it
  } members[] = {
      {L"WriteFileToDatabase", 2, 0}, {L"ReadFileFromDatabase", 4, 0}, {L"CreateStore", 5, 1},
      {L"LastError", 6, 1},           {L"LastErrorKind", 7, 2},        {L"LastKey", 8, 2},
      {L"ListStoredFiles", 9, 2},     {L"OpenStore", 10, 3},           {L"PutFile", 12, 3},
      {L"DeleteFileByName", 16, 3},   {L"AllOrNothing", 20, 3},        {L"HashField", 24, 3},
  };
  for (size_t level = 0; level < std::size(levels); ++level) {
    INFO(toAnsi(levels[level].name));
    ComPtr<ITypeInfo> view = implementedType(*coclass.get(), levels[level].entry);
    REQUIRE(typeName(*view.get()) == levels[level].name);
    // The dispatch view counts inherited functions: ICInOutFileDB3 lists 7 + 2 + 2 + 3 = 14.
    CHECK(typeAttributesOf(*view.get())->cFuncs == levels[level].dispatchFunctions);
    for (const auto& member : members) {
      INFO(toAnsi(member.name));
      // GetIDsOfNames takes non-const name pointers; the literal is only read.
      LPOLESTR name = const_cast<LPOLESTR>(member.name);
      MEMBERID id = -2;
      // A name is known from the level that adds it upward: OpenStore, added at level 3, gives
      // DISP_E_UNKNOWNNAME on ICInOutFileDB3 and DISPID 10 on ICInOutFileDB4.
      const bool known = member.level <= level;
      CHECK(view->GetIDsOfNames(&name, 1, &id) == (known ? S_OK : DISP_E_UNKNOWNNAME));
      if (known) CHECK(id == member.id);
    }
  }
}

TEST_CASE("the enumerations: TKIND_ENUM after the original types, their constants VT_I4 in order, bound by name "
          "in the library, and the property LastErrorKind typed with KorvaneErrorKind") {
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  ComPtr<ITypeComp> libraryNames;
  REQUIRE(lib->GetTypeComp(libraryNames.put()) == S_OK);
  for (const wchar_t* enumerationName : {L"KorvaneErrorKind", L"KorvaneListedKind", L"KorvanePutOutcome"}) {
    INFO(toAnsi(enumerationName));
    // Each of the three names is in the table, so the dereference finds a row, and its position in
    // the vector is its library index.
    const ExpectedType& expected = *expectedType(enumerationName);
    const UINT index = UINT(&expected - expectedTypes.data());
    CHECK(index >= 9);  // after the eight original types and ICInOutFileDB2
    ComPtr<ITypeInfo> enumeration = typeAt(*lib.get(), index);
    const TypeAttributes attr = typeAttributesOf(*enumeration.get());
    CHECK(attr->typekind == TKIND_ENUM);
    CHECK(attr->cFuncs == 0);
    CHECK(attr->cImplTypes == 0);
    // An enumeration implements nothing and has no functions and no vtable, only its constants.
    CHECK(attr->cbSizeVft == 0);
    REQUIRE(attr->cVars == expected.constants.size());

    for (UINT member = 0; member < expected.constants.size(); ++member) {
      const ExpectedConstant& constant = expected.constants[member];
      INFO(toAnsi(constant.name));
      const VariableDescription var = variableDescriptionOf(*enumeration.get(), member);
      CHECK(var->varkind == VAR_CONST);
      // Constants are numbered upward from 0x40000000 by position: kvNoRow, the second constant of
      // KorvaneErrorKind, is 0x40000001.
      CHECK(var->memid == MEMBERID(0x40000000 + member));
      CHECK(var->wVarFlags == 0);
      CHECK(var->elemdescVar.tdesc.vt == VT_I4);
      REQUIRE(var->lpvarValue != nullptr);
      CHECK(V_VT(var->lpvarValue) == VT_I4);
      CHECK(V_I4(var->lpvarValue) == constant.value);
      Bstr name, help;
      REQUIRE(enumeration->GetDocumentation(var->memid, name.put(), help.put(), nullptr, nullptr) == S_OK);
      CHECK(std::wstring(name.view()) == std::wstring(constant.name));
      CHECK(std::wstring(help.view()) == std::wstring(constant.helpString));

      // How Visual Basic finds a constant named in code: bound by its name
      // among all the library's names, to this variable.
      ComPtr<ITypeInfo> boundIn;
      DESCKIND kind = DESCKIND_NONE;
      BINDPTR bound{};
      // Binds the name through the library's ITypeComp, using the hash LHashValOfNameSys computes
      // for this system kind and locale 0. The result must be a variable description in the same
      // enumeration that holds the constant's value.
      REQUIRE(libraryNames->Bind(const_cast<LPOLESTR>(constant.name),
                                 LHashValOfNameSys(ownSystemKind, 0, constant.name), 0, boundIn.put(), &kind,
                                 &bound) == S_OK);
      REQUIRE(kind == DESCKIND_VARDESC);
      CHECK(V_I4(bound.lpvardesc->lpvarValue) == constant.value);
      // The VARDESC belongs to the type it was bound in and is released through that type before
      // the type's attributes are read.
      boundIn->ReleaseVarDesc(bound.lpvardesc);
      CHECK(guidText(typeAttributesOf(*boundIn.get())->guid) == std::wstring(expected.guid));
    }
  }

  // Its position in the table is its library index, which is compared below with the index the
  // referenced type reports.
  const ExpectedType& expected = *expectedType(L"KorvaneErrorKind");
  const UINT index = UINT(&expected - expectedTypes.data());
  // The property's result refers to the enumeration itself, in both views:
  // the vtable's [out, retval] pointer and the dispatch view's result.
  ComPtr<ITypeInfo> dispatchView;
  REQUIRE(lib->GetTypeInfoOfGuid(IID_ICInOutFileDB3, dispatchView.put()) == S_OK);
  ComPtr<ITypeInfo> vtable = vtableView(*dispatchView.get());
  // Function 0 of the vtable view is LastErrorKind, the first of ICInOutFileDB3's own functions.
  const FunctionDescription property = functionDescriptionOf(*vtable.get(), 0);
  REQUIRE(property->cParams == 1);
  const TYPEDESC& value = property->lprgelemdescParam[0].tdesc;
  // The [out, retval] parameter is a pointer to a user-defined type, and the referenced type is
  // resolved through its hreftype.
  REQUIRE(value.vt == VT_PTR);
  REQUIRE(value.lptdesc->vt == VT_USERDEFINED);
  ComPtr<ITypeInfo> referenced;
  REQUIRE(vtable->GetRefTypeInfo(value.lptdesc->hreftype, referenced.put()) == S_OK);
  CHECK(typeAttributesOf(*referenced.get())->typekind == TKIND_ENUM);
  CHECK(guidText(typeAttributesOf(*referenced.get())->guid) == std::wstring(expected.guid));
  UINT referencedIndex = 0;
  ComPtr<ITypeLib> container;
  REQUIRE(referenced->GetContainingTypeLib(container.put(), &referencedIndex) == S_OK);
  // The referenced enumeration must sit at KorvaneErrorKind's own index in this library.
  CHECK(referencedIndex == index);

  // The dispatch view lists the inherited functions first; the property is
  // found by its DISPID (Wine's GetFuncIndexOfMemId answers its index among
  // the interface's own functions, 0, not the view's).
  const UINT dispatchFunctions = typeAttributesOf(*dispatchView.get())->cFuncs;
  UINT dispatchIndex = 0;
  // A linear search by DISPID over the dispatch view's functions; reaching the end fails the
  // REQUIRE below.
  while (dispatchIndex < dispatchFunctions &&
         functionDescriptionOf(*dispatchView.get(), dispatchIndex)->memid != DISPID_LastErrorKind) {
    ++dispatchIndex;
  }
  REQUIRE(dispatchIndex < dispatchFunctions);
  const FunctionDescription dispatched = functionDescriptionOf(*dispatchView.get(), dispatchIndex);
  CHECK(dispatched->funckind == FUNC_DISPATCH);
  CHECK(dispatched->invkind == INVOKE_PROPERTYGET);
  // In the dispatch view the retval is the result itself, so the get takes no parameters and its
  // result is typed KorvaneErrorKind.
  CHECK(dispatched->cParams == 0);
  CHECK(typeText(*dispatchView.get(), dispatched->elemdescFunc.tdesc) == L"KorvaneErrorKind");
}
