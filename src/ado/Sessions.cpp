#include "ado/Sessions.h"

#include "ado/Interfaces.h"
#include "ado/KeyRules.h"
#include "database/FieldTypes.h"
#include "database/RecordKeys.h"
#include "support/Assert.h"
#include "support/Bstr.h"
#include "support/ByteArray.h"
#include "support/ComPtr.h"
#include "support/ErrorObjects.h"
#include "support/Failure.h"
#include "support/SystemText.h"
#include "support/Variant.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace korvane::ado {
namespace {

// The failure of an ADO call through `object`'s interface Interface (none for
// the creation of an object): ADO's own description, else the system's text.
template <class Interface>
Failure adoFailure(HRESULT hr, Interface* object, const wchar_t* call) {
  const FailureKind kind = hr == adErrItemNotFound ? FailureKind::NoSuchField : FailureKind::Unclassified;
  if (auto description = errorDescription(object, __uuidof(Interface))) return Failure(kind, *description, hr);
  std::wstring message = L"ADO " + std::wstring(call) + L" failed";
  if (const std::wstring text = systemMessage(static_cast<DWORD>(hr)); !text.empty()) message += L": " + text;
  return Failure(kind, message + L" (" + hexCode(hr) + L")", hr);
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
  if (hr == adErrNoCurrentRecord) throw NoCurrentRecord(failure.message(), hr);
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
  if (!object) {
    throw Failure(FailureKind::Unclassified, L"ADO " + std::wstring(name) + L" succeeded but answered no object",
                  E_POINTER);
  }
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

// What Connection.Open's failure says: ADO's description, else what is
// known of the cause. Wine's ADO, for one, answers an unknown provider with
// CO_E_CLASSSTRING alone.
std::wstring openFailureText(HRESULT hr, Connection& connection, const std::wstring& provider) {
  if (auto description = errorDescription(&connection, __uuidof(Connection))) return *description;
  if (hr == CO_E_CLASSSTRING || hr == REGDB_E_CLASSNOTREG) {
    return L"The ADO provider \"" + provider + L"\" is not installed (Connection.Open failed with " + hexCode(hr) +
           L")";
  }
  std::wstring message = L"ADO could not open a connection through the provider \"" + provider + L"\"";
  if (const std::wstring text = systemMessage(static_cast<DWORD>(hr)); !text.empty()) message += L": " + text;
  return message + L" (" + hexCode(hr) + L")";
}

// The failure of Connection.Open; a provider name close to the embedded
// engine's is taken for a misspelling of it.
Failure openFailure(HRESULT hr, Connection& connection, const std::wstring& provider) {
  std::wstring message = openFailureText(hr, connection, provider);
  if (resemblesEmbeddedProvider(provider)) {
    // After ADO's own sentences, a sentence of its own.
    message += (message.ends_with(L'.') ? L" Did" : L": did") + std::wstring(L" you mean Provider=") +
               std::wstring(EmbeddedProvider) + L", the engine Korvane carries?";
  }
  return Failure(FailureKind::ConnectionFailed, message, hr);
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

// A connection opened through the client's provider and one recordset on
// it, closed in order (see Sessions.h). A session that did not reach close
// failed: its own failure is the one reported, so what the orderly end
// answers then is ignored.
class Objects {
 public:
  Objects(const ConnectionString& connectionString, const std::wstring& source, long options) {
    openConnection(connectionString);
    openRecordset(source, options);
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  ~Objects() {
    try {
      close();
    } catch (...) {
    }
  }

  Recordset& recordset() {
    KORVANE_ASSERT(recordsetOpen_);
    return *recordset_.get();
  }

  ComPtr<Field> fieldNamed(const VARIANT& index) {
    // The Fields reference goes on return, after its one use.
    const auto fields = callForObject<Fields>(L"Recordset.Fields", recordset(), &Recordset::get_Fields);
    return callForObject<Field>(L"Fields.Item", *fields.get(), &Fields::get_Item, index);
  }

  // From the first AddNew or AppendChunk until Update has saved the row.
  void editing(bool pending) { editPending_ = pending; }

  void close() {
    // Each step runs whatever the one before it answered; the first failure
    // is thrown at the end.
    std::optional<Failure> failure;
    const auto attempt = [&failure](const wchar_t* name, auto& object, auto method) {
      const HRESULT hr = invoke(object, method);
      if (FAILED(hr) && !failure) failure = adoFailure(hr, &object, name);
    };
    // An edit still pending belongs to a transfer that failed: cancelled, so
    // that nothing of it is saved and Close does not refuse.
    if (std::exchange(editPending_, false)) {
      attempt(L"Recordset.CancelUpdate", *recordset_.get(), &Recordset::CancelUpdate);
    }
    if (std::exchange(recordsetOpen_, false)) attempt(L"Recordset.Close", *recordset_.get(), &Recordset::Close);
    if (std::exchange(connectionOpen_, false)) attempt(L"Connection.Close", *connection_.get(), &Connection::Close);
    recordset_.reset();
    connection_.reset();
    if (failure) throw *failure;
  }

 private:
  void openConnection(const ConnectionString& connectionString) {
    connection_ = create<Connection>(CLSID_Connection, L"CoCreateInstance(Connection)",
                                     L"Connection.QueryInterface(_Connection)");
    Connection& connection = *connection_.get();
    call(L"Connection.ConnectionString", connection, &Connection::put_ConnectionString,
         Bstr(connectionString.text()).get());
    call(L"Connection.CursorLocation", connection, &Connection::put_CursorLocation, adUseServer);
    // ADO's own reading of the string is what Open gets.
    Bstr readBack;
    call(L"Connection.ConnectionString", connection, &Connection::get_ConnectionString, readBack.put());
    const Bstr none;
    const HRESULT hr = invoke(connection, &Connection::Open, readBack.get(), none.get(), none.get(), 0L);
    if (FAILED(hr)) throw openFailure(hr, connection, connectionString.provider());
    connectionOpen_ = true;
  }

  void openRecordset(const std::wstring& source, long options) {
    recordset_ = create<Recordset>(CLSID_Recordset, L"CoCreateInstance(Recordset)",
                                   L"Recordset.QueryInterface(_Recordset)");
    const Variant sourceArgument = Variant::text(source);
    const Variant connectionArgument = Variant::object(connection_.get());
    call(L"Recordset.Open", *recordset_.get(), &Recordset::Open, *sourceArgument.get(), *connectionArgument.get(),
         adOpenKeyset, adLockOptimistic, options);
    recordsetOpen_ = true;
  }

  ComPtr<Connection> connection_;
  ComPtr<Recordset> recordset_;
  bool connectionOpen_ = false;
  bool recordsetOpen_ = false;
  bool editPending_ = false;
};

// The name of an ADO character type; nothing for any other type.
const wchar_t* characterTypeName(long type) {
  switch (type) {
    case adBSTR: return L"adBSTR";
    case adChar: return L"adChar";
    case adWChar: return L"adWChar";
    case adVarChar: return L"adVarChar";
    case adLongVarChar: return L"adLongVarChar";
    case adVarWChar: return L"adVarWChar";
    case adLongVarWChar: return L"adLongVarWChar";
    default: return nullptr;
  }
}

bool isNumberType(long type) {
  switch (type) {
    case adTinyInt: case adSmallInt: case adInteger: case adBigInt:
    case adUnsignedTinyInt: case adUnsignedSmallInt: case adUnsignedInt: case adUnsignedBigInt:
    case adSingle: case adDouble: case adCurrency: case adDecimal: case adNumeric: case adVarNumeric:
      return true;
    default:
      return false;
  }
}

// What a field of the ADO type holds.
StoredKind kindOfType(long type) {
  if (type == adBinary || type == adVarBinary || type == adLongVarBinary) return StoredKind::File;
  if (characterTypeName(type)) return StoredKind::Text;
  return isNumberType(type) ? StoredKind::Number : StoredKind::Other;
}

// A field's type; nothing where the provider cannot tell.
std::optional<long> typeOf(Field& field) {
  long type = 0;
  if (SUCCEEDED(invoke(field, &Field::get_Type, &type))) return type;
  SetErrorInfo(0, nullptr);
  return std::nullopt;
}

// A listed row of a field of `kind`, as ADO tells it without reading a file
// or a text: its ActualSize (-1 where the provider cannot tell). ADO tells
// Null apart from an empty value only by its Value, which is read for no
// other size, and a number's or another value's Value, which is small and
// measured as its text.
StoredFile listedRow(const SqlKey& key, StoredKind kind, Field& field) {
  const auto value = [&] {
    Variant read;
    call(L"Field.Value", field, &Field::get_Value, read.put());
    return read;
  };
  if (kind == StoredKind::File || kind == StoredKind::Text) {
    LongPtr size = 0;
    call(L"Field.ActualSize", field, &Field::get_ActualSize, &size);
    if (size != 0) return {key, kind, std::int64_t{size < 0 ? -1 : size}};
    if (V_VT(value().get()) == VT_NULL) return {key, StoredKind::Null, std::nullopt};
    return {key, kind, 0};
  }
  const Variant number = value();
  if (V_VT(number.get()) == VT_NULL) return {key, StoredKind::Null, std::nullopt};
  Variant text;
  if (FAILED(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(number.get()), LOCALE_INVARIANT, 0, VT_BSTR))) {
    return {key, kind, -1};
  }
  return {key, kind, std::int64_t(SysStringLen(V_BSTR(text.get())))};
}

// The rows of a page as a walk in no order meets them: the runs of equal
// keys, in key order, that hold the first maxRows rows.
class PageRuns {
 public:
  explicit PageRuns(std::size_t maxRows) : maxRows_(maxRows) {}

  // Whether a row with `key` belongs to the page as far as the rows met so
  // far tell: not when the page is full without it.
  bool takes(const SqlKey& key) const { return rows_ < maxRows_ || !keyBefore(runs_.rbegin()->first, key); }

  void add(StoredFile row) {
    runs_[row.key].push_back(std::move(row));
    ++rows_;
    // The last run goes once the runs before it hold the page.
    while (rows_ - runs_.rbegin()->second.size() >= maxRows_) {
      rows_ -= runs_.rbegin()->second.size();
      runs_.erase(std::prev(runs_.end()));
    }
  }

  StoredFiles rows() const {
    StoredFiles all;
    for (const auto& [key, run] : runs_) all.insert(all.end(), run.begin(), run.end());
    return all;
  }

 private:
  struct KeyOrder {
    bool operator()(const SqlKey& a, const SqlKey& b) const { return keyBefore(a, b); }
  };
  std::size_t maxRows_;
  std::size_t rows_ = 0;
  std::map<SqlKey, StoredFiles, KeyOrder> runs_;
};

// A write is its own piece writer: each chunk goes to AppendChunk as it came.
class AdoWrite final : public WriteSession, public PieceWriter {
 public:
  AdoWrite(const ConnectionString& connection, const TableRows& rows)
      : objects_(connection, rows.table.text(), adCmdTable),
        table_(rows.table),
        imageField_(rows.imageField),
        imageIndex_(itemIndex(rows.imageField)) {
    if (rows.keyField) keyIndex_ = itemIndex(*rows.keyField);
  }

  // The rows walked from the first on, each key read afresh, as the
  // component Korvane replaces walked them (KeyRules.h).
  bool findRow(const WriteKey& key) override {
    for (; !atEnd(); moveNext()) {
      if (keysEqual(keyValue(), key.automation())) return true;
    }
    return false;
  }

  void addRow() override {
    objects_.editing(true);
    const Variant missing = Variant::missing();
    call(L"Recordset.AddNew", objects_.recordset(), &Recordset::AddNew, *missing.get(), *missing.get());
  }

  PieceWriter& beginWrite(std::int64_t, WriteSource&) override {
    requireBinaryField();
    chunksAppended_ = 0;
    return *this;
  }

  bool takesEachChunk() const override { return true; }

  void put(std::span<const std::byte> chunk) override {
    const std::span<std::byte> array = sizeByteArray(chunk_, chunk.size());
    if (!chunk.empty()) std::memcpy(array.data(), chunk.data(), chunk.size());
    const ComPtr<Field> image = objects_.fieldNamed(imageIndex_);
    objects_.editing(true);
    call(L"Field.AppendChunk", *image.get(), &Field::AppendChunk, *chunk_.get());
    ++chunksAppended_;
  }

  void finish(std::span<std::byte>) override {
    if (chunksAppended_ > 0) return;
    // No chunk: the field is set to no bytes, as a file of none is stored.
    const ComPtr<Field> image = objects_.fieldNamed(imageIndex_);
    objects_.editing(true);
    call(L"Field.Value", *image.get(), &Field::put_Value, *byteArrayOf({}).get());
  }

  // Update; then the key field as the provider has it in the row saved.
  void commit() override {
    const Variant missing = Variant::missing();
    call(L"Recordset.Update", objects_.recordset(), &Recordset::Update, *missing.get(), *missing.get());
    objects_.editing(false);
    storedKey_ = keyOfSavedRow();
  }

  std::optional<SqlKey> storedKey() override { return storedKey_; }

  void close() override { objects_.close(); }

 private:
  bool atEnd() {
    VARIANT_BOOL eof = VARIANT_FALSE;
    call(L"Recordset.EOF", objects_.recordset(), &Recordset::get_EOF, &eof);
    return eof != VARIANT_FALSE;
  }
  Variant keyValue() {
    const ComPtr<Field> key = objects_.fieldNamed(keyIndex_);
    Variant value;
    call(L"Field.Value", *key.get(), &Field::get_Value, value.put());
    return value;
  }
  void moveNext() { call(L"Recordset.MoveNext", objects_.recordset(), &Recordset::MoveNext); }

  // Refuses to write into a field the provider types as text. A provider
  // that cannot tell a field's type leaves the write to go on: a failed
  // Type is no failure of the write.
  void requireBinaryField() {
    const ComPtr<Field> image = objects_.fieldNamed(imageIndex_);
    long type = 0;
    if (FAILED(invoke(*image.get(), &Field::get_Type, &type))) {
      SetErrorInfo(0, nullptr);
      return;
    }
    if (const wchar_t* name = characterTypeName(type)) throw textFieldRefused(table_, imageField_, name);
  }

  // The saved row's key: a provider that has no such field, or cannot say,
  // does not fail the write, which is saved.
  std::optional<SqlKey> keyOfSavedRow() {
    if (V_VT(keyIndex_.get()) == VT_EMPTY) return std::nullopt;
    try {
      return keyOf(keyValue());
    } catch (const Failure&) {
      SetErrorInfo(0, nullptr);
      return std::nullopt;
    }
  }

  Objects objects_;
  const SqlName table_;
  const SqlName imageField_;
  // The Item index of the fields asked for: ADO knows fields by their plain
  // names, without [], "" or ``.
  const Variant imageIndex_;
  Variant keyIndex_;
  // The array a write's chunks are placed in, and how many were appended.
  Variant chunk_;
  std::size_t chunksAppended_ = 0;
  std::optional<SqlKey> storedKey_;
};

class AdoRead final : public ReadSession {
 public:
  AdoRead(const ConnectionString& connection, const KeyedRow& row)
      : objects_(connection,
                 L"SELECT " + row.imageField.text() + L" FROM " + row.table.text() + L" WHERE " +
                     row.keyField.text() + L"=" + spellKeyLiteral(row.key),
                 adCmdText),
        imageIndex_(itemIndex(row.imageField)) {}

  StoredField field() override {
    try {
      const ComPtr<Field> image = objects_.fieldNamed(imageIndex_);
      LongPtr size = 0;
      call(L"Field.ActualSize", *image.get(), &Field::get_ActualSize, &size);
      return {StoredField::State::Value, size < 0 ? StoredField::UnknownLength : std::int64_t{size}};
    } catch (const NoCurrentRecord&) {
      return {};
    }
  }

  std::optional<std::size_t> read(std::span<std::byte> buffer) override {
    const ComPtr<Field> image = objects_.fieldNamed(imageIndex_);
    Variant answer;
    call(L"Field.GetChunk", *image.get(), &Field::GetChunk, static_cast<long>(buffer.size()), answer.put());
    return copyChunk(answer, buffer);
  }

  void close() override { objects_.close(); }

 private:
  Objects objects_;
  const Variant imageIndex_;
};

}  // namespace

StoredFilesPage listStoredFiles(const ConnectionString& connection, const StoredFilesQuery& query) {
  // The table is walked whole, as a write's row search walks it, with no SQL
  // of a provider's dialect, and keys compared by the library's order; only
  // the page's rows are kept, in runs of equal keys.
  Objects objects(connection, query.table.text(), adCmdTable);
  const Variant keyIndex = itemIndex(query.keyField), imageIndex = itemIndex(query.imageField);
  const std::optional<long> keyType = typeOf(*objects.fieldNamed(keyIndex).get());
  const std::optional<SqlKey> after =
      query.after ? std::optional(afterKeyFor(*query.after, keyType && isNumberType(*keyType))) : std::nullopt;
  const std::optional<long> imageType = typeOf(*objects.fieldNamed(imageIndex).get());
  const StoredKind imageKind = imageType ? kindOfType(*imageType) : StoredKind::File;
  StoredFilesPage listed;
  PageRuns page(query.maxRows);
  for (;;) {
    VARIANT_BOOL eof = VARIANT_FALSE;
    call(L"Recordset.EOF", objects.recordset(), &Recordset::get_EOF, &eof);
    if (eof != VARIANT_FALSE) break;
    Variant value;
    call(L"Field.Value", *objects.fieldNamed(keyIndex).get(), &Field::get_Value, value.put());
    if (const std::optional<SqlKey> key = keyOf(value); !key) {
      if (!after) ++listed.rowsWithoutKey;
    } else if ((!after || keyBefore(*after, *key)) && page.takes(*key)) {
      page.add(listedRow(*key, imageKind, *objects.fieldNamed(imageIndex).get()));
    }
    call(L"Recordset.MoveNext", objects.recordset(), &Recordset::MoveNext);
  }
  objects.close();
  listed.files = page.rows();
  return listed;
}

std::unique_ptr<WriteSession> openWriteSession(const ConnectionString& connection, const TableRows& rows) {
  return std::make_unique<AdoWrite>(connection, rows);
}

std::unique_ptr<ReadSession> openReadSession(const ConnectionString& connection, const KeyedRow& row) {
  return std::make_unique<AdoRead>(connection, row);
}

}  // namespace korvane::ado
