// The C++ declarations of Korvane_TLB agree with the type library: the
// identifiers and the enumeration's constants carry the library's values,
// and every vtable slot the library stores for a member runs the C++ method
// of that member.
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "ContractTestSupport.h"
#include "Korvane_TLB.h"
#include "TestSupport.h"
#include "contract/TypeInfoReading.h"
#include "support/Bstr.h"
#include "support/Variant.h"

using namespace korvane;
using namespace korvane::contract;
using namespace korvane::test;

namespace {

// Implementations of the generated interfaces that note which method ran.
template <class Interface>
class UnknownProbe : public Interface {
 public:
  // Queries always fail and both counts stay at 1. A probe lives on the test's stack and is only
  // called through its vtable, so it needs no reference counting.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Holds the name of the last method run, spelled as cppName spells it. checkSlots clears it
  // before each call.
  std::wstring called;

 protected:
  // Returns S_OK so that methods returning HRESULT can return this call directly.
  HRESULT note(const wchar_t* method) {
    called = method;
    return S_OK;
  }
};

// Fills the IDispatch slots with fixed answers. The checks call every slot through DispCallFunc,
// never through Invoke.
template <class Interface>
class DispatchProbe : public UnknownProbe<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// ICKorvane is probed without IDispatch. Its two methods return long and void, not HRESULT, so
// note's result is dropped and RegEnumValue returns 0.
class KorvaneProbe final : public UnknownProbe<ICKorvane> {
 public:
  long STDMETHODCALLTYPE RegEnumValue(long, BSTR, long, BSTR*, long*, BSTR*) override {
    note(L"RegEnumValue");
    return 0;
  }
  void STDMETHODCALLTYPE GetcomputerName(VARIANT*) override { note(L"GetcomputerName"); }
};

// The methods of ICInOutFileDB, for a probe of it or of an interface derived from it.
template <class Interface>
class InOutFileDBMethods : public DispatchProbe<Interface> {
 public:
  // These two return VARIANT_BOOL rather than HRESULT, so resultType passes VT_BOOL through to
  // DispCallFunc for them.
  VARIANT_BOOL STDMETHODCALLTYPE WriteFileToDatabase(BSTR, BSTR, long, BSTR, BSTR, BSTR, VARIANT) override {
    this->note(L"WriteFileToDatabase");
    return VARIANT_TRUE;
  }
  VARIANT_BOOL STDMETHODCALLTYPE ReadFileFromDatabase(BSTR, BSTR, long, BSTR, BSTR, BSTR, VARIANT) override {
    this->note(L"ReadFileFromDatabase");
    return VARIANT_TRUE;
  }
};

using InOutFileDBProbe = InOutFileDBMethods<ICInOutFileDB>;

// The methods ICInOutFileDB2 adds, for a probe of it or of an interface derived from it.
template <class Interface>
class InOutFileDB2Methods : public InOutFileDBMethods<Interface> {
 public:
  // note is reached through this-> because it belongs to a base that depends on the template
  // parameter.
  HRESULT STDMETHODCALLTYPE CreateStore(BSTR, BSTR, BSTR, BSTR) override { return this->note(L"CreateStore"); }
  HRESULT STDMETHODCALLTYPE get_LastError(BSTR*) override { return this->note(L"get_LastError"); }
};

using InOutFileDB2Probe = InOutFileDB2Methods<ICInOutFileDB2>;

// The methods ICInOutFileDB3 adds, for a probe of it or of an interface derived from it.
template <class Interface>
class InOutFileDB3Methods : public InOutFileDB2Methods<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE get_LastErrorKind(KorvaneErrorKind*) override { return this->note(L"get_LastErrorKind"); }
  HRESULT STDMETHODCALLTYPE get_LastKey(VARIANT*) override { return this->note(L"get_LastKey"); }
  HRESULT STDMETHODCALLTYPE ListStoredFiles(BSTR, BSTR, BSTR, BSTR, VARIANT, long, VARIANT*) override {
    return this->note(L"ListStoredFiles");
  }
};

