// Bad input through every entry point, early- and late-bound: null and empty
// strings, every VARIANT type as ID, BufferSize at and beyond its limits,
// names with SQL in them and very long names, file names that are folders,
// devices, too long or outside the code page, null out-pointers, wrong
// argument counts and types through Invoke. No case may crash the process;
// each comes to a clear, documented outcome and leaves files and database
// as they were.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CaseTable.h"
#include "EventSink.h"
#include "FileAccessClient.h"
#include "FileTestSupport.h"
#include "InOutFileDBClient.h"
#include "Snapshot.h"
#include "support/Bstr.h"
#include "support/ExcepInfo.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::ExcepInfo;
using korvane::Variant;

namespace {

// The outcome of an early-bound transfer: "true", "false", or "false: " and
// the error object's description (long ones cut).
// A description as an outcome shows it: its first 100 characters.
std::string shownDescription(const std::wstring& description) {
  // The cut is made on the converted text, so the 100 counts its chars. A 150-char description
  // becomes its first 100 followed by "...", 103 chars in all.
  std::string text = toAnsi(description);
  if (text.size() > 100) text = text.substr(0, 100) + "...";
  return text;
}

// Any VARIANT_BOOL other than VARIANT_TRUE (-1) or VARIANT_FALSE (0), such as 1, is shown with its
// number. It therefore fails a row that expects "true" or "false" instead of passing as one of
// them. The error object is fetched only for false, and when there is none the outcome is the bare
// "false".
std::string transferOutcome(VARIANT_BOOL result) {
  if (result == VARIANT_TRUE) return "true";
  if (result != VARIANT_FALSE) return "not a VARIANT_BOOL: " + std::to_string(result);
  const auto error = takeErrorObject();
  if (!error) return "false";
  return "false: " + shownDescription(error->description);
}

// A VARIANT of the type with all of its value zero (a null pointer for
// the types that hold one). The cases build every shape of VARIANT by hand,
// malformed ones included, which no owner could clear; what they point to
// (strings, arrays) is owned by the test.
VARIANT typed(VARTYPE type) {
  // The braces zero every byte of the union before the type is set. There is no VariantInit or
  // VariantClear, so a crafted VARIANT is never freed through its type.
  VARIANT v{};
  V_VT(&v) = type;
  return v;
}

// A VT_I4 VARIANT holding the value; it owns nothing, so it can be copied freely into argument
// vectors.
VARIANT integer(long value) {
  VARIANT v = typed(VT_I4);
  V_I4(&v) = value;
  return v;
}

// A late-bound call with the arguments in reading order (given reversed to
// Invoke, as DISPPARAMS wants them), and its outcome: the HRESULT's name,
// and for S_OK the result's type and value.
std::string invokeOutcome(IDispatch& object, DISPID member, WORD flags, std::vector<VARIANT> arguments,
                          bool propertyPut = false) {
  // DISPPARAMS lists arguments last-first, so reading order {a, b, c} is passed as rgvarg {c, b,
  // a}. The copy is shallow, so strings and arrays stay owned by the caller.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  // For a property put, the value must be marked by the one named argument DISPID_PROPERTYPUT,
  // which is why cNamedArgs becomes 1 only then.
  DISPID put = DISPID_PROPERTYPUT;
  // The braces follow DISPPARAMS' field order: rgvarg, rgdispidNamedArgs, cArgs, cNamedArgs.
  DISPPARAMS params{reversed.data(), propertyPut ? &put : nullptr, UINT(reversed.size()), propertyPut ? 1u : 0u};
  Variant result;
  ExcepInfo exception;
  UINT argumentError = 0;
  // argumentError receives the index of an argument Invoke refuses, but the outcome reports only
  // the HRESULT.
  const HRESULT hr = object.Invoke(member, IID_NULL, 0, flags, &params, result.get(), exception.get(), &argumentError);
  std::string outcome = hresultText(hr);
  // Only DISP_E_EXCEPTION fills the EXCEPINFO, so only then is its description added after the
  // HRESULT's name.
  if (hr == DISP_E_EXCEPTION) outcome += ": " + toAnsi(Bstr::view(exception->bstrDescription));
  // Only a VT_BOOL result gets its value shown. A successful call returning another type reads as
  // plain "S_OK".
  if (hr == S_OK && result.type() == VT_BOOL) outcome += V_BOOL(result.get()) ? " true" : " false";
  return outcome;
}

}  // namespace

