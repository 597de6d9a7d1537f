#include "transfer/AdoSession.h"

#include "support/Bstr.h"
#include "support/ErrorObjects.h"
#include "support/Failure.h"
#include "support/SystemText.h"
#include "transfer/ByteArray.h"

#include <optional>
#include <utility>

namespace korvane {
namespace {

// The failure of an ADO call through `object`'s interface Interface (none for
// the creation of an object): ADO's own description, else the system's text.
template <class Interface>
Failure adoFailure(HRESULT hr, Interface* object, const wchar_t* call) {
  if (auto description = errorDescription(object, __uuidof(Interface))) return Failure(*description, hr);
  std::wstring message = L"ADO " + std::wstring(call) + L" failed";
  if (const std::wstring text = systemMessage(static_cast<DWORD>(hr)); !text.empty()) message += L": " + text;
  return Failure(message + L" (" + hexCode(hr) + L")", hr);
}

// ADO's error 3021 from a field of a read's recordset: the key matched no row.
class NoCurrentRecord : public Failure {
 public:
  using Failure::Failure;
};

template <class Interface>
void check(HRESULT hr, Interface* object, const wchar_t* call) {
  if (SUCCEEDED(hr)) return;
  Failure failure = adoFailure(hr, object, call);
  if (hr == ado::adErrNoCurrentRecord) throw NoCurrentRecord(failure.message(), hr);
  throw failure;
}

// Calls `method` of the ADO object `object`. The thread's error object is
// cleared first, so that a failure is described by what this call left and
// nothing else: a provider may fail without setting one while an older one
// is still there (an event sink's, or one left by a call that succeeded).
// Hence the clearing belongs to every call, a chunk's included; it only
// touches the thread's COM state.
template <class Interface, class Method, class... Arguments>
HRESULT invoke(Interface& object, Method method, Arguments&&... arguments) {
  SetErrorInfo(0, nullptr);
  return (object.*method)(std::forward<Arguments>(arguments)...);
}

// The same, failing with ADO's description; `name` is the call as messages
// give it ("Field.GetChunk").
template <class Interface, class Method, class... Arguments>
void call(const wchar_t* name, Interface& object, Method method, Arguments&&... arguments) {
  check(invoke(object, method, std::forward<Arguments>(arguments)...), &object, name);
}

// An object that a call answered. A provider may succeed and answer none;
// that is a failure of the call, found before anything uses the object.
template <class Interface>
void requireObject(const ComPtr<Interface>& object, const wchar_t* name) {
  if (!object) throw Failure(L"ADO " + std::wstring(name) + L" succeeded but answered no object", E_POINTER);
}

// A call whose last argument receives an object of type Result.
template <class Result, class Interface, class Method, class... Arguments>
ComPtr<Result> callForObject(const wchar_t* name, Interface& object, Method method, Arguments&&... arguments) {
  ComPtr<Result> result;
  call(name, object, method, std::forward<Arguments>(arguments)..., result.put());
  requireObject(result, name);
  return result;
}

// ADO knows a field by its plain name: the name without [], "" or ``.
Variant itemIndex(const SqlName& field) { return Variant::text(field.unqualified()); }

// The failure of Connection.Open: ADO's description, else what is known of
// the cause. Wine's ADO, for one, answers an unknown provider with
// CO_E_CLASSSTRING alone.
Failure openFailure(HRESULT hr, ado::Connection& connection, const std::wstring& provider) {
  if (auto description = errorDescription(&connection, __uuidof(ado::Connection))) return Failure(*description, hr);
  if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) {
    return Failure(L"The ADO provider \"" + provider + L"\" is not installed (Connection.Open failed with " +
                       hexCode(hr) + L")",
                   hr);
  }
  std::wstring message = L"ADO could not open a connection through the provider \"" + provider + L"\"";
  if (const std::wstring text = systemMessage(static_cast<DWORD>(hr)); !text.empty()) message += L": " + text;
  return Failure(message + L" (" + hexCode(hr) + L")", hr);
}

// An ADO object made the way ADO's clients make it: IUnknown first, then
// the interface used. Neither answer has an object to describe its failure.
template <class Interface>
ComPtr<Interface> create(REFCLSID clsid, const wchar_t* creation, const wchar_t* query) {
  ComPtr<IUnknown> unknown;
  check<IUnknown>(createInstance(clsid, unknown, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER), nullptr, creation);
  requireObject(unknown, creation);
  ComPtr<Interface> object;
  check<IUnknown>(unknown.query(object), nullptr, query);
  requireObject(object, query);
  return object;
}

}  // namespace