using InOutFileDB3Probe = InOutFileDB3Methods<ICInOutFileDB3>;

// This single probe implements every method of all four generations through the chain of Methods
// templates, and it is checked through both the ICInOutFileDB4 and ICInOutFileDB3 identifiers.
class InOutFileDB4Probe final : public InOutFileDB3Methods<ICInOutFileDB4> {
 public:
  HRESULT STDMETHODCALLTYPE OpenStore(BSTR, BSTR, BSTR, BSTR) override { return note(L"OpenStore"); }
  HRESULT STDMETHODCALLTYPE CloseStore() override { return note(L"CloseStore"); }
  HRESULT STDMETHODCALLTYPE PutFile(BSTR, BSTR, VARIANT_BOOL, KorvanePutOutcome*) override { return note(L"PutFile"); }
  HRESULT STDMETHODCALLTYPE GetFile(BSTR, BSTR, VARIANT_BOOL*) override { return note(L"GetFile"); }
  HRESULT STDMETHODCALLTYPE GetFileByKey(VARIANT, BSTR, VARIANT_BOOL*) override { return note(L"GetFileByKey"); }
  // DeleteFile is also the name of a macro of windows.h, which renames the
  // method here as in the declaration: the slot is what counts.
  HRESULT STDMETHODCALLTYPE DeleteFile(VARIANT, VARIANT_BOOL*) override { return note(L"DeleteFile"); }
  HRESULT STDMETHODCALLTYPE DeleteFileByName(BSTR, long*) override { return note(L"DeleteFileByName"); }
  HRESULT STDMETHODCALLTYPE ListFiles(VARIANT, long, VARIANT*) override { return note(L"ListFiles"); }
  HRESULT STDMETHODCALLTYPE VerifyFile(VARIANT, VARIANT_BOOL*) override { return note(L"VerifyFile"); }
  HRESULT STDMETHODCALLTYPE get_LastSHA256(BSTR*) override { return note(L"get_LastSHA256"); }
  HRESULT STDMETHODCALLTYPE get_AllOrNothing(VARIANT_BOOL*) override { return note(L"get_AllOrNothing"); }
  HRESULT STDMETHODCALLTYPE put_AllOrNothing(VARIANT_BOOL) override { return note(L"put_AllOrNothing"); }
  HRESULT STDMETHODCALLTYPE get_NameField(BSTR*) override { return note(L"get_NameField"); }
  HRESULT STDMETHODCALLTYPE put_NameField(BSTR) override { return note(L"put_NameField"); }
  HRESULT STDMETHODCALLTYPE get_SizeField(BSTR*) override { return note(L"get_SizeField"); }
  HRESULT STDMETHODCALLTYPE put_SizeField(BSTR) override { return note(L"put_SizeField"); }
  HRESULT STDMETHODCALLTYPE get_TimeField(BSTR*) override { return note(L"get_TimeField"); }
  HRESULT STDMETHODCALLTYPE put_TimeField(BSTR) override { return note(L"put_TimeField"); }
  HRESULT STDMETHODCALLTYPE get_HashField(BSTR*) override { return note(L"get_HashField"); }
  HRESULT STDMETHODCALLTYPE put_HashField(BSTR) override { return note(L"put_HashField"); }
};

// ICFileAccess is probed apart from the file-store chain, with IDispatch filled by DispatchProbe.
class FileAccessProbe final : public DispatchProbe<ICFileAccess> {
 public:
  HRESULT STDMETHODCALLTYPE Reset(VARIANT_BOOL*) override { return note(L"Reset"); }
  HRESULT STDMETHODCALLTYPE Rewrite(VARIANT_BOOL*) override { return note(L"Rewrite"); }
  HRESULT STDMETHODCALLTYPE Close(VARIANT_BOOL*) override { return note(L"Close"); }
  HRESULT STDMETHODCALLTYPE get_State(long*) override { return note(L"get_State"); }
  HRESULT STDMETHODCALLTYPE get_FileName(BSTR*) override { return note(L"get_FileName"); }
  HRESULT STDMETHODCALLTYPE put_FileName(BSTR) override { return note(L"put_FileName"); }
  HRESULT STDMETHODCALLTYPE BlockRead(void*, long, long*) override { return note(L"BlockRead"); }
  HRESULT STDMETHODCALLTYPE BlockWrite(void*, long, long*) override { return note(L"BlockWrite"); }
};