// Each row hands a null where a pointer is expected and expects E_POINTER. A null name array is
// the exception and expects E_INVALIDARG. Every object a row calls through is first obtained with
// a real pointer, so the null is the only bad input.
TEST_CASE("null out-pointers at every entry point") {
  ServerModule server;
  CaseGroup group("null out-pointers");
  // Turns an HRESULT into its name, the text the rows compare with their expected outcome.
  const auto hr = [](HRESULT result) { return hresultText(result); };
  {
    ComPtr<IClassFactory> factory;
    // The factory is fetched once with a real pointer so that the rows below have an IClassFactory
    // to call.
    REQUIRE(server.getClassObject(CLSID_CFileAccess, IID_IClassFactory, factory.putVoid()) == S_OK);
    group.row("DllGetClassObject", "E_POINTER",
              [&] { return hr(server.getClassObject(CLSID_CFileAccess, IID_IClassFactory, nullptr)); });
    group.row("IClassFactory::QueryInterface", "E_POINTER",
              [&] { return hr(factory->QueryInterface(IID_IClassFactory, nullptr)); });
    group.row("IClassFactory::CreateInstance", "E_POINTER",
              [&] { return hr(factory->CreateInstance(nullptr, IID_IUnknown, nullptr)); });
  }

  struct AutomationClass {
    const char* name;
    const CLSID& clsid;
    const IID& events;
  };
  // Both automation classes go through the same chain: container, connection point, an advised
  // sink, then both enumerators. Every interface whose members are tested exists before any null
  // is passed.
  for (const AutomationClass& c : {AutomationClass{"CInOutFileDB", CLSID_CInOutFileDB, DIID_ICInOutFileDBEvents},
                                    AutomationClass{"CFileAccess", CLSID_CFileAccess, DIID_ICFileAccessEvents}}) {
    const std::string name = c.name;
    ComPtr<IDispatch> object;
    REQUIRE(server.create(c.clsid, object) == S_OK);
    ComPtr<IProvideClassInfo> classInfo;
    ComPtr<IConnectionPointContainer> container;
    REQUIRE(object.query(classInfo) == S_OK);
    REQUIRE(object.query(container) == S_OK);
    ComPtr<IConnectionPoint> point;
    REQUIRE(container->FindConnectionPoint(c.events, point.put()) == S_OK);
    EventSink sink(c.events);
    DWORD cookie = 0;
    // Advising one sink gives EnumConnections a connection to list. The cookie is kept for the
    // Unadvise at the end of the iteration.
    REQUIRE(point->Advise(&sink, &cookie) == S_OK);
    ComPtr<IEnumConnections> connections;
    ComPtr<IEnumConnectionPoints> points;
    REQUIRE(point->EnumConnections(connections.put()) == S_OK);
    REQUIRE(container->EnumConnectionPoints(points.put()) == S_OK);
    // GetIDsOfNames takes non-const name pointers, so the literal is cast; the call only reads it.
    LPOLESTR member = const_cast<LPOLESTR>(L"FileName");
    DISPID id = 0;
    // Arrays of two give Next(2, ...) room, so its only fault is the null count. By the IEnumXXXX
    // rules, a null count pointer is allowed only when one element is asked for.
    CONNECTDATA connection[2];
    IConnectionPoint* found[2];
    ULONG count = 0;

    // Each lambda captures this iteration's objects by reference. That holds because the rows run
    // inside the iteration, before those objects go out of scope.
    const std::vector<std::pair<std::string, std::function<HRESULT()>>> calls = {
        {"QueryInterface", [&] { return object->QueryInterface(IID_IDispatch, nullptr); }},
        {"GetTypeInfoCount", [&] { return object->GetTypeInfoCount(nullptr); }},
        {"GetTypeInfo", [&] { return object->GetTypeInfo(0, 0, nullptr); }},
        {"GetIDsOfNames without ids", [&] { return object->GetIDsOfNames(IID_NULL, &member, 1, 0, nullptr); }},
        {"GetClassInfo", [&] { return classInfo->GetClassInfo(nullptr); }},
        {"FindConnectionPoint", [&] { return container->FindConnectionPoint(c.events, nullptr); }},
        {"EnumConnectionPoints", [&] { return container->EnumConnectionPoints(nullptr); }},
        {"IConnectionPoint::QueryInterface", [&] { return point->QueryInterface(IID_IUnknown, nullptr); }},
        {"GetConnectionInterface", [&] { return point->GetConnectionInterface(nullptr); }},
        {"GetConnectionPointContainer", [&] { return point->GetConnectionPointContainer(nullptr); }},
        {"EnumConnections", [&] { return point->EnumConnections(nullptr); }},
        {"Advise without a cookie", [&] { return point->Advise(&sink, nullptr); }},
        {"IEnumConnections::Next without an array", [&] { return connections->Next(1, nullptr, &count); }},
        {"IEnumConnections::Next of 2 without a count", [&] { return connections->Next(2, connection, nullptr); }},
        {"IEnumConnections::Clone", [&] { return connections->Clone(nullptr); }},
        {"IEnumConnections::QueryInterface", [&] { return connections->QueryInterface(IID_IUnknown, nullptr); }},
        {"IEnumConnectionPoints::Next without an array", [&] { return points->Next(1, nullptr, &count); }},
        {"IEnumConnectionPoints::Next of 2 without a count", [&] { return points->Next(2, found, nullptr); }},
        {"IEnumConnectionPoints::Clone", [&] { return points->Clone(nullptr); }},
        {"IEnumConnectionPoints::QueryInterface", [&] { return points->QueryInterface(IID_IUnknown, nullptr); }},
    };
    // Prefixing the class name keeps the rows of the two classes apart in one group.
    for (const auto& [call, run] : calls) group.row(name + " " + call, "E_POINTER", [&] { return hr(run()); });
    // A name count of 1 with no name array is a bad argument rather than a null out-pointer, hence
    // E_INVALIDARG.
    group.row(name + " GetIDsOfNames without names", "E_INVALIDARG",
              [&] { return hr(object->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id)); });
    // Unadvising drops the connection before the stack-held sink is destroyed at the end of the
    // iteration. The connection point then holds no pointer to it.
    CHECK(point->Unadvise(cookie) == S_OK);
  }

  ComPtr<ICFileAccess> file;
  REQUIRE(server.create(CLSID_CFileAccess, file) == S_OK);
  // Four bytes match the size 4 passed below, so the buffer is never the fault in the rows that
  // give it.
  char memory[4];
  long count = 0;
  const std::vector<std::pair<std::string, std::function<HRESULT()>>> members = {
      {"Reset", [&] { return file->Reset(nullptr); }},
      {"Rewrite", [&] { return file->Rewrite(nullptr); }},
      {"Close", [&] { return file->Close(nullptr); }},
      {"get_State", [&] { return file->get_State(nullptr); }},
      {"get_FileName", [&] { return file->get_FileName(nullptr); }},
      {"BlockRead without a count", [&] { return file->BlockRead(memory, 4, nullptr); }},
      {"BlockWrite without a count", [&] { return file->BlockWrite(memory, 4, nullptr); }},
      {"BlockRead into no memory", [&] { return file->BlockRead(nullptr, 4, &count); }},
      {"BlockWrite from no memory", [&] { return file->BlockWrite(nullptr, 4, &count); }},
  };
  for (const auto& [call, run] : members) group.row("CFileAccess " + call, "E_POINTER", [&] { return hr(run()); });

  ComPtr<ICInOutFileDB3> store;
  REQUIRE(server.create(CLSID_CInOutFileDB, store) == S_OK);
  group.row("CInOutFileDB get_LastError", "E_POINTER", [&] { return hr(store->get_LastError(nullptr)); });
  group.row("CInOutFileDB get_LastErrorKind", "E_POINTER", [&] { return hr(store->get_LastErrorKind(nullptr)); });

  ComPtr<ICKorvane> korvane;
  REQUIRE(server.create(CLSID_CKorvane, korvane) == S_OK);
  // RegEnumValue returns a plain long, not an HRESULT, and -1 is the expected answer to a null
  // ValueName. The predefined key handle is passed through the long parameter by casting through
  // LONG_PTR.
  group.row("CKorvane RegEnumValue without ValueName", "-1", [&] {
    return std::to_string(korvane->RegEnumValue(static_cast<long>(reinterpret_cast<LONG_PTR>(HKEY_CURRENT_USER)),
                                                nullptr, 0, nullptr, nullptr, nullptr));
  });
  // GetcomputerName gives nothing to compare, so the row passes once the call returns.
  group.row("CKorvane GetcomputerName without Name", "returned", [&] {
    korvane->GetcomputerName(nullptr);
    return std::string("returned");
  });
  // Every interface pointer is released first. A reference still held would keep canUnloadNow from
  // answering S_OK.
  file.reset();
  store.reset();
  korvane.reset();
  CHECK(server.canUnloadNow() == S_OK);
}

