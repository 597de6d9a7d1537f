#include "transfer/AdoSession.h"

#include "support/Bstr.h"
#include "support/ErrorObjects.h"
#include "support/Failure.h"
#include "support/SystemText.h"
#include "transfer/ByteArray.h"

#include <optional>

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

// ADO knows a field by its plain name: the name without [], "" or ``.
Variant itemIndex(const SqlName& field) { return Variant::text(field.unqualified()); }

// The failure of Connection.Open when ADO gives no description of its own:
// Wine's ADO, for one, answers an unknown provider with CO_E_CLASSSTRING alone.
Failure openFailure(HRESULT hr, const std::wstring& provider) {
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
// the interface used.
template <class Interface>
ComPtr<Interface> create(REFCLSID clsid, const wchar_t* creation, const wchar_t* query) {
  ComPtr<IUnknown> unknown;
  check<IUnknown>(createInstance(clsid, unknown, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER), nullptr, creation);
  ComPtr<Interface> object;
  check<IUnknown>(unknown.query(object), nullptr, query);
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
  check(connection.put_ConnectionString(Bstr(connectionString).get()), &connection, L"Connection.ConnectionString");
  check(connection.put_CursorLocation(ado::adUseServer), &connection, L"Connection.CursorLocation");
  // ADO's own reading of the string is what Open gets.
  Bstr readBack;
  check(connection.get_ConnectionString(readBack.put()), &connection, L"Connection.ConnectionString");
  const Bstr none;
  const HRESULT hr = connection.Open(readBack.get(), none.get(), none.get(), 0);
  if (FAILED(hr)) {
    if (auto description = errorDescription(&connection, __uuidof(ado::Connection))) {
      throw Failure(*description, hr);
    }
    throw openFailure(hr, provider_);
  }
  connectionOpen_ = true;
}

void AdoSession::openRecordset(const std::wstring& source, long options) {
  recordset_ = create<ado::Recordset>(ado::CLSID_Recordset, L"CoCreateInstance(Recordset)",
                                      L"Recordset.QueryInterface(_Recordset)");
  const Variant sourceArgument = Variant::text(source);
  const Variant connectionArgument = Variant::object(connection_.get());
  check(recordset_->Open(*sourceArgument.get(), *connectionArgument.get(), ado::adOpenKeyset,
                         ado::adLockOptimistic, options),
        recordset_.get(), L"Recordset.Open");
  recordsetOpen_ = true;
}

ado::Recordset& AdoSession::recordset() {
  if (!recordsetOpen_) throw Failure(L"The ADO session is closed");
  return *recordset_.get();
}

ComPtr<ado::Field> AdoSession::fieldNamed(const VARIANT& index) {
  ComPtr<ado::Fields> fields;
  check(recordset().get_Fields(fields.put()), recordset_.get(), L"Recordset.Fields");
  ComPtr<ado::Field> field;
  check(fields->get_Item(index, field.put()), fields.get(), L"Fields.Item");
  return field;  // the Fields reference goes here, after its one use
}

bool AdoSession::atEnd() {
  VARIANT_BOOL eof = VARIANT_FALSE;
  check(recordset().get_EOF(&eof), recordset_.get(), L"Recordset.EOF");
  return eof != VARIANT_FALSE;
}

void AdoSession::moveNext() {
  check(recordset().MoveNext(), recordset_.get(), L"Recordset.MoveNext");
}

KeyValue AdoSession::keyValue() {
  const ComPtr<ado::Field> key = fieldNamed(keyIndex_);
  Variant value;
  check(key->get_Value(value.put()), key.get(), L"Field.Value");
  return KeyValue(std::move(value));
}

void AdoSession::addNew() {
  editPending_ = true;
  const Variant missing = Variant::missing();
  check(recordset().AddNew(*missing.get(), *missing.get()), recordset_.get(), L"Recordset.AddNew");
}

void AdoSession::beginWrite(std::int64_t, WriteSource&) { chunksAppended_ = 0; }

std::span<std::byte> AdoSession::chunkRoom(std::size_t size) { return sizeByteArray(chunk_, size); }

void AdoSession::append(std::size_t count) {
  // A shorter chunk than the room: the array is cut to it, keeping its bytes.
  sizeByteArray(chunk_, count);
  const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
  editPending_ = true;
  check(image->AppendChunk(chunk_), image.get(), L"Field.AppendChunk");
  ++chunksAppended_;
}

void AdoSession::commit() {
  if (chunksAppended_ == 0) {
    // No chunk: the field is set to no bytes, as a file of none is stored.
    const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
    editPending_ = true;
    check(image->put_Value(byteArrayOf({})), image.get(), L"Field.Value");
  }
  const Variant missing = Variant::missing();
  check(recordset().Update(*missing.get(), *missing.get()), recordset_.get(), L"Recordset.Update");
  editPending_ = false;
}

StoredField AdoSession::field() {
  try {
    const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
    ado::LongPtr size = 0;
    check(image->get_ActualSize(&size), image.get(), L"Field.ActualSize");
    return {StoredField::State::Value, size < 0 ? StoredField::UnknownLength : std::int64_t{size}};
  } catch (const NoCurrentRecord&) {
    return {};
  }
}

std::optional<std::size_t> AdoSession::read(std::span<std::byte> buffer) {
  const ComPtr<ado::Field> image = fieldNamed(imageIndex_);
  Variant answer;
  check(image->GetChunk(static_cast<long>(buffer.size()), answer.put()), image.get(), L"Field.GetChunk");
  return copyChunk(answer, buffer);
}

void AdoSession::close() {
  // An edit still pending belongs to a transfer that failed: cancelled, so
  // that nothing of it is saved and Close does not refuse.
  std::optional<Failure> failure;
  const auto attempt = [&failure](HRESULT hr, auto* object, const wchar_t* call) {
    if (FAILED(hr) && !failure) failure = adoFailure(hr, object, call);
  };
  if (std::exchange(editPending_, false)) recordset_->CancelUpdate();
  if (std::exchange(recordsetOpen_, false)) {
    attempt(recordset_->Close(), recordset_.get(), L"Recordset.Close");
  }
  if (std::exchange(connectionOpen_, false)) {
    attempt(connection_->Close(), connection_.get(), L"Connection.Close");
  }
  recordset_.reset();
  connection_.reset();
  if (failure) throw *failure;
}

}  // namespace korvane