// How DispCallFunc passes an argument of a stored type: pointers, and the
// untyped by-value void, as a pointer-sized null; the rest by value, empty.
VARTYPE argumentType(const TYPEDESC& type) {
  return type.vt == VT_PTR || type.vt == VT_VOID ? VARTYPE(VT_BYREF | VT_UI1) : type.vt;
}

// DispCallFunc takes VT_EMPTY for a method that returns nothing, and VT_ERROR for an HRESULT,
// which it hands back as an SCODE in result. Any other type, such as VT_BOOL or VT_I4, is asked
// for as it stands.
VARTYPE resultType(const TYPEDESC& type) {
  switch (type.vt) {
    case VT_VOID: return VT_EMPTY;
    case VT_HRESULT: return VT_ERROR;
    default: return type.vt;
  }
}

// Calls every function of the interface's vtable view at its stored slot
// and checks that the C++ method of the same member ran.
template <class Probe>
void checkSlots(ITypeLib& lib, const IID& iid, Probe& probe, void* object) {
  // The type stored under the GUID is turned into its vtable view, where each function's oVft
  // holds its byte offset in the vtable.
  ComPtr<ITypeInfo> dispatchView;
  REQUIRE(lib.GetTypeInfoOfGuid(iid, dispatchView.put()) == S_OK);
  ComPtr<ITypeInfo> view = vtableView(*dispatchView.get());
  const TypeAttributes attr = typeAttributesOf(*view.get());
  // An empty view would pass with no call made, so at least one function is required.
  REQUIRE(attr->cFuncs > 0);
  for (UINT index = 0; index < attr->cFuncs; ++index) {
    const FunctionDescription func = functionDescriptionOf(*view.get(), index);
    Bstr name;
    // The member's name and its invoke kind together give the name note records. For example, a
    // property get of LastError becomes get_LastError.
    REQUIRE(view->GetDocumentation(func->memid, name.put(), nullptr, nullptr, nullptr) == S_OK);
    const std::wstring method = cppName(name.get(), func->invkind);
    INFO(toAnsi(method));

    // One argument per parameter, each set only to its type. The Variants must outlive the call
    // because arguments holds pointers into them.
    std::vector<Variant> values(func->cParams);
    std::vector<VARIANT*> arguments;
    std::vector<VARTYPE> types;
    for (SHORT param = 0; param < func->cParams; ++param) {
      types.push_back(argumentType(func->lprgelemdescParam[param].tdesc));
      V_VT(values[param].get()) = types.back();
      arguments.push_back(values[param].get());
    }
    Variant result;
    // Cleared first, so a slot that runs no probe method leaves it empty and the check below
    // fails, rather than seeing the previous call's name.
    probe.called.clear();
    // object must point at the subobject whose vtable the IID describes, which the callers ensure
    // with static_cast. CC_STDCALL matches the probes' STDMETHODCALLTYPE.
    CHECK(DispCallFunc(object, func->oVft, CC_STDCALL, resultType(func->elemdescFunc.tdesc), UINT(func->cParams),
                         types.data(), arguments.data(), result.put()) == S_OK);
    CHECK(probe.called == method);
  }
}

}  // namespace