namespace {

// The entries of a scratch folder with their contents, for "nothing changed".
std::string folderState(const TempFolder& folder) {
  // Sorting makes the text independent of the order the folder lists its entries in. With the
  // fixture below it reads "data.bin=data sub=folder ".
  std::vector<std::wstring> names = folder.entries();
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    const std::wstring path = folder / name;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    text += toAnsi(name) + "=" + ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? "folder" : fileContent(path)) + " ";
  }
  return text;
}

// The REQUIRE ends the whole test case if the object cannot be made, since no row could run
// without it.
FileAccessClient newFileAccess(const ServerModule& server) {
  ComPtr<ICFileAccess> object;
  REQUIRE(server.create(CLSID_CFileAccess, object) == S_OK);
  return FileAccessClient(std::move(object));
}

}  // namespace

TEST_CASE("CFileAccess: file names and block sizes, early-bound") {
  ServerModule server;
  TempFolder folder;
  // A subfolder and a small file form the fixture. Their state is taken before any row so every
  // row can be compared against it.
  CreateDirectoryW((folder / L"sub").c_str(), nullptr);
  writeFileContent(folder / L"data.bin", "data");
  const std::string before = folderState(folder);

  {
    CaseGroup group("CFileAccess file names, early-bound");
    // The check returns an empty string while the folder matches its state before the rows, and
    // otherwise the folder's current state.
    group.afterEach = [&] { return folderState(folder) == before ? std::string() : folderState(folder); };
    // 40000 characters is far past what a Windows path may hold.
    const std::wstring tooLong = folder / std::wstring(40000, L'x');
    // Each name is tried with Reset and with Rewrite. The zero-character name is built with an
    // explicit length of 10 so the zero and the "x" after it stay in the string; the plain literal
    // constructor would stop at the zero. nullopt stands for a null BSTR, which is kept apart from
    // the empty string.
    const struct {
      const char* what;
      std::optional<std::wstring> name;  // nullopt: a null BSTR
      const char* reset;
      const char* rewrite;
    } names[] = {
        {"a null name (standard handles)", std::nullopt, "-1", "-1"},
        {"an empty name (standard handles)", std::wstring(), "-1", "-1"},
        {"a folder", folder / L"sub", "0x8000FFFF File access denied", "0x8000FFFF File access denied"},
        {"the device NUL", std::wstring(L"NUL"), "-1", "-1"},
        {"longer than the system takes", tooLong, "0x8000FFFF Invalid filename", "0x8000FFFF Invalid filename"},
        {"a zero character inside", folder / std::wstring(L"data.bin\0x", 10), "0x8000FFFF Invalid filename",
         "0x8000FFFF Invalid filename"},
        {"half of a character", folder / L"data\xD800.bin", "0x8000FFFF Invalid filename",
         "0x8000FFFF Invalid filename"},
        {"in a missing folder", folder / L"missing\\x.bin", "0x8000FFFF Invalid filename",
         "0x8000FFFF Invalid filename"},
    };
    for (const auto& n : names) {
      for (const bool create : {false, true}) {
        // Each row makes its own object, so a file opened by one case cannot affect the next.
        group.row(std::string(create ? "Rewrite " : "Reset ") + n.what, create ? n.rewrite : n.reset, [&] {
          auto file = newFileAccess(server);
          // For nullopt a Bstr of the empty string is still built, but a null pointer is what is
          // passed. Null and empty are therefore tested separately.
          const Bstr name(n.name.value_or(L""));
          REQUIRE(file.get()->put_FileName(n.name ? name.get() : nullptr) == S_OK);
          const std::string outcome = create ? file.Rewrite() : file.Reset();
          // "-1" is the outcome of an open that succeeded, such as the standard handles or NUL.
          // The file is closed so the object leaves nothing open, and the close must also give
          // "-1".
          if (outcome == "-1") CHECK(file.Close() == "-1");
          return outcome;
        });
      }
    }
  }

  // Sizes -1, LONG_MIN and 0 are tried both ways on a file that opened. A size of 0 succeeds with
  // a count of 0, and the negatives fail with I/O error 87.
  CaseGroup group("CFileAccess block sizes, early-bound");
  group.afterEach = [&] { return folderState(folder) == before ? std::string() : folderState(folder); };
  char memory[8] = {};
  for (const long size : {-1L, LONG_MIN, 0L}) {
    for (const bool writing : {false, true}) {
      const std::string expected = size == 0 ? "ok 0" : "0x8000FFFF I/O error 87";
      group.row(std::string(writing ? "BlockWrite " : "BlockRead ") + std::to_string(size), expected, [&] {
        auto file = newFileAccess(server);
        CHECK(file.setFileName(folder / L"data.bin") == "ok");
        // Reset opens data.bin for the block call, and its "-1" shows it opened.
        CHECK(file.Reset() == "-1");
        // Starting at -7 shows whether the call wrote the count. A success that left it alone
        // would read "ok -7".
        long count = -7;
        const HRESULT hr = writing ? file.get()->BlockWrite(memory, size, &count)
                                   : file.get()->BlockRead(memory, size, &count);
        // A refused size must leave the file open, State 1, not closed by the failure.
        CHECK(file.State() == "1");  // the file stays open
        return SUCCEEDED(hr) ? "ok " + std::to_string(count) : failureOutcome(hr);
      });
    }
  }
}

