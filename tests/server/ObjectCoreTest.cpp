// What every object shows at the COM boundary: its interface table, identity,
// reference counting and aggregation, class information and IDispatch.
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include <atomic>

#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/TypeDescriptions.h"
#include "support/Variant.h"

using korvane::Bstr;
using korvane::ComPtr;
using korvane::Variant;
using korvane::test::ServerModule;

namespace {

// The name is used both in CAPTURE output and to look the interface up in a class's `answers`.
struct InterfaceCase {
  const char* name;
  const IID& iid;
};

// Every class is asked for every entry here; IPersist, IMarshal and IProvideClassInfo2 are in no
// class's answers, so each class must refuse them.
const InterfaceCase interfaces[] = {
    {"IUnknown", IID_IUnknown},
    {"ICKorvane", IID_ICKorvane},
    {"ICInOutFileDB", IID_ICInOutFileDB},
    {"ICInOutFileDB2", IID_ICInOutFileDB2},
    {"ICInOutFileDB3", IID_ICInOutFileDB3},
    {"ICInOutFileDB4", IID_ICInOutFileDB4},
    {"ICFileAccess", IID_ICFileAccess},
    {"IDispatch", IID_IDispatch},
    {"IConnectionPointContainer", IID_IConnectionPointContainer},
    {"IProvideClassInfo", IID_IProvideClassInfo},
    {"ISupportErrorInfo", IID_ISupportErrorInfo},
    {"IPersist", IID_IPersist},
    {"IMarshal", IID_IMarshal},
    {"IProvideClassInfo2", IID_IProvideClassInfo2},
};

struct ClassCase {
  const char* name;
  const CLSID& clsid;
  const IID& defaultInterface;
  // The interface the class implements, which its IDispatch describes: the
  // default interface or one derived from it.
  const IID& classInterface;
  // The names from `interfaces` that the class answers.
  std::initializer_list<const char*> answers;
};

// CKorvane answers no IDispatch, so the IDispatch tests further down pick classes[1] and
// classes[2] by index and must follow any reordering here.
const ClassCase classes[] = {
    {"CKorvane", CLSID_CKorvane, IID_ICKorvane, IID_ICKorvane,
     {"IUnknown", "ICKorvane", "IProvideClassInfo", "ISupportErrorInfo"}},
    {"CInOutFileDB", CLSID_CInOutFileDB, IID_ICInOutFileDB, IID_ICInOutFileDB4,
     {"IUnknown", "ICInOutFileDB", "ICInOutFileDB2", "ICInOutFileDB3", "ICInOutFileDB4", "IDispatch", "IConnectionPointContainer",
      "IProvideClassInfo", "ISupportErrorInfo"}},
    {"CFileAccess", CLSID_CFileAccess, IID_ICFileAccess, IID_ICFileAccess,
     {"IUnknown", "ICFileAccess", "IDispatch", "IConnectionPointContainer", "IProvideClassInfo",
      "ISupportErrorInfo"}},
};

// Compares the text of the names, since two equal literals need not share an address.
bool answers(const ClassCase& c, const char* name) {
  for (const char* answered : c.answers) {
    if (std::string_view(answered) == name) return true;
  }
  return false;
}

ComPtr<IUnknown> create(const ServerModule& server, const ClassCase& c) {
  ComPtr<IUnknown> object;
  // REQUIRE ends the test case if the class cannot be created, so later steps never use a null
  // object.
  REQUIRE(server.create(c.clsid, object) == S_OK);
  return object;
}

// A controlling object for aggregation tests: counts its own references and
// hands out the inner object's interfaces as its own.
class Outer final : public IUnknown {
 public:
  // Answering IUnknown itself makes Outer the identity that the inner object's delegating
  // interfaces must return; other IIDs go to the inner object's own IUnknown, and before `inner`
  // is set they are refused.
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }
  // Counts only and never deletes, since the test's Outer lives on the stack; the test reads
  // `references` to see which object a call counted on.
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }

  // Starts at 1 for the stack owner, so a delegated AddRef shows as 2.
  LONG references = 1;
  IUnknown* inner = nullptr;  // the inner object's own IUnknown
};

}  // namespace