TEST_CASE("the identifiers of Korvane_TLB carry the library's values") {
  // The GUIDs are compared as wide text, so a mismatch prints both values through the StringMaker
  // for std::wstring.
  CHECK(guidText(LIBID_Korvane) == std::wstring(expectedLibrary.guid));
  CHECK(Korvane_MajorVersion == expectedLibrary.majorVersion);
  CHECK(Korvane_MinorVersion == expectedLibrary.minorVersion);

  // Pairs each C++ identifier with its type's name. The order must follow the library's, because
  // the loop below pairs entries by index.
  const struct {
    const wchar_t* type;
    const GUID& identifier;
  } identifiers[] = {
      {L"ICKorvane", IID_ICKorvane},
      {L"CKorvane", CLSID_CKorvane},
      {L"ICInOutFileDB", IID_ICInOutFileDB},
      {L"ICInOutFileDBEvents", DIID_ICInOutFileDBEvents},
      {L"CInOutFileDB", CLSID_CInOutFileDB},
      {L"ICFileAccess", IID_ICFileAccess},
      {L"ICFileAccessEvents", DIID_ICFileAccessEvents},
      {L"CFileAccess", CLSID_CFileAccess},
      {L"ICInOutFileDB2", IID_ICInOutFileDB2},
      {L"ICInOutFileDB3", IID_ICInOutFileDB3},
      {L"ICInOutFileDB4", IID_ICInOutFileDB4},
  };
  // Every type but the enumeration, which C++ names by its type, in the library's order.
  std::vector<const ExpectedType*> identified;
  for (const ExpectedType& type : expectedTypes) {
    if (type.kind != TKIND_ENUM) identified.push_back(&type);
  }
  // The counts must match before the two lists are indexed together.
  REQUIRE(std::size(identifiers) == identified.size());
  for (size_t index = 0; index < identified.size(); ++index) {
    INFO(describe(*identified[index]));
    CHECK(std::wstring(identifiers[index].type) == std::wstring(identified[index]->name));
    CHECK(guidText(identifiers[index].identifier) == std::wstring(identified[index]->guid));
  }
}

// The enumeration as Korvane_TLB.h declares it: a 32-bit enum, the type
// of LastErrorKind's value.
static_assert(sizeof(KorvaneErrorKind) == sizeof(LONG));
// The getter's exact type is checked, so a declaration taking long* instead of KorvaneErrorKind*
// fails to compile.
static_assert(std::is_same_v<decltype(&ICInOutFileDB3::get_LastErrorKind),
                             HRESULT (STDMETHODCALLTYPE ICInOutFileDB3::*)(KorvaneErrorKind*)>);

namespace {

struct DeclaredConstant {
  const wchar_t* name;
  LONG value;
};

// The constants `enumeration` declares in Korvane_TLB.h against those the
// library holds, in order.
void checkConstants(const wchar_t* enumeration, std::initializer_list<DeclaredConstant> constants) {
  // The name must be one of the expected types, because the lookup's result is dereferenced. The
  // counts must match before index walks both lists in step.
  INFO(toAnsi(enumeration));
  const ExpectedType& expected = *expectedType(enumeration);
  REQUIRE(constants.size() == expected.constants.size());
  size_t index = 0;
  for (const DeclaredConstant& constant : constants) {
    INFO(toAnsi(expected.constants[index].name));
    CHECK(std::wstring(constant.name) == std::wstring(expected.constants[index].name));
    CHECK(constant.value == expected.constants[index].value);
    ++index;
  }
}

}  // namespace

// The other two enumerations must also be the size of LONG.
static_assert(sizeof(KorvaneListedKind) == sizeof(LONG));
static_assert(sizeof(KorvanePutOutcome) == sizeof(LONG));

