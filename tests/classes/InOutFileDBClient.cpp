/*
 * Creates CInOutFileDB objects for the tests and drives them. LoadedServer makes them through the
 * loaded DLL's class object, and RegisteredServer makes them through the ProgID registration.
 * InOutFileDBClient wraps one object together with a fixture table and folder, and advises its
 * event sink on the object's event connection point. transfer turns a TransferCall's strings into
 * BSTRs and calls the write or read method through a member pointer. invoke builds DISPPARAMS for
 * a late-bound call and returns the HRESULT, the result and the EXCEPINFO text. release unadvises
 * the sink first and only then drops the point and the object.
 */
#include "InOutFileDBClient.h"

#include "support/Bstr.h"
#include "support/ExcepInfo.h"

#include <utility>

namespace korvane::test {

ComPtr<ICInOutFileDB> LoadedServer::create() const {
  ComPtr<ICInOutFileDB> object;
  REQUIRE(module_.create(CLSID_CInOutFileDB, object) == S_OK);
  return object;
}

ComPtr<ICInOutFileDB> RegisteredServer::create() const {
  CLSID clsid{};
  // CHECK, not REQUIRE: a ProgID that maps to another CLSID is reported, but the object is still
  // made.
  REQUIRE(CLSIDFromProgID(L"Korvane.CInOutFileDB", &clsid) == S_OK);
  CHECK(IsEqualCLSID(clsid, CLSID_CInOutFileDB));
  ComPtr<ICInOutFileDB> object;
  REQUIRE(createInstance(clsid, object) == S_OK);
  return object;
}

HRESULT RegisteredServer::canUnloadNow() const {
  const HMODULE module = GetModuleHandleW(L"Korvane.dll");
  REQUIRE(module != nullptr);
  // The export is found by name in the DLL that COM loaded, and is cast through void* to the
  // function type.
  const auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  if (!canUnload) FAIL("Korvane.dll does not export DllCanUnloadNow");
  return canUnload();
}

InOutFileDBClient::InOutFileDBClient(const Backend& backend, const wchar_t* name, ComPtr<ICInOutFileDB> created)
    : TransferFixture(backend, (std::wstring(name) + TestServer::tag).c_str()), object(std::move(created)) {
  REQUIRE(object);
  ComPtr<IConnectionPointContainer> container;
  REQUIRE(object.query(container) == S_OK);
  REQUIRE(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point.put()) == S_OK);
  REQUIRE(point->Advise(&sink, &cookie) == S_OK);
}

InOutFileDBClient::~InOutFileDBClient() {
  disconnect();
}

void InOutFileDBClient::disconnect() {
  // The cookie is zeroed before Unadvise, so the second disconnect, from the destructor after
  // release, does nothing.
  if (cookie) CHECK(point->Unadvise(std::exchange(cookie, 0)) == S_OK);
}

void InOutFileDBClient::release() {
  disconnect();
  point.reset();
  object.reset();
}

TransferCall InOutFileDBClient::call(const std::wstring& file, long bufferSize, const VARIANT& id) const {
  TransferCall c;
  c.connection = backend.connection;
  c.fileName = folder + file;
  c.bufferSize = bufferSize;
  c.table = table;
  c.id = id;
  return c;
}

VARIANT_BOOL InOutFileDBClient::transfer(Direction direction, const TransferCall& c) {
  const Bstr connection(c.connection), fileName(c.fileName), tableName(c.table), imageField(c.imageField),
      idField(c.idField);
  // ID goes by value: the object reads it and never frees it.
  const auto method = direction == Direction::Write ? &ICInOutFileDB::WriteFileToDatabase
                                                    : &ICInOutFileDB::ReadFileFromDatabase;
  // The member pointer picks the method, and c.id is passed by value as the VARIANT itself.
  return (object.get()->*method)(connection.get(), fileName.get(), c.bufferSize, tableName.get(), imageField.get(),
                                 idField.get(), c.id);
}

VARIANT text(const Bstr& value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = value.get();  // lent: the caller keeps the string
  return v;
}

LateCall invoke(IDispatch& object, const wchar_t* member, std::vector<VARIANT> positional,
                const std::vector<std::pair<const wchar_t*, VARIANT>>& named, WORD flags) {
  // names[0] is the member and the named arguments follow it, so ids + 1 holds their DISPIDs in
  // the same order.
  std::vector<LPOLESTR> names{const_cast<LPOLESTR>(member)};
  for (const auto& [name, value] : named) names.push_back(const_cast<LPOLESTR>(name));
  std::vector<DISPID> ids(names.size());
  REQUIRE(object.GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), 0, ids.data()) == S_OK);

  // DISPPARAMS holds the named arguments first, then the positional ones in
  // reverse order.
  std::vector<VARIANT> arguments;
  for (const auto& [name, value] : named) arguments.push_back(value);
  // With positional {a, b, c} and one named n, rgvarg becomes {n, c, b, a}.
  arguments.insert(arguments.end(), positional.rbegin(), positional.rend());
  DISPPARAMS parameters{arguments.data(), named.empty() ? nullptr : ids.data() + 1, UINT(arguments.size()),
                        UINT(named.size())};
  LateCall call{};
  ExcepInfo exception;
  call.hr = object.Invoke(ids[0], IID_NULL, 0, flags, &parameters, call.result.get(), exception.get(),
                          &call.argumentError);
  // Both strings are copied whatever hr is; they carry text only when Invoke filled the EXCEPINFO.
  call.source = Bstr::view(exception->bstrSource);
  call.description = Bstr::view(exception->bstrDescription);
  return call;
}

}  // namespace korvane::test
