#include "transfer/AdoSession.h"

#include "support/Bstr.h"
#include "support/ErrorObjects.h"
#include "support/Failure.h"
#include "support/SystemText.h"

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

template <class Interface>
void check(HRESULT hr, Interface* object, const wchar_t* call) {
  if (SUCCEEDED(hr)) return;
  Failure failure = adoFailure(hr, object, call);
  if (hr == ado::adErrNoCurrentRecord) throw NoCurrentRow(failure.message(), hr);
  throw failure;
}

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
  std::unique_ptr<AdoSession> session(new AdoSession(std::wstring(provider)));
  session->openConnection(connectionString);
  if (const auto* rows = std::get_if<TableRows>(&source)) {
    session->openRecordset(rows->table.text(), ado::adCmdTable);
  } else {
    const auto& row = std::get<KeyedRow>(source);
    session->openRecordset(L"SELECT " + row.imageField.text() + L" FROM " + row.table.text() + L" WHERE " +
                               row.keyField.text() + L"=" + sqlLiteral(row.key),
                           ado::adCmdText);
  }
  return session;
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

const VARIANT& AdoSession::fieldIndex(const SqlName& name) {
  // ADO knows fields by their plain names: the name without [], "" or ``.
  const std::wstring& plain = name.unqualified();
  for (const auto& [known, index] : fieldIndexes_) {
    if (known == plain) return *index.get();
  }
  fieldIndexes_.emplace_back(plain, Variant::text(plain));
  return *fieldIndexes_.back().second.get();
}

ado::Recordset& AdoSession::recordset() {
  if (!recordsetOpen_) throw Failure(L"The ADO session is closed");
  return *recordset_.get();
}

ComPtr<ado::Field> AdoSession::field(const SqlName& name) {
  ComPtr<ado::Fields> fields;
  check(recordset().get_Fields(fields.put()), recordset_.get(), L"Recordset.Fields");
  ComPtr<ado::Field> field;
  check(fields->get_Item(fieldIndex(name), field.put()), fields.get(), L"Fields.Item");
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

Variant AdoSession::value(const SqlName& name) {
  const ComPtr<ado::Field> field = this->field(name);
  Variant value;
  check(field->get_Value(value.put()), field.get(), L"Field.Value");
  return value;
}

std::int64_t AdoSession::actualSize(const SqlName& name) {
  const ComPtr<ado::Field> field = this->field(name);
  ado::LongPtr size = 0;
  check(field->get_ActualSize(&size), field.get(), L"Field.ActualSize");
  return size;
}

Variant AdoSession::getChunk(const SqlName& name, long length) {
  const ComPtr<ado::Field> field = this->field(name);
  Variant chunk;
  check(field->GetChunk(length, chunk.put()), field.get(), L"Field.GetChunk");
  return chunk;
}

void AdoSession::addNew() {
  editPending_ = true;
  const Variant missing = Variant::missing();
  check(recordset().AddNew(*missing.get(), *missing.get()), recordset_.get(), L"Recordset.AddNew");
}

void AdoSession::appendChunk(const SqlName& name, const VARIANT& chunk) {
  const ComPtr<ado::Field> field = this->field(name);
  editPending_ = true;
  check(field->AppendChunk(chunk), field.get(), L"Field.AppendChunk");
}

void AdoSession::update() {
  const Variant missing = Variant::missing();
  check(recordset().Update(*missing.get(), *missing.get()), recordset_.get(), L"Recordset.Update");
  editPending_ = false;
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
