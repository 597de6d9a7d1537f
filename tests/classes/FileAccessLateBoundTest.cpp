// CFileAccess late-bound, as automation controllers call it: names through
// GetIDsOfNames, calls through IDispatch::Invoke and the type library.
#include <windows.h>
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/ExcepInfo.h"
#include "support/Variant.h"

using korvane::Bstr;
using korvane::ComPtr;
using korvane::Variant;
using namespace korvane::test;

namespace {

// The outcome of one Invoke: its result, the call's return value and the
// exception information the dispatcher filled in.
struct Call {
  // Stays E_FAIL until invoke stores what Invoke returned.
  HRESULT hr = E_FAIL;
  Variant result;
  korvane::ExcepInfo exception;
  // Invoke's out parameter for the position of an argument it refused.
  UINT argumentError = 0;
};

// Members initialise in declaration order, so object is created only after server and path exist;
// each test case gets a fresh object and folder.
struct LateBoundFixture {
  ServerModule server;
  TempFolder folder;
  std::wstring path = folder / L"data.bin";
  ComPtr<IDispatch> object = create();

  ComPtr<IDispatch> create() const {
    ComPtr<IDispatch> dispatch;
    REQUIRE(server.create(CLSID_CFileAccess, dispatch) == S_OK);
    return dispatch;
  }

  DISPID idOf(const wchar_t* name) const {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // The name is looked up on every call; an unknown name stops the test at once.
    REQUIRE(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK);
    return id;
  }

  // Arguments in the order of the declaration; Invoke takes them reversed.
  void invoke(Call& call, const wchar_t* name, WORD flags, std::vector<VARIANT> arguments = {}) const {
    // IDispatch takes rgvarg last argument first: {address, size} is passed as {size, address}.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // For a property put, automation requires the assigned value to be the single named argument
    // DISPID_PROPERTYPUT; put is a local of this function, so it outlives the Invoke that reads
    // it.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    call.hr = object->Invoke(idOf(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                             call.result.put(), call.exception.get(), &call.argumentError);
  }

  // A call expected to succeed, with its result.
  Variant succeed(const wchar_t* name, WORD flags, std::vector<VARIANT> arguments = {}) const {
    Call call;
    invoke(call, name, flags, std::move(arguments));
    REQUIRE(call.hr == S_OK);
    return std::move(call.result);
  }

  void setFileName(WORD flags, const std::wstring& name) const {
    succeed(L"FileName", flags, {Variant::text(name)});
  }

  long state() const {
    const Variant state = succeed(L"State", DISPATCH_PROPERTYGET);
    REQUIRE(state.type() == VT_I4);
    return V_I4(state.get());
  }
};

}  // namespace

TEST_CASE_FIXTURE(LateBoundFixture, "late-bound calls reach the members and return their results") {
  // State 0 is the closed object.
  CHECK(state() == 0);
  // The object hands out a null BSTR; the dispatcher may pass it on as an
  // empty string of its own (Wine's does), which automation takes as equal.
  const Variant noName = succeed(L"FileName", DISPATCH_PROPERTYGET);
  CHECK(noName.type() == VT_BSTR);
  CHECK(SysStringLen(V_BSTR(noName.get())) == 0);

  setFileName(DISPATCH_PROPERTYPUT, path);
  const Variant name = succeed(L"FileName", DISPATCH_PROPERTYGET);
  REQUIRE(name.type() == VT_BSTR);
  CHECK(Bstr::view(V_BSTR(name.get())) == path);

  // Rewrite creates and opens the file, Close closes it, and Reset opens the existing file again:
  // State is 1 after each open and 0 after each Close.
  for (const wchar_t* member : {L"Rewrite", L"Close", L"Reset", L"Close"}) {
    CAPTURE(toAnsi(member));
    const Variant done = succeed(member, DISPATCH_METHOD);
    CHECK(done.type() == VT_BOOL);
    CHECK(V_BOOL(done.get()) == VARIANT_TRUE);
    CHECK(state() == (std::wstring_view(member) == L"Close" ? 0 : 1));
  }
  // Rewrite created the file under the name set by the put.
  CHECK(fileExists(path));
}