TEST_CASE("each class answers exactly its interfaces, and says so for error information") {
  ServerModule server;
  for (const auto& c : classes) {
    auto object = create(server, c);
    ComPtr<ISupportErrorInfo> errorInfo;
    // ISupportErrorInfo is in every class's answers, so it can be held across the whole loop.
    REQUIRE(object.query(errorInfo) == S_OK);
    for (const auto& i : interfaces) {
      CAPTURE(c.name);
      CAPTURE(i.name);
      const bool expected = answers(c, i.name);
      // A non-null sentinel shows that a refused QueryInterface writes null rather than leaving
      // the pointer as it was.
      void* found = reinterpret_cast<void*>(0x1234);
      const HRESULT hr = object->QueryInterface(i.iid, &found);
      CHECK(hr == (expected ? S_OK : E_NOINTERFACE));
      CHECK((found != nullptr) == expected);
      // Releases each interface found, so the object's count is back where it was for the next
      // query.
      if (found) static_cast<IUnknown*>(found)->Release();
      // S_OK exactly for the interfaces the class answers, IUnknown included, and S_FALSE for
      // every other one.
      CHECK(errorInfo->InterfaceSupportsErrorInfo(i.iid) == (expected ? S_OK : S_FALSE));
    }
  }
}

TEST_CASE("every interface of an object leads back to one identity and one count") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    auto object = create(server, c);
    ComPtr<IUnknown> defaultInterface, classInterface, identity;
    // The chain runs from the default interface to the class interface and then to IUnknown, so
    // identity is checked through the derived interface as well.
    REQUIRE(object->QueryInterface(c.defaultInterface, defaultInterface.putVoid()) == S_OK);
    REQUIRE(defaultInterface->QueryInterface(c.classInterface, classInterface.putVoid()) == S_OK);
    REQUIRE(classInterface.query(identity) == S_OK);
    // The IUnknown reached from any interface must be the very pointer that creation returned.
    CHECK(identity.get() == object.get());
    // A derived interface shares its base's vtable: one pointer serves both.
    CHECK(classInterface.get() == defaultInterface.get());
    ComPtr<IUnknown> back;
    REQUIRE(classInterface->QueryInterface(c.defaultInterface, back.putVoid()) == S_OK);
    CHECK(back.get() == defaultInterface.get());
    // Releasing `back` here keeps the count below at four held references.
    back.reset();
    // object, defaultInterface, classInterface and identity hold four references.
    CHECK(defaultInterface->AddRef() == 5);
    CHECK(object->Release() == 4);
  }
}

TEST_CASE("CInOutFileDB answers every level of its interface, from ICInOutFileDB to ICInOutFileDB4, with one vtable") {
  ServerModule server;
  auto object = create(server, classes[1]);
  ComPtr<IUnknown> first;
  REQUIRE(object->QueryInterface(IID_ICInOutFileDB, first.putVoid()) == S_OK);
  // Each level is asked of the first interface's pointer, and each must answer with that same
  // pointer.
  for (const IID* level : {&IID_ICInOutFileDB2, &IID_ICInOutFileDB3, &IID_ICInOutFileDB4}) {
    ComPtr<IUnknown> same;
    REQUIRE(first->QueryInterface(*level, same.putVoid()) == S_OK);
    CHECK(same.get() == first.get());
  }
}

TEST_CASE("IProvideClassInfo describes the object's coclass") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    auto object = create(server, c);
    ComPtr<IProvideClassInfo> provider;
    REQUIRE(object.query(provider) == S_OK);
    ComPtr<ITypeInfo> info;
    REQUIRE(provider->GetClassInfo(info.put()) == S_OK);
    // typeAttributesOf gives the TYPEATTR of the class info, read here through `->`.
    const korvane::TypeAttributes attributes = korvane::typeAttributesOf(*info.get());
    CHECK(attributes->typekind == TKIND_COCLASS);
    CHECK(IsEqualCLSID(attributes->guid, c.clsid));
  }
}