TEST_CASE("the constants of the enumerations in Korvane_TLB carry the library's names and values, in order") {
  // Each entry sets the C++ spelling of a constant beside its value, so a renamed or renumbered
  // constant fails with the library's name shown in the message.
  checkConstants(L"KorvaneErrorKind", {
                                          {L"kvNone", kvNone},
                                          {L"kvNoRow", kvNoRow},
                                          {L"kvNullField", kvNullField},
                                          {L"kvEmptyField", kvEmptyField},
                                          {L"kvNotBinary", kvNotBinary},
                                          {L"kvFailed", kvFailed},
                                          {L"kvBadArgument", kvBadArgument},
                                          {L"kvFileError", kvFileError},
                                          {L"kvFileInUse", kvFileInUse},
                                          {L"kvDatabaseNotFound", kvDatabaseNotFound},
                                          {L"kvDatabaseFolderNotFound", kvDatabaseFolderNotFound},
                                          {L"kvDatabaseBusy", kvDatabaseBusy},
                                          {L"kvNoSuchTable", kvNoSuchTable},
                                          {L"kvNoSuchField", kvNoSuchField},
                                          {L"kvConnectionFailed", kvConnectionFailed},
                                          {L"kvConnectionLost", kvConnectionLost},
                                          {L"kvDatabaseReadOnly", kvDatabaseReadOnly},
                                          {L"kvChecksumMismatch", kvChecksumMismatch},
                                          {L"kvCancelled", kvCancelled},
                                          {L"kvNoChecksum", kvNoChecksum},
                                      });
  checkConstants(L"KorvaneListedKind", {
                                           {L"kvListedFile", kvListedFile},
                                           {L"kvListedNull", kvListedNull},
                                           {L"kvListedText", kvListedText},
                                           {L"kvListedNumber", kvListedNumber},
                                           {L"kvListedOther", kvListedOther},
                                           {L"kvListedMissingObject", kvListedMissingObject},
                                           {L"kvListedRowsWithoutKey", kvListedRowsWithoutKey},
                                       });
  checkConstants(L"KorvanePutOutcome", {
                                           {L"kvAdded", kvAdded},
                                           {L"kvReplaced", kvReplaced},
                                           {L"kvUnchanged", kvUnchanged},
                                       });
}

TEST_CASE("each stored vtable slot runs the C++ method of the same member") {
  // doctest runs the case once for each SUBCASE, so the library is loaded afresh for every
  // interface.
  ComPtr<ITypeLib> lib = loadTypeLibrary();
  SUBCASE("ICKorvane") {
    KorvaneProbe probe;
    checkSlots(*lib.get(), IID_ICKorvane, probe, static_cast<ICKorvane*>(&probe));
  }
  SUBCASE("ICInOutFileDB") {
    InOutFileDBProbe probe;
    checkSlots(*lib.get(), IID_ICInOutFileDB, probe, static_cast<ICInOutFileDB*>(&probe));
  }
  // An interface's type info counts only the functions it declares itself. The inherited slots are
  // therefore checked again through the base's identifier, on the same probe converted to the base
  // pointer.
  SUBCASE("ICInOutFileDB2, its own slots after those of ICInOutFileDB") {
    InOutFileDB2Probe probe;
    checkSlots(*lib.get(), IID_ICInOutFileDB2, probe, static_cast<ICInOutFileDB2*>(&probe));
    checkSlots(*lib.get(), IID_ICInOutFileDB, probe, static_cast<ICInOutFileDB*>(&probe));
  }
  SUBCASE("ICInOutFileDB3, its own slots after those of ICInOutFileDB2") {
    InOutFileDB3Probe probe;
    checkSlots(*lib.get(), IID_ICInOutFileDB3, probe, static_cast<ICInOutFileDB3*>(&probe));
    checkSlots(*lib.get(), IID_ICInOutFileDB2, probe, static_cast<ICInOutFileDB2*>(&probe));
    checkSlots(*lib.get(), IID_ICInOutFileDB, probe, static_cast<ICInOutFileDB*>(&probe));
  }
  SUBCASE("ICInOutFileDB4, its own slots after those of ICInOutFileDB3") {
    InOutFileDB4Probe probe;
    checkSlots(*lib.get(), IID_ICInOutFileDB4, probe, static_cast<ICInOutFileDB4*>(&probe));
    checkSlots(*lib.get(), IID_ICInOutFileDB3, probe, static_cast<ICInOutFileDB3*>(&probe));
  }
  SUBCASE("ICFileAccess") {
    FileAccessProbe probe;
    checkSlots(*lib.get(), IID_ICFileAccess, probe, static_cast<ICFileAccess*>(&probe));
  }
}