TEST_CASE_FIXTURE(LateBoundFixture, "the put of FileName is reached with DISPATCH_PROPERTYPUT or DISPATCH_PROPERTYPUTREF alone") {
  const struct {
    std::string flag;
    WORD flags;
  } cases[] = {
      {"DISPATCH_PROPERTYPUT", DISPATCH_PROPERTYPUT},
      {"DISPATCH_PROPERTYPUTREF", DISPATCH_PROPERTYPUTREF},
  };
  for (const auto& c : cases) {
    CAPTURE(c.flag);
    // A distinct name per flag, so reading it back shows that this put, not the previous one, got
    // through.
    const std::wstring name = folder / fromAnsi(c.flag);
    setFileName(c.flags, name);
    const Variant readBack = succeed(L"FileName", DISPATCH_PROPERTYGET);
    CHECK(Bstr::view(V_BSTR(readBack.get())) == name);
  }
}

TEST_CASE_FIXTURE(LateBoundFixture, "a failing late-bound call comes back as DISP_E_EXCEPTION with the error object's content") {
  const auto expectException = [&](const wchar_t* member, WORD flags, std::vector<VARIANT> arguments,
                                   const wchar_t* description) {
    CAPTURE(toAnsi(member));
    Call call;
    invoke(call, member, flags, std::move(arguments));
    // The object's failure reaches the client as DISP_E_EXCEPTION with the HRESULT in scode; wCode
    // must stay 0 when scode is used.
    CHECK(call.hr == DISP_E_EXCEPTION);
    CHECK(call.exception->scode == static_cast<SCODE>(0x8000FFFF));
    CHECK(call.exception->wCode == 0);
    CHECK(Bstr::view(call.exception->bstrSource) == L"Korvane.CFileAccess");
    CHECK(Bstr::view(call.exception->bstrDescription) == description);
    CHECK(call.exception->dwHelpContext == 0);
  };
  expectException(L"Close", DISPATCH_METHOD, {}, L"File not open");
  // Neither call finds an open file; Reset fails because no name is set yet.
  expectException(L"Reset", DISPATCH_METHOD, {}, L"I/O error 102");

  setFileName(DISPATCH_PROPERTYPUT, path);
  succeed(L"Rewrite", DISPATCH_METHOD);
  expectException(L"Rewrite", DISPATCH_METHOD, {}, L"File already open");
  // Changing the name of an open file is refused, and the file stays open.
  expectException(L"FileName", DISPATCH_PROPERTYPUT, {Variant::text(folder / L"other.bin")}, L"File open");
  CHECK(state() == 1);
}

TEST_CASE_FIXTURE(LateBoundFixture, "BlockRead and BlockWrite cannot be called late-bound: the dispatcher refuses their void Buffer") {
  writeFileContent(path, "content");
  setFileName(DISPATCH_PROPERTYPUT, path);
  succeed(L"Reset", DISPATCH_METHOD);
  char memory[8] = {};
  for (const wchar_t* member : {L"BlockRead", L"BlockWrite"}) {
    CAPTURE(toAnsi(member));
    Variant address;
    // The buffer travels as a byref UI1 pointer to the local memory.
    V_VT(address.get()) = VT_BYREF | VT_UI1;
    V_UI1REF(address.get()) = reinterpret_cast<BYTE*>(memory);
    Call call;
    invoke(call, member, DISPATCH_METHOD, {address, Variant::integer(sizeof memory)});
    // The dispatcher refuses the call before any result is set.
    CHECK(call.hr == DISP_E_BADVARTYPE);
    CHECK(call.result.type() == VT_EMPTY);
  }
  // Neither reached the object: the file is where Reset left it.
  CHECK(state() == 1);
  ComPtr<ICFileAccess> early;
  // Reads early-bound; getting the whole content from the start shows that neither refused call
  // moved the position.
  REQUIRE(object.query(early) == S_OK);
  long count = 0;
  REQUIRE(early->BlockRead(memory, sizeof memory, &count) == S_OK);
  CHECK(std::string(memory, count) == "content");
}

TEST_CASE("once every object is released the DLL may be unloaded") {
  ServerModule server;
  {
    TempFolder folder;
    ComPtr<ICFileAccess> object;
    REQUIRE(server.create(CLSID_CFileAccess, object) == S_OK);
    ComPtr<IDispatch> dispatch;
    REQUIRE(object.query(dispatch) == S_OK);
    VARIANT_BOOL done = 0;
    REQUIRE(object->put_FileName(Bstr(folder / L"open.bin").get()) == S_OK);
    REQUIRE(object->Rewrite(&done) == S_OK);
    // The open object keeps the module from unloading; leaving the block releases both interface
    // pointers to it.
    CHECK(server.canUnloadNow() == S_FALSE);
  }
  CHECK(server.canUnloadNow() == S_OK);
}