TEST_CASE("IDispatch of the automation classes comes from the type library") {
  ServerModule server;

  struct NameCase {
    const ClassCase& owner;
    const wchar_t* name;
    DISPID id;
  };
  // Expected DISPIDs from the type library, e.g. WriteFileToDatabase is 2 on CInOutFileDB and
  // Reset is 1 on CFileAccess.
  const NameCase names[] = {
      {classes[1], L"WriteFileToDatabase", 2}, {classes[1], L"ReadFileFromDatabase", 4},
      {classes[1], L"CreateStore", 5},         {classes[1], L"LastError", 6},
      {classes[1], L"LastErrorKind", 7},       {classes[1], L"LastKey", 8},
      {classes[1], L"ListStoredFiles", 9},
      {classes[2], L"Reset", 1},               {classes[2], L"State", 4},
      {classes[2], L"FileName", 5},            {classes[2], L"BlockRead", 6},
      {classes[2], L"BlockWrite", 8},
  };
  for (const auto& n : names) {
    CAPTURE(korvane::test::toAnsi(n.name));
    auto object = create(server, n.owner);
    ComPtr<IDispatch> dispatch;
    REQUIRE(object.query(dispatch) == S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 0;
    // One name, LCID 0; a DISPID differing from the table fails the CHECK below.
    CHECK(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id) == S_OK);
    CHECK(id == n.id);
  }

  for (const ClassCase* c : {&classes[1], &classes[2]}) {
    CAPTURE(c->name);
    auto object = create(server, *c);
    ComPtr<IDispatch> dispatch;
    REQUIRE(object.query(dispatch) == S_OK);

    UINT count = 0;
    CHECK(dispatch->GetTypeInfoCount(&count) == S_OK);
    CHECK(count == 1);

    // The sentinel shows that index 1, past the single type info, nulls the out-pointer as well as
    // returning DISP_E_BADINDEX.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1234);
    CHECK(dispatch->GetTypeInfo(1, 0, &info) == DISP_E_BADINDEX);
    CHECK(info == nullptr);

    ComPtr<ITypeInfo> dispatchInfo;
    REQUIRE(dispatch->GetTypeInfo(0, 0, dispatchInfo.put()) == S_OK);
    // The type info describes the class interface, so for CInOutFileDB it is ICInOutFileDB4 and
    // not its default ICInOutFileDB.
    CHECK(IsEqualIID(korvane::typeAttributesOf(*dispatchInfo.get())->guid, c->classInterface));

    LPOLESTR unknownName = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    CHECK(dispatch->GetIDsOfNames(IID_NULL, &unknownName, 1, 0, &id) == DISP_E_UNKNOWNNAME);
  }
}

TEST_CASE("an aggregated object delegates to its outer object but for its own IUnknown") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    Outer outer;
    ComPtr<IUnknown> inner;
    // Passing `outer` as the controlling unknown makes `inner` the inner object's own,
    // non-delegating IUnknown.
    REQUIRE(server.create(c.clsid, inner, &outer) == S_OK);
    REQUIRE(inner);
    CHECK(inner.get() != static_cast<IUnknown*>(&outer));
    // Set only after creation, so Outer forwards queries for interfaces other than IUnknown to an
    // object that exists.
    outer.inner = inner.get();

    // An interface of the inner object counts on the outer object...
    ComPtr<IUnknown> defaultInterface;
    REQUIRE(inner->QueryInterface(c.defaultInterface, defaultInterface.putVoid()) == S_OK);
    // Outer goes from 1 to 2: the AddRef made by the inner object's QueryInterface went to the
    // outer object.
    CHECK(outer.references == 2);

    // ...and its IUnknown is the outer object's.
    ComPtr<IUnknown> identity;
    REQUIRE(defaultInterface.query(identity) == S_OK);
    CHECK(identity.get() == static_cast<IUnknown*>(&outer));
    identity.reset();
    defaultInterface.reset();
    // Both Releases were delegated too, taking Outer back to 1.
    CHECK(outer.references == 1);

    // The inner object's own IUnknown counts on the inner object.
    CHECK(inner->AddRef() == 2);
    CHECK(inner->Release() == 1);
    // Cleared before `inner` is released, so Outer cannot forward to an object that has gone.
    outer.inner = nullptr;
    inner.reset();
    // S_OK once the last inner reference is gone shows the module no longer counts any object of
    // this class.
    CHECK(server.canUnloadNow() == S_OK);
  }
}

TEST_CASE("the description interfaces refuse null out-pointers with E_POINTER") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    auto object = create(server, c);
    ComPtr<IProvideClassInfo> provider;
    REQUIRE(object.query(provider) == S_OK);
    CHECK(provider->GetClassInfo(nullptr) == E_POINTER);

    ComPtr<IDispatch> dispatch;
    // CKorvane has no IDispatch, so only IProvideClassInfo is checked for it.
    if (object.query(dispatch) != S_OK) continue;
    LPOLESTR name = const_cast<LPOLESTR>(L"State");
    LPOLESTR noName = nullptr;
    DISPID id = 77;
    // Every refused call runs while the array is built, before any result is checked.
    const struct {
      const char* call;
      HRESULT result;
      HRESULT expected;
    } cases[] = {
        {"GetTypeInfoCount", dispatch->GetTypeInfoCount(nullptr), E_POINTER},
        {"GetTypeInfo(0)", dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER},
        {"GetTypeInfo(1)", dispatch->GetTypeInfo(1, 0, nullptr), E_POINTER},
        {"GetIDsOfNames without ids", dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, nullptr), E_POINTER},
        {"GetIDsOfNames without names", dispatch->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG},
        {"GetIDsOfNames with a null name", dispatch->GetIDsOfNames(IID_NULL, &noName, 1, 0, &id), E_INVALIDARG},
    };
    for (const auto& refused : cases) {
      CAPTURE(refused.call);
      CHECK(refused.result == refused.expected);
    }
    // Still 77 after every GetIDsOfNames call above: none of the refused calls wrote a DISPID.
    CHECK(id == 77);
  }
  CHECK(server.canUnloadNow() == S_OK);
}