std::unique_ptr<AdoSession> AdoSession::open(std::wstring_view connectionString, std::wstring_view provider,
                                             const SessionSource& source) {
  // Owned from here on: if a step fails, the destructor closes and releases
  // what the steps before it opened.
  std::unique_ptr<AdoSession> session(new AdoSession(std::wstring(provider), source));
  session->openConnection(connectionString);
  if (const auto* rows = std::get_if<TableRows>(&source)) {
    session->openRecordset(rows->table.text(), ado::adCmdTable);
  } else {
    const auto& row = std::get<KeyedRow>(source);
    session->openRecordset(L"SELECT " + row.imageField.text() + L" FROM " + row.table.text() + L" WHERE " +
                               row.keyField.text() + L"=" + spellKeyLiteral(row.key),
                           ado::adCmdText);
  }
  return session;
}

AdoSession::AdoSession(std::wstring provider, const SessionSource& source) : provider_(std::move(provider)) {
  if (const auto* rows = std::get_if<TableRows>(&source)) {
    imageIndex_ = itemIndex(rows->imageField);
    if (rows->keyField) keyIndex_ = itemIndex(*rows->keyField);
  } else {
    imageIndex_ = itemIndex(std::get<KeyedRow>(source).imageField);
  }
}

AdoSession::~AdoSession() {
  // A session that did not reach close failed: its own failure is the one
  // reported, so what the orderly end answers now is ignored.
  try {
    close();
  } catch (...) {
  }
}

void AdoSession::openConnection(std::wstring_view connectionString) {
  connection_ = create<ado::Connection>(ado::CLSID_Connection, L"CoCreateInstance(Connection)",
                                        L"Connection.QueryInterface(_Connection)");
  ado::Connection& connection = *connection_.get();
  call(L"Connection.ConnectionString", connection, &ado::Connection::put_ConnectionString,
       Bstr(connectionString).get());
  call(L"Connection.CursorLocation", connection, &ado::Connection::put_CursorLocation, ado::adUseServer);
  // ADO's own reading of the string is what Open gets.
  Bstr readBack;
  call(L"Connection.ConnectionString", connection, &ado::Connection::get_ConnectionString, readBack.put());
  const Bstr none;
  const HRESULT hr = invoke(connection, &ado::Connection::Open, readBack.get(), none.get(), none.get(), 0L);
  if (FAILED(hr)) throw openFailure(hr, connection, provider_);
  connectionOpen_ = true;
}

void AdoSession::openRecordset(const std::wstring& source, long options) {
  recordset_ = create<ado::Recordset>(ado::CLSID_Recordset, L"CoCreateInstance(Recordset)",
                                      L"Recordset.QueryInterface(_Recordset)");
  const Variant sourceArgument = Variant::text(source);
  const Variant connectionArgument = Variant::object(connection_.get());
  call(L"Recordset.Open", *recordset_.get(), &ado::Recordset::Open, *sourceArgument.get(),
       *connectionArgument.get(), ado::adOpenKeyset, ado::adLockOptimistic, options);
  recordsetOpen_ = true;
}

ado::Recordset& AdoSession::recordset() {
  if (!recordsetOpen_) throw Failure(L"The ADO session is closed");
  return *recordset_.get();
}