TEST_CASE("CFileAccess: wrong argument counts and types, late-bound") {
  ServerModule server;
  TempFolder folder;
  ComPtr<IDispatch> object;
  // The previous object is released before a new one is made, so each row starts on a fresh
  // object. The raw pointer returned stays owned by object.
  auto fresh = [&] {
    object.reset();
    REQUIRE(server.create(CLSID_CFileAccess, object) == S_OK);
    return object.get();
  };
  const DISPID reset = DISPID_Reset, state = DISPID_State, fileName = DISPID_FileName, blockRead = DISPID_BlockRead;
  CaseGroup group("CFileAccess late-bound");
  // Any entry in the scratch folder after a row means the row created a file.
  group.afterEach = [&] { return folder.entries().empty() ? std::string() : "files were made"; };

  const Bstr longName(std::wstring(100000, L'n'));
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
  VARIANT array = typed(VT_ARRAY | VT_UI1);
  V_ARRAY(&array) = bytes;
  // A string by reference whose pointer is null.
  VARIANT nullBstrReference = typed(VT_BSTR | VT_BYREF);
  VARIANT unknownType = typed(0x7F);
  VARIANT longText = typed(VT_BSTR);
  V_BSTR(&longText) = longName.get();
  // A VT_DISPATCH with a null pointer is automation's Nothing.
  VARIANT nothing = typed(VT_DISPATCH);
  const struct {
    const char* what;
    VARIANT value;
    const char* outcome;
  } values[] = {
      {"Null", typed(VT_NULL), "DISP_E_TYPEMISMATCH"},
      {"Empty", typed(VT_EMPTY), "S_OK"},
      {"a number", integer(5), "S_OK"},
      {"Nothing", nothing, "DISP_E_BADVARTYPE | DISP_E_TYPEMISMATCH"},
      {"an array of bytes (the system makes text of it)", array, "S_OK"},
      {"a string by reference to nothing", nullBstrReference, "DISP_E_BADVARTYPE"},
      {"a VARIANT of no known type", unknownType, "DISP_E_BADVARTYPE"},
      {"100000 characters", longText, "S_OK"},
  };
  for (const auto& v : values) {
    // propertyPut is true, so the value carries the DISPID_PROPERTYPUT named argument a put needs.
    group.row(std::string("FileName = ") + v.what, v.outcome,
              [&] { return invokeOutcome(*fresh(), fileName, DISPATCH_PROPERTYPUT, {v.value}, true); });
  }
  // The long name is accepted by the put, but Reset then refuses it as an invalid filename.
  group.row("Reset after 100000 characters", "DISP_E_EXCEPTION: Invalid filename", [&] {
    invokeOutcome(*fresh(), fileName, DISPATCH_PROPERTYPUT, {longText}, true);
    // object.get() is the object fresh() just made in the line above, so Reset sees the name put
    // there.
    return invokeOutcome(*object.get(), reset, DISPATCH_METHOD, {});
  });
  // Destroyed only after every row that used array has run.
  SafeArrayDestroy(bytes);

  // "State as a method" passes DISPATCH_METHOD and DISPATCH_PROPERTYGET together and is expected
  // to succeed. A zero flags word is refused like a member that does not exist.
  const struct {
    const char* what;
    DISPID member;
    WORD flags;
    std::vector<VARIANT> arguments;
    bool put;
    const char* outcome;
  } calls[] = {
      {"Reset with an argument", reset, DISPATCH_METHOD, {integer(1)}, false, "DISP_E_BADPARAMCOUNT"},
      {"State with an argument", state, DISPATCH_PROPERTYGET, {integer(1)}, false, "DISP_E_BADPARAMCOUNT"},
      {"State as a method", state, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, false, "S_OK"},
      {"FileName put with two values", fileName, DISPATCH_PROPERTYPUT, {integer(1), integer(2)}, true,
       "DISP_E_BADPARAMCOUNT"},
      {"FileName put with none", fileName, DISPATCH_PROPERTYPUT, {}, false, "DISP_E_BADPARAMCOUNT"},
      {"BlockRead, whose Buffer automation cannot carry", blockRead, DISPATCH_METHOD, {integer(0), integer(4)}, false,
       "DISP_E_BADVARTYPE"},
      {"a member that does not exist", 99, DISPATCH_METHOD, {}, false, "DISP_E_MEMBERNOTFOUND"},
      {"no invocation flags", reset, 0, {}, false, "DISP_E_MEMBERNOTFOUND"},
  };
  // Each call runs on a fresh object so no earlier put changes its outcome.
  for (const auto& c : calls) {
    group.row(c.what, c.outcome, [&] { return invokeOutcome(*fresh(), c.member, c.flags, c.arguments, c.put); });
  }

  // one and put outlive the lambdas below that capture them by reference.
  VARIANT one = integer(1);
  DISPID put = DISPID_PROPERTYPUT;
  const struct {
    const char* what;
    std::function<HRESULT(IDispatch&)> call;
    const char* outcome;
  } malformed[] = {
      {"no DISPPARAMS",
       [](IDispatch& o) {
         // No DISPPARAMS at all, even for a method with no arguments.
         return o.Invoke(DISPID_Reset, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr);
       },
       "E_INVALIDARG"},
      {"arguments counted without their array",
       [](IDispatch& o) {
         // Three arguments counted, but no array to hold them.
         DISPPARAMS p{nullptr, nullptr, 3, 0};
         return o.Invoke(DISPID_Reset, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
       },
       "E_INVALIDARG"},
      {"named arguments counted without their array",
       [&](IDispatch& o) {
         // One named argument counted, but no array of their DISPIDs.
         DISPPARAMS p{&one, nullptr, 1, 1};
         return o.Invoke(DISPID_FileName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
       },
       "E_INVALIDARG"},
      {"more named arguments than arguments",
       [&](IDispatch& o) {
         // cNamedArgs 1 against cArgs 0: more named arguments than arguments.
         DISPPARAMS p{&one, &put, 0, 1};
         return o.Invoke(DISPID_FileName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
       },
       "E_INVALIDARG"},
      {"an interface other than IID_NULL",
       [](IDispatch& o) {
         DISPPARAMS p{nullptr, nullptr, 0, 0};
         // Invoke's riid must be IID_NULL, so IID_IDispatch gives DISP_E_UNKNOWNINTERFACE.
         return o.Invoke(DISPID_Reset, IID_IDispatch, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
       },
       "DISP_E_UNKNOWNINTERFACE"},
      {"GetIDsOfNames of an unknown name",
       [](IDispatch& o) {
         LPOLESTR name = const_cast<LPOLESTR>(L"NoSuchMember");
         // id is written only when the name is found, so it stays unset on the expected failure.
         DISPID id;
         return o.GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
       },
       "DISP_E_UNKNOWNNAME"},
      {"GetIDsOfNames with a null name",
       [](IDispatch& o) {
         LPOLESTR name = nullptr;
         DISPID id;
         return o.GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
       },
       "E_INVALIDARG"},
      {"GetTypeInfo of index 1",
       [](IDispatch& o) {
         ComPtr<ITypeInfo> info;
         // Only index 0 is served, so index 1 gives DISP_E_BADINDEX.
         return o.GetTypeInfo(1, 0, info.put());
       },
       "DISP_E_BADINDEX"},
  };
  for (const auto& m : malformed) {
    // Each malformed call goes to a fresh object.
    group.row(m.what, m.outcome, [&] { return hresultText(m.call(*fresh())); });
  }
  // The last object is released so that canUnloadNow can answer S_OK.
  object.reset();
  CHECK(server.canUnloadNow() == S_OK);
}

namespace {

// A group per backend, named after it.
std::string groupName(const char* what, const InOutFileDBClient& client) {
  // For example, the text "CInOutFileDB names" and a backend named B give "CInOutFileDB names
  // (B)".
  return std::string(what) + " (" + client.backend.name + ")";
}

// The fixture of the CInOutFileDB groups: one row with key 1 and a field
// the cases must leave alone, a file to send and a target to keep.
void prepare(InOutFileDBClient& client) {
  // Key 1 is the only row. A later ID of 2 therefore names no row, and a call refused before the
  // database leaves this row as it was.
  client.db.insert(client.table, 1, pattern(5000, 31));
  writeFile(client.folder + L"in.bin", pattern(3000, 32));
  writeFile(client.folder + L"target.bin", pattern(300, 33));
  // A subfolder gives the file-name cases a folder to point at.
  CreateDirectoryW((client.folder + L"sub").c_str(), nullptr);
}

}  // namespace

TEST_CASE("CInOutFileDB: names, early-bound") {
  onEachBackend(L"bad_names", [&](InOutFileDBClient& client) {
    prepare(client);
    CaseGroup group(groupName("CInOutFileDB names", client));
    group.afterEach = Unchanged(client);
    const std::wstring table = client.table;
    // 10000 letters make a well-formed name. It passes the name check and fails only at the
    // database, which is why its outcome is "false: *" and not a refusal.
    const std::wstring longName(10000, L'n');
    const struct {
      const char* what;
      std::wstring name;
      const char* outcome;  // what comes after "false: " when the name is refused
    } names[] = {
        {"empty", L"", "refused"},
        {"with a space", L"a b", "refused"},
        {"with a statement after it", table + L"; DROP TABLE " + table, "refused"},
        {"with a comment", L"img--", "refused"},
        {"a number", L"1", "refused"},
        {"a parameter marker", L"$1", "refused"},
        {"an unclosed bracket", L"[img", "refused"},
        {"a quote doubled inside", L"\"im\"\"g\"", "refused"},
        {"a fullwidth digit", L"\uff11", "refused"},
        {"a subquery", L"(SELECT 1)", "refused"},
        {"10000 letters", longName, "database"},
    };
    // Every name goes into each of the three name arguments in both directions: 11 names × 3 × 2 =
    // 66 rows.
    for (const auto& n : names) {
      // Each argument, and how a refusal names it.
      const std::pair<const char*, const char*> arguments[] = {
          {"Table", "Table"}, {"ImageField", "Field"}, {"IDField", "Key field"}};
      for (const auto& [argument, named] : arguments) {
        for (const Direction direction : {Direction::Write, Direction::Read}) {
          const std::string what = std::string(direction == Direction::Write ? "write, " : "read, ") + argument + " " +
                                   n.what;
          // A refusal begins with the argument's own label: Table as "Table", ImageField as
          // "Field", IDField as "Key field". The label is followed by the quoted name.
          const std::string refused = "false: " + std::string(named) + " \"*";
          group.row(what, std::string(n.outcome) == "refused" ? refused : "false: *", [&] {
            // The key 1 exists and the file suits the direction. The bad name, placed into the one
            // field chosen by the nested conditional below, is then the only fault in the call.
            TransferCall call = client.call(direction == Direction::Write ? L"in.bin" : L"target.bin", 4096,
                                            Variant::integer(1));
            (std::string(argument) == "Table" ? call.table
             : std::string(argument) == "ImageField" ? call.imageField : call.idField) = n.name;
            return transferOutcome(client.transfer(direction, call));
          });
        }
      }
    }
    // Null strings: a null BSTR is the empty string, and so refused.
    for (const Direction direction : {Direction::Write, Direction::Read}) {
      // All three names are null here. The expected text names Table, so a refusal is expected to
      // name the Table argument.
      group.row(direction == Direction::Write ? "write, null names" : "read, null names", "false: Table \"\"*", [&] {
        const Bstr connection(client.backend.connection), file(client.folder + L"in.bin");
        // Both methods take the same seven parameters, so one member-function pointer chooses the
        // direction.
        const auto method = direction == Direction::Write ? &ICInOutFileDB::WriteFileToDatabase
                                                          : &ICInOutFileDB::ReadFileFromDatabase;
        return transferOutcome(
            (client.object.get()->*method)(connection.get(), file.get(), 4096, nullptr, nullptr, nullptr, Variant::integer(1)));
      });
    }
    // No refused or failed call in this group may have sent a progress event to the sink.
    CHECK(client.sink.percentages().empty());
  });
}

TEST_CASE("CInOutFileDB: every VARIANT type as ID, early-bound") {
  onEachBackend(L"bad_ids", [&](InOutFileDBClient& client) {
    prepare(client);
    CaseGroup group(groupName("CInOutFileDB ID types", client));
    group.afterEach = Unchanged(client);

    // Values that name no row (the table has key 1 only), so that a key the
    // call takes finds nothing, and one it cannot take is refused.
    const Bstr two(L"2"), letters(L"x"), quoted(L"'x'"), empty(L"");
    // twoValue, twoText and twoVariant are what the by-reference VARIANTs point to, so they must
    // live through every row.
    LONG twoValue = 2;
    BSTR twoText = two.get();
    DECIMAL decimal{};
    // The decimal holds 2, so its row names no row like the other numeric IDs.
    VarDecFromI4(2, &decimal);
    VARIANT twoVariant = integer(2);
    VARIANT innerReference = typed(VT_I4 | VT_BYREF);
    V_I4REF(&innerReference) = &twoValue;
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
    // Builds a VARIANT of the type and lets the lambda fill in its value. For example, with(VT_I2,
    // ...) gives a VT_I2 holding 2.
    const auto with = [](VARTYPE type, auto store) {
      VARIANT v = typed(type);
      store(v);
      return v;
    };
    // A write reads its key as a read does, but takes any text as the key
    // itself, which the database then compares: SQLite finds no row,
    // PostgreSQL refuses text for an integer.
    const char* compared = "false | false: *";
    // refusedType(7) gives "false: ID of variant type 7 is neither a number nor a text key", the
    // refusal for a VT_DATE.
    const auto refusedType = [](int type) {
      return "false: ID of variant type " + std::to_string(type) + " is neither a number nor a text key";
    };
    // VT_CY keeps its value times 10000, so an int64 of 20000 is 2. A DECIMAL covers the whole
    // VARIANT, its first field included, which is vt. Storing one overwrites the type, and the
    // lambda sets VT_DECIMAL again after it. Each row expects the write outcome, then the read
    // outcome.
    const struct {
      std::string what;
      VARIANT id;
      std::string write;
      std::string read;
    } ids[] = {
        {"Empty", typed(VT_EMPTY), refusedType(0), refusedType(0)},
        {"VT_I2", with(VT_I2, [](VARIANT& v) { V_I2(&v) = 2; }), "false", "false"},
        {"VT_I4", integer(2), "false", "false"},
        // A real key against an integer column: PostgreSQL refuses it.
        {"VT_R4", with(VT_R4, [](VARIANT& v) { V_R4(&v) = 2.5f; }), "false | false: *", "false | false: *"},
        {"VT_R8", with(VT_R8, [](VARIANT& v) { V_R8(&v) = 2.5; }), "false | false: *", "false | false: *"},
        {"VT_CY", with(VT_CY, [](VARIANT& v) { V_CY(&v).int64 = 20000; }), "false", "false"},
        {"VT_DATE", with(VT_DATE, [](VARIANT& v) { V_DATE(&v) = 2; }), refusedType(7), refusedType(7)},
        {"a number as text", with(VT_BSTR, [&](VARIANT& v) { V_BSTR(&v) = two.get(); }), "false", "false"},
        {"letters", with(VT_BSTR, [&](VARIANT& v) { V_BSTR(&v) = letters.get(); }),
         compared, "false: ID \"x\" is neither a number nor a text key in apostrophes ('text')"},
        {"a text key in apostrophes", with(VT_BSTR, [&](VARIANT& v) { V_BSTR(&v) = quoted.get(); }),
         compared, "false | false: *"},
        {"empty text", with(VT_BSTR, [&](VARIANT& v) { V_BSTR(&v) = empty.get(); }), compared,
         "false: ID \"\" is neither a number nor a text key in apostrophes ('text')"},
        {"a null BSTR", typed(VT_BSTR), compared,
         "false: ID \"\" is neither a number nor a text key in apostrophes ('text')"},
        {"Nothing", typed(VT_DISPATCH), refusedType(9), refusedType(9)},
        {"an error code", with(VT_ERROR, [](VARIANT& v) { V_ERROR(&v) = E_FAIL; }), refusedType(10), refusedType(10)},
        {"False", with(VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_FALSE; }), refusedType(11), refusedType(11)},
        {"a null IUnknown", typed(VT_UNKNOWN), refusedType(13), refusedType(13)},
        {"VT_DECIMAL", with(VT_DECIMAL, [&](VARIANT& v) { V_DECIMAL(&v) = decimal; V_VT(&v) = VT_DECIMAL; }),
         "false", "false"},
        {"VT_I1", with(VT_I1, [](VARIANT& v) { V_I1(&v) = 2; }), "false", "false"},
        {"VT_UI1", with(VT_UI1, [](VARIANT& v) { V_UI1(&v) = 2; }), "false", "false"},
        {"VT_UI2", with(VT_UI2, [](VARIANT& v) { V_UI2(&v) = 2; }), "false", "false"},
        {"VT_UI4", with(VT_UI4, [](VARIANT& v) { V_UI4(&v) = 2; }), "false", "false"},
        {"VT_I8", with(VT_I8, [](VARIANT& v) { V_I8(&v) = 2; }), "false", "false"},
        {"VT_UI8", with(VT_UI8, [](VARIANT& v) { V_UI8(&v) = 2; }), "false", "false"},
        {"VT_INT", with(VT_INT, [](VARIANT& v) { V_INT(&v) = 2; }), "false", "false"},
        {"VT_UINT", with(VT_UINT, [](VARIANT& v) { V_UINT(&v) = 2; }), "false", "false"},
        {"a record without its description", typed(VT_RECORD), "false: ID is not a valid VARIANT (variant type 36)",
         "false: ID is not a valid VARIANT (variant type 36)"},
        {"VT_VARIANT by value", typed(VT_VARIANT), "false: ID is not a valid VARIANT (variant type 12)",
         "false: ID is not a valid VARIANT (variant type 12)"},
        {"a type that does not exist", typed(0x7F), "false: ID is not a valid VARIANT (variant type 127)",
         "false: ID is not a valid VARIANT (variant type 127)"},
        {"VT_VECTOR", typed(VT_VECTOR | VT_I4), "false: ID is not a valid VARIANT (variant type 4099)",
         "false: ID is not a valid VARIANT (variant type 4099)"},
        {"an array of bytes", with(VT_ARRAY | VT_UI1, [&](VARIANT& v) { V_ARRAY(&v) = bytes; }),
         "false: ID is an array; a key is a number or a text", "false: ID is an array; a key is a number or a text"},
        {"a null array", typed(VT_ARRAY | VT_VARIANT), "false: ID is an array; a key is a number or a text",
         "false: ID is an array; a key is a number or a text"},
        {"a number by reference", with(VT_I4 | VT_BYREF, [&](VARIANT& v) { V_I4REF(&v) = &twoValue; }), "false",
         "false"},
        {"text by reference", with(VT_BSTR | VT_BYREF, [&](VARIANT& v) { V_BSTRREF(&v) = &twoText; }), "false",
         "false"},
        {"a VARIANT by reference", with(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { V_VARIANTREF(&v) = &twoVariant; }),
         "false", "false"},
        {"a reference to a reference",
         with(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { V_VARIANTREF(&v) = &innerReference; }),
         "false: ID is not a valid VARIANT (variant type 16396)", "false: ID is not a valid VARIANT (variant type 16396)"},
        {"a decimal by reference", with(VT_DECIMAL | VT_BYREF, [&](VARIANT& v) { V_DECIMALREF(&v) = &decimal; }),
         "false", "false"},
        {"a reference to nothing", typed(VT_I4 | VT_BYREF), "false: ID is not a valid VARIANT (variant type 16387)",
         "false: ID is not a valid VARIANT (variant type 16387)"},
        {"a reference to a VARIANT that is not there", typed(VT_VARIANT | VT_BYREF),
         "false: ID is not a valid VARIANT (variant type 16396)", "false: ID is not a valid VARIANT (variant type 16396)"},
        {"a reference without a type", typed(VT_BYREF), "false: ID is not a valid VARIANT (variant type 16384)",
         "false: ID is not a valid VARIANT (variant type 16384)"},
        {"an array by reference", with(VT_ARRAY | VT_UI1 | VT_BYREF, [&](VARIANT& v) { V_ARRAYREF(&v) = &bytes; }),
         "false: ID is an array; a key is a number or a text", "false: ID is an array; a key is a number or a text"},
    };
    // Each ID is tried twice: a write from in.bin and a read into target.bin.
    for (const auto& id : ids) {
      group.row("write, " + id.what, id.write,
                [&] { return transferOutcome(client.transfer(Direction::Write, client.call(L"in.bin", 4096, id.id))); });
      group.row("read, " + id.what, id.read, [&] {
        return transferOutcome(client.transfer(Direction::Read, client.call(L"target.bin", 4096, id.id)));
      });
    }
    // The byte array is freed only after every row whose VARIANT points to it has run.
    SafeArrayDestroy(bytes);
  });
}

TEST_CASE("CInOutFileDB: BufferSize and file names, early-bound") {
  onEachBackend(L"bad_files", [&](InOutFileDBClient& client) {
    prepare(client);
    {
      CaseGroup group(groupName("CInOutFileDB BufferSize", client));
      group.afterEach = Unchanged(client);
      // 1 to 1048576 is the range served, and the five sizes around it, each in both directions,
      // give ten refused rows.
      const char* refused = "false: BufferSize must be between 1 and 1048576";
      for (const long size : {0L, -1L, LONG_MIN, 1048577L, LONG_MAX}) {
        for (const Direction direction : {Direction::Write, Direction::Read}) {
          group.row((direction == Direction::Write ? "write " : "read ") + std::to_string(size), refused, [&] {
            return transferOutcome(client.transfer(
                direction, client.call(direction == Direction::Write ? L"in.bin" : L"target.bin", size, Variant::integer(1))));
          });
        }
      }
      // The limits themselves are served; the read goes to NUL, which keeps nothing.
      for (const long size : {1L, 1048576L}) {
        group.row("read " + std::to_string(size) + " into NUL", "true", [&] {
          // The empty name from call is replaced with NUL, so the read has a place to go that
          // keeps nothing.
          TransferCall call = client.call(L"", size, Variant::integer(1));
          call.fileName = L"NUL";
          return transferOutcome(client.transfer(Direction::Read, call));
        });
      }
    }

    CaseGroup group(groupName("CInOutFileDB file names", client));
    group.afterEach = Unchanged(client);
    const std::wstring folder = client.folder;
    struct Name {
      const char* what;
      std::wstring name;
      std::string write;  // into row 2, which does not exist
      std::string read;
    };
    // A failure names the file as it was given.
    const auto about = [](const std::wstring& message, const std::wstring& name) {
      // For example, "File not found" and folder + "missing.bin" give "false: File not found: "
      // followed by that path, cut at 100 characters when longer.
      return "false: " + shownDescription(message + L": " + name);
    };
    const std::wstring sub = folder + L"sub", missing = folder + L"missing.bin",
                       inMissing = folder + L"missing\\x.bin", tooLong = folder + std::wstring(40000, L'x'),
                       half = folder + L"target\xD800.bin";
    // A zero character reads as \0 in a message.
    const std::wstring withZero = folder + std::wstring(L"target.bin\0x", 12);
    const std::wstring zeroShown = folder + L"target.bin\\0x";
    // The message puts U+FFFD in place of the half character and counts characters from 1. The
    // folder fills positions 1 to n and "target" fills n+1 to n+6, so U+D800 is character n+7. A
    // 20-character folder gives 27.
    const std::string halfRefused =
        "false: " + shownDescription(L"FileName \"" + folder + L"target\uFFFD.bin\" cannot be used: its character " +
                                     std::to_wstring(folder.size() + 7) + L" is U+D800, half of a surrogate pair");
    // Writes go to row 2, which does not exist. A missing file fails a write as "File not found",
    // while a read into it fails only at the missing row, as plain "false".
    const Name names[] = {
        {"the empty name (standard handles)", L"", "false", "false"},
        {"a folder", sub, about(L"File access denied", sub), about(L"File access denied", sub)},
        {"a missing file", missing, about(L"File not found", missing), "false"},
        {"in a missing folder", inMissing, about(L"Invalid filename", inMissing), about(L"Invalid filename", inMissing)},
        {"the device NUL", L"NUL", "false", "false"},
        {"a device with a path and an extension", folder + L"nul.txt", "false", "false"},
        {"longer than the system takes", tooLong, about(L"Invalid filename", tooLong), about(L"Invalid filename", tooLong)},
        {"a zero character inside", withZero, about(L"Invalid filename", zeroShown), about(L"Invalid filename", zeroShown)},
        {"half of a character", half, halfRefused, halfRefused},
    };
    for (const auto& n : names) {
      for (const Direction direction : {Direction::Write, Direction::Read}) {
        const bool writing = direction == Direction::Write;
        group.row(std::string(writing ? "write from " : "read into ") + n.what, writing ? n.write : n.read, [&] {
          // ID 2 names no row, so a name that is accepted still ends in plain "false" without
          // changing anything.
          TransferCall call = client.call(L"", 4096, Variant::integer(2));
          call.fileName = n.name;
          return transferOutcome(client.transfer(direction, call));
        });
      }
    }
  });
}

TEST_CASE("CInOutFileDB: wrong argument counts and types, late-bound") {
  onEachBackend(L"bad_late", [&](InOutFileDBClient& client) {
    prepare(client);
    CaseGroup group(groupName("CInOutFileDB late-bound", client));
    group.afterEach = Unchanged(client);
    ComPtr<IDispatch> dispatch;
    // The same object is reached through IDispatch so the calls go through Invoke.
    REQUIRE(client.object.query(dispatch) == S_OK);
    const DISPID write = DISPID_WriteFileToDatabase, read = DISPID_ReadFileFromDatabase;

    const Bstr connection(client.backend.connection), in(client.folder + L"in.bin"),
        target(client.folder + L"target.bin"), table(client.table), img(L"img"), id(L"id"), letters(L"abc"),
        digits(L"4096");
    // The VARIANT borrows the Bstr's string, so the Bstr must outlive every call made with it.
    const auto text = [](const Bstr& value) {
      VARIANT v = typed(VT_BSTR);
      V_BSTR(&v) = value.get();
      return v;
    };
    const auto real = [](double value) {
      VARIANT v = typed(VT_R8);
      V_R8(&v) = value;
      return v;
    };
    // The seven arguments in reading order, with key 2 (no such row).
    const auto arguments = [&](const Bstr& file) {
      return std::vector<VARIANT>{text(connection), text(file), integer(4096), text(table), text(img), text(id),
                                  integer(2)};
    };
    const auto changed = [&](const Bstr& file, size_t index, VARIANT value) {
      std::vector<VARIANT> all = arguments(file);
      all[index] = value;
      return all;
    };
    // Cuts the seven arguments to count, or pads them with integer(8). For example, first(in, 8)
    // is all seven plus an eighth 8.
    const auto first = [&](const Bstr& file, size_t count) {
      std::vector<VARIANT> all = arguments(file);
      all.resize(count, integer(8));
      return all;
    };
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
    VARIANT array = typed(VT_ARRAY | VT_UI1);
    V_ARRAY(&array) = bytes;

    // BufferSize given as the text "4096" is converted and the call proceeds. An array as ID also
    // gets through Invoke, and the method itself answers false.
    const struct {
      const char* what;
      DISPID member;
      std::vector<VARIANT> arguments;
      const char* outcome;
    } calls[] = {
        {"write with all seven", write, arguments(in), "S_OK false"},
        {"read with all seven", read, arguments(target), "S_OK false"},
        {"write with none", write, {}, "DISP_E_BADPARAMCOUNT"},
        {"write with four", write, first(in, 4), "DISP_E_BADPARAMCOUNT"},
        {"write with eight", write, first(in, 8), "DISP_E_BADPARAMCOUNT"},
        {"read with six", read, first(target, 6), "DISP_E_BADPARAMCOUNT"},
        {"read with eight", read, first(target, 8), "DISP_E_BADPARAMCOUNT"},
        {"BufferSize as letters", write, changed(in, 2, text(letters)), "DISP_E_TYPEMISMATCH"},
        {"BufferSize as digits", read, changed(target, 2, text(digits)), "S_OK false"},
        {"BufferSize beyond a long", write, changed(in, 2, real(1e10)), "DISP_E_OVERFLOW"},
        {"ConStr Null", write, changed(in, 0, typed(VT_NULL)), "DISP_E_TYPEMISMATCH"},
        {"Table Nothing", read, changed(target, 3, typed(VT_DISPATCH)), "DISP_E_BADVARTYPE | DISP_E_TYPEMISMATCH"},
        {"ID by reference to nothing", write, changed(in, 6, typed(VT_I4 | VT_BYREF)), "DISP_E_BADVARTYPE"},
        {"ID of no known type", read, changed(target, 6, typed(0x7F)), "DISP_E_BADVARTYPE"},
        {"ID an array", read, changed(target, 6, array), "S_OK false"},
    };
    for (const auto& c : calls) {
      // All calls share one object, which is safe because none is expected to change anything.
      group.row(c.what, c.outcome, [&] { return invokeOutcome(*dispatch.get(), c.member, DISPATCH_METHOD, c.arguments); });
    }
    SafeArrayDestroy(bytes);

    // Named arguments: by a name the method has, by one it has not, by a
    // DISPID beyond its parameters.
    group.row("ID by its name", "S_OK false", [&] {
      // The five positional arguments are reversed, and the named value is put in front. Named
      // arguments come first in rgvarg, in the order of rgdispidNamedArgs.
      std::vector<VARIANT> all = first(in, 5);
      std::reverse(all.begin(), all.end());
      all.insert(all.begin(), integer(2));
      // Parameters are numbered from 0 with ConStr, so 6 is ID.
      DISPID named = 6;  // ID
      DISPPARAMS params{all.data(), &named, UINT(all.size()), 1};
      Variant result;
      const HRESULT hr = dispatch->Invoke(write, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr);
      // The result is read only on S_OK. Any other HRESULT gets " false" after its name without
      // looking at the result.
      return hresultText(hr) + (hr == S_OK && V_BOOL(result.get()) ? " true" : " false");
    });
    group.row("a name the method does not have", "DISP_E_UNKNOWNNAME", [&] {
      // GetIDsOfNames takes the method's name first, then its parameter names, and "Key" is not
      // among them.
      LPOLESTR names[] = {const_cast<LPOLESTR>(L"WriteFileToDatabase"), const_cast<LPOLESTR>(L"Key")};
      DISPID ids[2];
      return hresultText(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids));
    });
    // Named arguments the method cannot take, each after the first five by position.
    const struct {
      const char* what;
      std::vector<DISPID> names;
      const char* outcome;
    } named[] = {
        {"a named argument beyond the parameters", {42}, "DISP_E_PARAMNOTFOUND"},
        {"a negative named argument", {-7}, "DISP_E_PARAMNOTFOUND"},
        {"a named argument already given by position", {2}, "DISP_E_PARAMNOTFOUND"},
        {"the same parameter named twice", {6, 6}, "DISP_E_PARAMNOTFOUND"},
        {"a value named as a property's", {DISPID_PROPERTYPUT}, "DISP_E_PARAMNOTFOUND"},
    };
    for (const auto& n : named) {
      group.row(n.what, n.outcome, [&] {
        std::vector<VARIANT> all = first(in, 5);
        std::reverse(all.begin(), all.end());
        // One integer(2) goes in front for each named DISPID, so rgvarg holds as many named values
        // as there are names.
        for (size_t i = 0; i < n.names.size(); ++i) all.insert(all.begin(), integer(2));
        // A copy, since DISPPARAMS needs a pointer it may write through, not one into the const
        // table.
        std::vector<DISPID> names = n.names;
        DISPPARAMS params{all.data(), names.data(), UINT(all.size()), UINT(names.size())};
        Variant result;
        return hresultText(dispatch->Invoke(write, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr));
      });
    }
    group.row("a required parameter left out beside a named one", "DISP_E_PARAMNOTOPTIONAL", [&] {
      // Four positional arguments leave out ImageField, which the named ID does not supply.
      std::vector<VARIANT> all = first(in, 4);  // no ImageField
      std::reverse(all.begin(), all.end());
      all.insert(all.begin(), integer(2));
      DISPID name = 6;
      DISPPARAMS params{all.data(), &name, UINT(all.size()), 1};
      Variant result;
      return hresultText(dispatch->Invoke(write, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr));
    });
  });
}

TEST_CASE("CKorvane: keys, names and indexes") {
  ServerModule server;
  ComPtr<ICKorvane> korvane;
  REQUIRE(server.create(CLSID_CKorvane, korvane) == S_OK);
  CaseGroup group("CKorvane");
  // The predefined key handle, carried in a long as the method's parameter type wants.
  const long currentUser = static_cast<long>(reinterpret_cast<LONG_PTR>(HKEY_CURRENT_USER));
  const Bstr software(L"Software"), missing(L"Software\\No such key of Korvane"), longName(std::wstring(5000, L'k'));
  const struct {
    const char* what;
    long key;
    BSTR subKey;
    long index;
    const char* outcome;
  } calls[] = {
      {"a key handle that is none", 0, nullptr, 0, "6"},
      {"a key handle of garbage", 0x12345678, nullptr, 0, "6"},
      {"a null sub-key name", currentUser, nullptr, 0, "0 | 259"},
      // A sub-key that cannot be opened leaves no key to read: the invalid handle's code.
      {"a missing sub-key", currentUser, missing.get(), 0, "6"},
      {"a sub-key name of 5000 characters", currentUser, longName.get(), 0, "6"},
      {"a negative index", currentUser, software.get(), -1, "259"},
      {"an index past the last value", currentUser, software.get(), 1000000, "259"},
  };
  // The table gives, for each row, the code it expects.
  for (const auto& c : calls) {
    group.row(c.what, c.outcome, [&] {
      // Fresh strings for each row, so no value from an earlier call can look like a result.
      Bstr name, value;
      long type = 0;
      return std::to_string(korvane->RegEnumValue(c.key, c.subKey, c.index, name.put(), &type, value.put()));
    });
  }
  group.row("GetcomputerName", "VT_BSTR", [&] {
    Variant name;
    // The name comes back in a VARIANT. Any type other than VT_BSTR is shown by its number, which
    // fails the row.
    korvane->GetcomputerName(name.put());
    return name.type() == VT_BSTR ? std::string("VT_BSTR") : std::to_string(name.type());
  });
}