TEST_CASE("Invoke refuses malformed DISPPARAMS and arguments no member takes, before the member runs") {
  ServerModule server;
  ComPtr<IDispatch> file;
  REQUIRE(server.create(CLSID_CFileAccess, file) == S_OK);
  // VT_I4 arguments, read only for their count or, in the named cases, as a value for FileName.
  VARIANT arguments[8];
  for (auto& argument : arguments) {
    VariantInit(&argument);
    V_VT(&argument) = VT_I4;
  }
  // Non-const because DISPPARAMS takes a non-const pointer; 3 is used as a named-argument DISPID
  // that names no parameter of FileName.
  DISPID put = DISPID_PROPERTYPUT, noParameter = 3;
  const DISPID reset = DISPID_Reset, state = DISPID_State, fileName = DISPID_FileName;

  struct Case {
    const char* what;
    DISPID member;
    WORD flags;
    DISPPARAMS params;
    HRESULT expected;
  };
  // The first case passes every check on its arguments and reaches Reset, which answers
  // DISP_E_EXCEPTION; every other case is refused with its own code, e.g. two values for a
  // property put give DISP_E_BADPARAMCOUNT.
  const Case cases[] = {
      {"no arguments where Reset takes none", reset, DISPATCH_METHOD, {nullptr, nullptr, 0, 0}, DISP_E_EXCEPTION},
      {"one surplus argument to Reset", reset, DISPATCH_METHOD, {arguments, nullptr, 1, 0}, DISP_E_BADPARAMCOUNT},
      {"an argument to the State property", state, DISPATCH_PROPERTYGET, {arguments, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"two values for FileName", fileName, DISPATCH_PROPERTYPUT, {arguments, &put, 2, 1}, DISP_E_BADPARAMCOUNT},
      {"no value for FileName", fileName, DISPATCH_PROPERTYPUT, {nullptr, nullptr, 0, 0}, DISP_E_BADPARAMCOUNT},
      {"arguments counted without their array", reset, DISPATCH_METHOD, {nullptr, nullptr, 2, 0}, E_INVALIDARG},
      {"named arguments counted without their array", fileName, DISPATCH_PROPERTYPUT, {arguments, nullptr, 1, 1},
       E_INVALIDARG},
      {"more named arguments than arguments", fileName, DISPATCH_PROPERTYPUT, {arguments, &put, 0, 1}, E_INVALIDARG},
      {"a named argument that names no parameter", fileName, DISPATCH_PROPERTYPUT, {arguments, &noParameter, 1, 1},
       DISP_E_PARAMNOTFOUND},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    // A copy, since Invoke takes a non-const DISPPARAMS pointer.
    DISPPARAMS params = c.params;
    Variant result;
    CHECK(file->Invoke(c.member, IID_NULL, 0, c.flags, &params, result.get(), nullptr, nullptr) == c.expected);
  }

  // A VARIANT that cannot be read is named, and goes no further (built by
  // hand: no owner may clear it).
  VARIANT references[2];
  VariantInit(&references[0]);
  // A by-reference BSTR whose reference is null, so there is nothing to read through it.
  V_VT(&references[0]) = VT_BSTR | VT_BYREF;
  V_BSTRREF(&references[0]) = nullptr;
  VariantInit(&references[1]);
  V_VT(&references[1]) = 0x7F;  // no such type
  for (VARIANT& malformed : references) {
    CAPTURE(V_VT(&malformed));
    DISPPARAMS params{&malformed, &put, 1, 1};
    // Preset to 77, so the 0 checked below shows the refused argument was named as index 0.
    UINT argumentError = 77;
    CHECK(file->Invoke(fileName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, &argumentError) ==
          DISP_E_BADVARTYPE);
    CHECK(argumentError == 0);
  }
  // A null DISPPARAMS pointer is refused with E_INVALIDARG.
  CHECK(file->Invoke(reset, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr) == E_INVALIDARG);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Any riid other than IID_NULL is refused with DISP_E_UNKNOWNINTERFACE.
  CHECK(file->Invoke(reset, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr) ==
        DISP_E_UNKNOWNINTERFACE);

  // None of them reached the object: it is closed and still has no name.
  Variant result;
  REQUIRE(file->Invoke(fileName, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr) == S_OK);
  // An empty FileName has length 0, whether the BSTR is null or empty.
  CHECK(SysStringLen(V_BSTR(result.get())) == 0);
  REQUIRE(file->Invoke(state, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr) == S_OK);
  CHECK(V_I4(result.get()) == 0);
}