ComPtr<ado::Field> AdoSession::fieldNamed(const VARIANT& index) {
  // The Fields reference goes on return, after its one use.
  const auto fields = callForObject<ado::Fields>(L"Recordset.Fields", recordset(), &ado::Recordset::get_Fields);
  return callForObject<ado::Field>(L"Fields.Item", *fields.get(), &ado::Fields::get_Item, index);
}

bool AdoSession::atEnd() {
  VARIANT_BOOL eof = VARIANT_FALSE;
  call(L"Recordset.EOF", recordset(), &ado::Recordset::get_EOF, &eof);
  return eof != VARIANT_FALSE;
}

void AdoSession::moveNext() { call(L"Recordset.MoveNext", recordset(), &ado::Recordset::MoveNext); }

KeyValue AdoSession::keyValue() {
  const ComPtr<ado::Field> key = fieldNamed(keyIndex_);
  Variant value;
  call(L"Field.Value", *key.get(), &ado::Field::get_Value, value.put());
  return KeyValue(std::move(value));
}

void AdoSession::addNew() {
  editPending_ = true;
  const Variant missing = Variant::missing();
  call(L"Recordset.AddNew", recordset(), &ado::Recordset::AddNew, *missing.get(), *missing.get());
}

void AdoSession::beginWrite(std::int64_t, WriteSource&) { chunksAppended_ = 0; }

std::span<std::byte> AdoSession::chunkRoom(std::size_t size) { return sizeByteArray(chunk_, size); }

void AdoSession::append(std::size_t count) {
  // A shorter chunk than the room: the array is cut to it, keeping its bytes.
  sizeByteArray(chunk_, count);
  const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
  editPending_ = true;
  call(L"Field.AppendChunk", *image.get(), &ado::Field::AppendChunk, *chunk_.get());
  ++chunksAppended_;
}

void AdoSession::commit() {
  if (chunksAppended_ == 0) {
    // No chunk: the field is set to no bytes, as a file of none is stored.
    const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
    editPending_ = true;
    call(L"Field.Value", *image.get(), &ado::Field::put_Value, *byteArrayOf({}).get());
  }
  const Variant missing = Variant::missing();
  call(L"Recordset.Update", recordset(), &ado::Recordset::Update, *missing.get(), *missing.get());
  editPending_ = false;
}

StoredField AdoSession::field() {
  try {
    const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
    ado::LongPtr size = 0;
    call(L"Field.ActualSize", *image.get(), &ado::Field::get_ActualSize, &size);
    return {StoredField::State::Value, size < 0 ? StoredField::UnknownLength : std::int64_t{size}};
  } catch (const NoCurrentRecord&) {
    return {};
  }
}

std::optional<std::size_t> AdoSession::read(std::span<std::byte> buffer) {
  const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
  Variant answer;
  call(L"Field.GetChunk", *image.get(), &ado::Field::GetChunk, static_cast<long>(buffer.size()), answer.put());
  return copyChunk(answer, buffer);
}

void AdoSession::close() {
  // Each step runs whatever the one before it answered; the first failure is
  // thrown at the end.
  std::optional<Failure> failure;
  const auto attempt = [&failure](const wchar_t* name, auto& object, auto method) {
    const HRESULT hr = invoke(object, method);
    if (FAILED(hr) && !failure) failure = adoFailure(hr, &object, name);
  };
  // An edit still pending belongs to a transfer that failed: cancelled, so
  // that nothing of it is saved and Close does not refuse.
  if (std::exchange(editPending_, false)) {
    attempt(L"Recordset.CancelUpdate", *recordset_.get(), &ado::Recordset::CancelUpdate);
  }
  if (std::exchange(recordsetOpen_, false)) attempt(L"Recordset.Close", *recordset_.get(), &ado::Recordset::Close);
  if (std::exchange(connectionOpen_, false)) {
    attempt(L"Connection.Close", *connection_.get(), &ado::Connection::Close);
  }
  recordset_.reset();
  connection_.reset();
  if (failure) throw *failure;
}

}  // namespace korvane
