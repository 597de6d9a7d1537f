/*
 * Implements COM objects for ADO's Connection, Recordset, Fields and Field over the in-memory
 * tables held by store(). Each interface method hands its name, an argument text and a lambda
 * returning Outcome to call, and enterCall lets a test fail a call or make it misbehave. A
 * Connection opens against an existing database named by its connection string. A Recordset opens
 * a table or a parsed query through such a connection and keeps index lists into that table's
 * columns and rows. Binary edits are buffered in edited_ until saveEdit writes them back. Fields
 * and Field objects forward to their recordset by field index. Released objects move to the
 * graveyard instead of being deleted, so late calls on them are noted; clearGraveyard frees them.
 */
#include "Objects.h"

#include <algorithm>
#include <memory>

namespace standin {
namespace {

// {6A8B2C1E-4F3D-4E5A-9B7C-2D1E0F3A4B5C}: answered by the stand-in's
// connections only, so that a recordset can tell its own connection.
constexpr IID IID_StandInConnection = {0x6a8b2c1e, 0x4f3d, 0x4e5a, {0x9b, 0x7c, 0x2d, 0x1e, 0x0f, 0x3a, 0x4b, 0x5c}};

// Values compared with Open's options argument: both table values open a whole table, and the text
// value parses a query.
constexpr long adCmdText = 1;
constexpr long adCmdTable = 2;
constexpr long adCmdTableDirect = 512;
// Returned with a message naming the missing table or column.
constexpr HRESULT DbNoTable = static_cast<HRESULT>(0x80040E37);  // DB_E_NOTABLE
constexpr HRESULT DbErrorsInCommand = static_cast<HRESULT>(0x80040E14);

// Takes ownership of each object at its final Release and keeps it allocated, so a later AddRef,
// Release or QueryInterface finds released_ set and is noted. Only clearGraveyard deletes them.
std::vector<std::unique_ptr<Mortal>>& graveyard() {
  static std::vector<std::unique_ptr<Mortal>> objects;
  return objects;
}

// The identifiers ADO's own interfaces share: {xxxxxxxx-0000-0010-8000-00AA006D2EA4}.
bool isAdoInterface(const IID& iid) {
  static constexpr BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4};
  return iid.Data2 == 0 && iid.Data3 == 0x0010 && std::equal(tail, tail + 8, iid.Data4);
}

// An omitted optional argument arrives as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
bool isMissing(const VARIANT& v) { return V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND; }

// A null BSTR becomes an empty view; SysStringLen answers 0 for it.
std::wstring_view text(BSTR s) { return {s ? s : L"", SysStringLen(s)}; }

// Only blanks and tabs are trimmed. An all-blank input gives an empty string.
std::wstring trimmed(std::wstring_view s) {
  const auto first = s.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return {};
  return std::wstring(s.substr(first, s.find_last_not_of(L" \t") - first + 1));
}

// The keyword=value pairs of a connection string, keywords in lower case.
std::map<std::wstring, std::wstring> keywords(std::wstring_view connectionString) {
  std::map<std::wstring, std::wstring> pairs;
  size_t start = 0;
  // Using <= lets the segment after the last ';' be read. For example, "Provider=X; Data Source =
  // 'a.mdb'" gives provider → X and data source → a.mdb. Segments without '=' are skipped, and a
  // repeated keyword keeps its last value.
  while (start <= connectionString.size()) {
    size_t end = connectionString.find(L';', start);
    if (end == std::wstring_view::npos) end = connectionString.size();
    const std::wstring_view pair = connectionString.substr(start, end - start);
    const size_t equals = pair.find(L'=');
    if (equals != std::wstring_view::npos) {
      std::wstring value = trimmed(pair.substr(equals + 1));
      // Quotes are stripped only when both ends carry the same quote character.
      if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      pairs[lowerCase(trimmed(pair.substr(0, equals)))] = value;
    }
    start = end + 1;
  }
  return pairs;
}

// The OLE DB providers the stand-in answers for.
bool isKnownProvider(const std::wstring& provider) {
  static const wchar_t* const known[] = {L"microsoft.jet.oledb.4.0", L"microsoft.ace.oledb.12.0",
                                         L"microsoft.ace.oledb.16.0", L"sqloledb", L"sqloledb.1",
                                         L"sqlncli", L"sqlncli10", L"sqlncli11", L"msoledbsql", L"msoledbsql19"};
  // Lower-casing makes the provider's case irrelevant. A missing provider is an empty string and
  // is unknown.
  const std::wstring wanted = lowerCase(provider);
  return std::any_of(std::begin(known), std::end(known), [&](const wchar_t* name) { return wanted == name; });
}

Variant byteArray(const BYTE* bytes, size_t count) {
  Variant result;
  // A count of 0 still creates an empty vector and skips the copy.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (count) std::copy(bytes, bytes + count, static_cast<BYTE*>(array->pvData));
  V_VT(result.get()) = VT_ARRAY | VT_UI1;
  V_ARRAY(result.get()) = array;
  return result;
}

// The bytes of a one-dimensional byte array.
std::span<const BYTE> bytesOf(const VARIANT& array) {
  // Reads pvData directly and takes the first dimension's count, so the caller must already know
  // the array is one-dimensional, as isByteVector checks.
  const SAFEARRAY* data = V_ARRAY(&array);
  return {static_cast<const BYTE*>(data->pvData), data->rgsabound[0].cElements};
}

// Moves a value into a caller's out-parameter.
void handOver(Variant value, VARIANT* out) {
  *out = *value.get();
  // Emptying the local leaves the copied array or string owned only by out.
  V_VT(value.get()) = VT_EMPTY;
}

bool isByteVector(const VARIANT& v) {
  return V_VT(&v) == (VT_ARRAY | VT_UI1) && V_ARRAY(&v) && SafeArrayGetDim(V_ARRAY(&v)) == 1;
}

bool isChunkMisbehaviour(long misbehaviour) {
  // Relies on the chunk misbehaviours being numbered contiguously from StandIn_ChunkNull to
  // StandIn_ChunkWithoutData.
  return misbehaviour >= StandIn_ChunkNull && misbehaviour <= StandIn_ChunkWithoutData;
}

// GetChunk's answer when it is to misbehave, from the bytes due: how many of
// them count as given.
size_t hostileChunk(long misbehaviour, std::span<const BYTE> due, long length, VARIANT* chunk) {
  // The return value is added to the reading offset, so cases returning 0 make the next call see
  // the same bytes again. StandIn_ChunkEmpty leaves the chunk as the caller's VariantInit left it.
  const size_t n = due.size();
  switch (misbehaviour) {
    case StandIn_ChunkNull: V_VT(chunk) = VT_NULL; return 0;
    case StandIn_ChunkEmpty: return 0;
    case StandIn_ChunkEmptyArray: handOver(byteArray(nullptr, 0), chunk); return 0;
    case StandIn_ChunkUnallocated:
      V_VT(chunk) = VT_ARRAY | VT_UI1;
      V_ARRAY(chunk) = nullptr;
      return 0;
    case StandIn_ChunkShort: {
      // Half the due bytes, but at least one when any are due: n=5 gives 2, n=1 gives 1, n=0 gives
      // 0.
      const size_t half = std::min(n, std::max<size_t>(n / 2, 1));
      handOver(byteArray(due.data(), half), chunk);
      return half;
    }
    case StandIn_ChunkTooLong: {
      std::vector<BYTE> more(due.begin(), due.end());
      // Pads with zero bytes to length+1 while counting only the real ones: 3 due bytes with
      // length 10 give an 11-byte array and an advance of 3.
      more.resize(static_cast<size_t>(length) + 1);
      handOver(byteArray(more.data(), more.size()), chunk);
      return n;
    }
    case StandIn_ChunkText:
      V_VT(chunk) = VT_BSTR;
      // The raw bytes are packed into a BSTR whose byte length is n.
      V_BSTR(chunk) = SysAllocStringByteLen(reinterpret_cast<const char*>(due.data()), static_cast<UINT>(n));
      return n;
    case StandIn_ChunkInteger:
      V_VT(chunk) = VT_I4;
      V_I4(chunk) = static_cast<LONG>(n);
      return n;
    case StandIn_ChunkVariants: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
      auto* values = static_cast<VARIANT*>(array->pvData);
      for (size_t i = 0; i < n; ++i) {
        V_VT(&values[i]) = VT_UI1;
        V_UI1(&values[i]) = due[i];
      }
      V_VT(chunk) = VT_ARRAY | VT_VARIANT;
      V_ARRAY(chunk) = array;
      return n;
    }
    case StandIn_ChunkTwoDimensions: {
      // One row of n columns, so the bytes are right but the dimension count is 2.
      SAFEARRAYBOUND bounds[2] = {{1, 0}, {static_cast<ULONG>(n), 0}};
      SAFEARRAY* array = SafeArrayCreate(VT_UI1, 2, bounds);
      std::copy(due.begin(), due.end(), static_cast<BYTE*>(array->pvData));
      V_VT(chunk) = VT_ARRAY | VT_UI1;
      V_ARRAY(chunk) = array;
      return n;
    }
    case StandIn_ChunkByReference: {
      // The store keeps the array alive, because the chunk holds only a pointer into the kept
      // Variant.
      Variant& kept = store().keep(byteArray(due.data(), n));
      V_VT(chunk) = VT_BYREF | VT_ARRAY | VT_UI1;
      V_ARRAYREF(chunk) = &V_ARRAY(kept.get());
      return n;
    }
    case StandIn_ChunkUnknownType: V_VT(chunk) = 0x7F; return n;
    case StandIn_ChunkWithoutData: {
      SAFEARRAY* array = nullptr;
      // Only a descriptor is allocated, so the array claims n elements while pvData stays
      // unallocated.
      SafeArrayAllocDescriptor(1, &array);
      array->cbElements = 1;
      array->rgsabound[0] = {static_cast<ULONG>(n), 0};
      V_VT(chunk) = VT_ARRAY | VT_UI1;
      V_ARRAY(chunk) = array;
      return n;
    }
  }
  // Reached only for values outside the chunk cases; the offset does not advance.
  return 0;
}

}  // namespace

void clearGraveyard() { graveyard().clear(); }

// Error info is set for the calling thread when CreateErrorInfo succeeds. The error's code is
// returned either way.
HRESULT report(const Error& error, const std::wstring& source, const IID& iid) {
  ComPtr<ICreateErrorInfo> created;
  if (SUCCEEDED(CreateErrorInfo(created.put()))) {
    created->SetDescription(const_cast<LPOLESTR>(error.description.c_str()));
    created->SetSource(const_cast<LPOLESTR>(source.c_str()));
    created->SetGUID(iid);
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(created.query(info))) SetErrorInfo(0, info.get());
  }
  return error.code;
}

std::optional<HRESULT> enterCall(const std::wstring& call, const std::wstring& arguments, const std::wstring& source,
                                 const IID& iid) {
  // A scripted failure ends the call with error info first. Only then can
  // StandIn_FailWithoutErrorInfo end it with a bare E_FAIL. nullopt lets the method run.
  if (Outcome failure = store().enter(call, arguments)) return report(*failure, source, iid);
  if (store().misbehaving(StandIn_FailWithoutErrorInfo)) return E_FAIL;
  return std::nullopt;
}

std::wstring interfaceName(const IID& iid) {
  if (IsEqualIID(iid, IID_IUnknown)) return L"IUnknown";
  if (IsEqualIID(iid, IID_IDispatch)) return L"IDispatch";
  if (IsEqualIID(iid, IID_ISupportErrorInfo)) return L"ISupportErrorInfo";
  wchar_t text[40];
  // Any interface other than the three named ones is shown as its braced identifier.
  StringFromGUID2(iid, text, 40);
  return text;
}

// --- Object ---

template <class Interface>
Object<Interface>::Object(const wchar_t* kind, std::vector<IID> interfaces)
    : kind_(kind), interfaces_(std::move(interfaces)) {
  // Counted per construction and uncounted at the final Release, so StandIn_LiveObjects shows
  // objects still held.
  ++store().liveObjects;
}

template <class Interface>
bool Object<Interface>::answers(REFIID iid) const {
  return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const IID& known) { return IsEqualIID(known, iid); });
}

template <class Interface>
HRESULT Object<Interface>::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (released_) {
    store().note(std::wstring(kind_) + L".QueryInterface after the last release");
    return E_UNEXPECTED;
  }
  // Only queries for ADO's interfaces and ISupportErrorInfo pass through enterCall, so IUnknown,
  // IDispatch and the private connection identifier can never be failed. StandIn_AnswerNoObject
  // answers S_OK with a null pointer.
  if (isAdoInterface(iid) || IsEqualIID(iid, IID_ISupportErrorInfo)) {
    const auto ended = enterCall(std::wstring(kind_) + L".QueryInterface", interfaceName(iid), source(),
                                 interfaces_.front());
    if (ended) return *ended;
    if (store().misbehaving(StandIn_AnswerNoObject)) return S_OK;
  }
  // IUnknown and IDispatch are answered with the ADO interface pointer itself.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || answers(iid)) {
    *out = static_cast<Interface*>(this);
  } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

template <class Interface>
ULONG Object<Interface>::AddRef() {
  // After the final release the count stays untouched and 0 is returned.
  if (released_) {
    store().note(std::wstring(kind_) + L".AddRef after the last release");
    return 0;
  }
  return ++references_;
}

template <class Interface>
ULONG Object<Interface>::Release() {
  if (released_) {
    store().note(std::wstring(kind_) + L".Release after the last release");
    return 0;
  }
  // At zero the object is marked released before it goes to the graveyard. dropReferences runs
  // last, so a recordset closes and lets go of its connection.
  const ULONG count = --references_;
  if (count == 0) {
    store().note(std::wstring(kind_) + L".Release");
    --store().liveObjects;
    released_ = true;
    graveyard().emplace_back(this);
    dropReferences();
  }
  return count;
}

// The member templates are defined in this file, so every Object type in use is instantiated here.
template class Object<_ADOConnection>;
template class Object<_ADORecordset>;
template class Object<ADOFields>;
template class Object<ADOField>;

// --- Connection ---

ConnectionObject::ConnectionObject()
    : Object(L"Connection", {IID_IADOConnection, IID_IADOConnection15, IID__ADO, IID_StandInConnection}) {}

// The private identifier is answered with the _ADOConnection pointer, which is cast back. The
// reference QueryInterface added is dropped when own goes out of scope, so the result is borrowed.
// Any other object answers E_NOINTERFACE, and the result is null.
ConnectionObject* ConnectionObject::of(IDispatch* object) {
  ComPtr<IUnknown> own;
  if (!object || FAILED(object->QueryInterface(IID_StandInConnection, own.putVoid()))) return nullptr;
  // Only the stand-in's connections answer that identifier, with their _ADOConnection.
  return static_cast<ConnectionObject*>(reinterpret_cast<_ADOConnection*>(own.get()));
}

void ConnectionObject::detach(RecordsetObject* recordset) {
  // Removes every entry for the recordset, so a repeated attach cannot leave a stale pointer.
  recordsets_.erase(std::remove(recordsets_.begin(), recordsets_.end(), recordset), recordsets_.end());
}

HRESULT ConnectionObject::get_ConnectionString(BSTR* result) {
  return call(L"get_ConnectionString", L"", [&]() -> Outcome {
    // A read-back text set by the test wins over what was stored.
    const std::wstring& answer = store().connectionStringReadBack.value_or(connectionString_);
    *result = SysAllocStringLen(answer.data(), static_cast<UINT>(answer.size()));
    return std::nullopt;
  });
}

HRESULT ConnectionObject::put_ConnectionString(BSTR value) {
  return call(L"put_ConnectionString", quoted(value), [&]() -> Outcome {
    // Refused while open, as Open and Close's state checks require.
    if (open_) return adoError(3705);
    connectionString_ = text(value);
    return std::nullopt;
  });
}

HRESULT ConnectionObject::put_CursorLocation(CursorLocationEnum location) {
  return call(L"put_CursorLocation", std::to_wstring(location), [&]() -> Outcome {
    cursorLocation_ = location;
    return std::nullopt;
  });
}

HRESULT ConnectionObject::Open(BSTR connectionString, BSTR userId, BSTR password, long options) {
  const std::wstring arguments = quoted(connectionString) + L", " + quoted(userId) + L", " + quoted(password) +
                                 L", " + std::to_wstring(options);
  return call(L"Open", arguments, [&]() -> Outcome {
    if (open_) return adoError(3705);
    // A null or empty argument keeps the string set earlier through put_ConnectionString.
    if (SysStringLen(connectionString)) connectionString_ = text(connectionString);
    auto pairs = keywords(connectionString_);
    if (!isKnownProvider(pairs[L"provider"])) return adoError(3706);
    // A missing "data source" keyword is inserted as empty and looked up as the database named "".
    const std::wstring& dataSource = pairs[L"data source"];
    database_ = store().database(dataSource);
    // The database must already exist, made by StandIn_CreateTable.
    if (!database_) return Error{E_FAIL, L"Could not find file '" + dataSource + L"'."};
    open_ = true;
    return std::nullopt;
  });
}

HRESULT ConnectionObject::Close() {
  return call(L"Close", L"", [&]() -> Outcome {
    if (!open_) return adoError(3704);
    // Closing a connection closes its recordsets and drops their pending edits.
    const std::vector<RecordsetObject*> open = recordsets_;
    for (RecordsetObject* recordset : open) recordset->closeWithConnection();
    open_ = false;
    database_ = nullptr;
    return std::nullopt;
  });
}

// --- Recordset ---

RecordsetObject::RecordsetObject()
    : Object(L"Recordset", {IID_IADORecordset21, IID_IADORecordset, IID_IADORecordset20, IID_IADORecordset15,
                            IID__ADO}) {}

Outcome RecordsetObject::requireOpen() const {
  if (!open_) return adoError(3704);
  return std::nullopt;
}

HRESULT RecordsetObject::Open(VARIANT source, VARIANT activeConnection, CursorTypeEnum cursorType,
                              LockTypeEnum lockType, LONG options) {
  // Only the connections of this DLL are recognised. Any other dispatch or a connection string
  // leaves this null, and Open fails with 3709.
  ConnectionObject* connection =
      V_VT(&activeConnection) == VT_DISPATCH ? ConnectionObject::of(V_DISPATCH(&activeConnection)) : nullptr;
  const std::wstring arguments = describe(source) + L", " +
                                 (connection ? L"VT_DISPATCH Connection" : describe(activeConnection)) + L", " +
                                 std::to_wstring(cursorType) + L", " + std::to_wstring(lockType) + L", " +
                                 std::to_wstring(options);
  return call(L"Open", arguments, [&]() -> Outcome {
    if (open_) return adoError(3705);
    if (!connection || !connection->database()) return adoError(3709);
    if (V_VT(&source) != VT_BSTR) return adoError(3001);
    if (Outcome failure = openSource(*connection->database(), std::wstring(text(V_BSTR(&source))), options)) {
      return failure;
    }
    // State changes only after openSource succeeded; a failed open leaves the recordset closed.
    open_ = true;
    position_ = 0;
    connection_ = ComPtr<ConnectionObject>(connection);
    // Registering with the connection lets its Close close this recordset too.
    connection->attach(this);
    return std::nullopt;
  });
}

// Builds columns_ and rows_ as indices into the table. For example, with table columns Id, Name
// and Data, a query selecting Data gives columns_ = {2}, and a where clause keeps only the
// matching row indices.
Outcome RecordsetObject::openSource(Database& database, const std::wstring& source, long options) {
  columns_.clear();
  rows_.clear();
  if (options == adCmdTable || options == adCmdTableDirect) {
    table_ = database.table(source);
    if (!table_) return Error{DbNoTable, L"Invalid object name '" + source + L"'."};
    for (size_t c = 0; c < table_->columns.size(); ++c) columns_.push_back(c);
    for (size_t r = 0; r < table_->rows.size(); ++r) rows_.push_back(r);
    return std::nullopt;
  }
  // Any options value other than the three known ones is refused.
  if (options != adCmdText) return adoError(3001);
  const auto parsed = parseQuery(source);
  if (const auto* error = std::get_if<Error>(&parsed)) return *error;
  const Query& query = std::get<Query>(parsed);
  table_ = database.table(query.table);
  if (!table_) return Error{DbNoTable, L"Invalid object name '" + query.table + L"'."};
  for (const std::wstring& name : query.columns) {
    const auto column = table_->column(name);
    if (!column) return Error{DbErrorsInCommand, L"Invalid column name '" + name + L"'."};
    columns_.push_back(*column);
  }
  // An empty column list selects every column in table order.
  if (query.columns.empty()) {
    for (size_t c = 0; c < table_->columns.size(); ++c) columns_.push_back(c);
  }
  for (size_t r = 0; r < table_->rows.size(); ++r) {
    if (!query.where) {
      rows_.push_back(r);
      continue;
    }
    const auto matches = rowMatches(*table_, r, *query.where);
    // An error while matching a row ends the open with that error.
    if (const auto* error = std::get_if<Error>(&matches)) return *error;
    if (std::get<bool>(matches)) rows_.push_back(r);
  }
  return std::nullopt;
}

HRESULT RecordsetObject::get_EOF(VARIANT_BOOL* eof) {
  return call(L"get_EOF", L"", [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    *eof = onRow() ? VARIANT_FALSE : VARIANT_TRUE;
    return std::nullopt;
  });
}

HRESULT RecordsetObject::get_Fields(ADOFields** fields) {
  return call(L"get_Fields", L"", [&]() -> Outcome {
    *fields = nullptr;
    if (Outcome closed = requireOpen()) return closed;
    // Succeeds with a null pointer while StandIn_AnswerNoObject is active.
    if (store().misbehaving(StandIn_AnswerNoObject)) return std::nullopt;
    // A new Fields object is made on each call, and the caller receives its single reference.
    auto* made = new FieldsObject(*this);
    made->AddRef();
    *fields = made;
    return std::nullopt;
  });
}

HRESULT RecordsetObject::MoveNext() {
  return call(L"MoveNext", L"", [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    if (!onRow()) return adoError(3021);
    if (edit_ != Edit::None) saveEdit();  // moving saves a pending edit
    ++position_;
    // Moving ends any chunk sequence, so the next GetChunk starts at offset 0.
    sequence_.reset();
    return std::nullopt;
  });
}

HRESULT RecordsetObject::AddNew(VARIANT fieldList, VARIANT values) {
  return call(L"AddNew", describe(fieldList) + L", " + describe(values), [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    // Only the argument-less form is accepted; field lists are refused.
    if (!isMissing(fieldList) || !isMissing(values)) return adoError(3001);
    if (edit_ != Edit::None) saveEdit();
    // Remembered so CancelUpdate can return there. While edit_ is New, unedited fields read as
    // Null.
    positionBeforeNew_ = position_;
    edit_ = Edit::New;
    edited_.clear();
    sequence_.reset();
    return std::nullopt;
  });
}

HRESULT RecordsetObject::Update(VARIANT fields, VARIANT values) {
  return call(L"Update", describe(fields) + L", " + describe(values), [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    if (!isMissing(fields) || !isMissing(values)) return adoError(3001);
    if (edit_ != Edit::None) saveEdit();
    return std::nullopt;
  });
}

HRESULT RecordsetObject::CancelUpdate() {
  return call(L"CancelUpdate", L"", [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    // Cancelling a new row goes back to the row that was current before AddNew.
    if (edit_ == Edit::New) position_ = positionBeforeNew_;
    edit_ = Edit::None;
    edited_.clear();
    sequence_.reset();
    return std::nullopt;
  });
}

HRESULT RecordsetObject::Close() {
  return call(L"Close", L"", [&]() -> Outcome {
    if (Outcome closed = requireOpen()) return closed;
    // In immediate update mode ADO refuses to close over a pending edit.
    if (edit_ != Edit::None) return adoError(3219);
    closeNow();
    return std::nullopt;
  });
}

// The pending edit is dropped without saving, because the connection's Close discards it.
void RecordsetObject::closeWithConnection() {
  edit_ = Edit::None;
  edited_.clear();
  closeNow();
}

void RecordsetObject::closeNow() {
  open_ = false;
  table_ = nullptr;
  columns_.clear();
  rows_.clear();
  sequence_.reset();
  if (connection_) {
    // Detaching happens before reset, because reset may release the last reference to the
    // connection.
    connection_->detach(this);
    connection_.reset();
  }
}

// Runs at the final Release, so an open recordset leaves its connection's list and lets go of it.
void RecordsetObject::dropReferences() {
  if (open_) closeWithConnection();
}

// Comparison is case-insensitive. The result is the field's position in columns_, not the table's
// column index.
std::optional<size_t> RecordsetObject::fieldNamed(std::wstring_view name) const {
  const std::wstring wanted = lowerCase(name);
  for (size_t f = 0; f < columns_.size(); ++f) {
    if (lowerCase(table_->columns[columns_[f]].name) == wanted) return f;
  }
  return std::nullopt;
}

// Reading or writing another column ends the chunk sequence. GetChunk on column 2, then Value of
// column 3, then GetChunk on column 2 starts again at offset 0.
void RecordsetObject::touch(size_t column) {
  if (sequence_ && sequence_->column != column) sequence_.reset();
}

// Buffered bytes come first, then a new row's Null, then the stored cell of the current row.
RecordsetObject::Current RecordsetObject::current(size_t column) const {
  if (const auto edited = edited_.find(column); edited != edited_.end()) return {&edited->second, nullptr};
  if (edit_ == Edit::New) return {nullptr, nullptr};
  return {nullptr, table_->rows[rows_[position_]][column].get()};
}

std::span<const BYTE> RecordsetObject::Current::bytes() const {
  // Without an edit, the stored cell must be a byte array.
  return edited ? std::span<const BYTE>(edited->data(), edited->size()) : bytesOf(*stored);
}

Outcome RecordsetObject::value(size_t field, VARIANT* value) {
  if (Outcome closed = requireOpen()) return closed;
  if (!onRow()) return adoError(3021);
  touch(columns_[field]);
  const Current now = current(columns_[field]);
  VariantInit(value);
  // Edited bytes are handed out as a fresh byte array; the buffer stays in edited_.
  if (now.edited) {
    handOver(byteArray(now.edited->data(), now.edited->size()), value);
  } else if (now.stored) {
    VariantCopy(value, const_cast<VARIANT*>(now.stored));
  } else {
    V_VT(value) = VT_NULL;
  }
  return std::nullopt;
}

// The type needs no current row, only an open recordset.
Outcome RecordsetObject::type(size_t field, DataTypeEnum* type) const {
  if (Outcome closed = requireOpen()) return closed;
  switch (table_->columns[columns_[field]].type) {
    case ColumnType::Integer: *type = adInteger; break;
    case ColumnType::Text: *type = adVarWChar; break;
    case ColumnType::Binary: *type = adLongVarBinary; break;
    case ColumnType::Decimal: *type = adDecimal; break;
    case ColumnType::Date: *type = adDate; break;
    case ColumnType::Currency: *type = adCurrency; break;
    case ColumnType::Double: *type = adDouble; break;
  }
  return std::nullopt;
}

Outcome RecordsetObject::actualSize(size_t field, ADO_LONGPTR* size) const {
  if (Outcome closed = requireOpen()) return closed;
  if (!onRow()) return adoError(3021);
  const Column& column = table_->columns[columns_[field]];
  // A reported size overrides the real one on every row.
  if (const auto reported = store().reportedSizes.find(lowerCase(column.name)); reported != store().reportedSizes.end()) {
    *size = static_cast<ADO_LONGPTR>(reported->second);
    return std::nullopt;
  }
  const Current value = current(columns_[field]);
  switch (value.type()) {
    case VT_NULL: *size = 0; break;
    case VT_ARRAY | VT_UI1: *size = static_cast<ADO_LONGPTR>(value.bytes().size()); break;
    // Text is measured in bytes, so "abc" gives 6.
    case VT_BSTR: *size = static_cast<ADO_LONGPTR>(SysStringByteLen(V_BSTR(value.stored))); break;
    case VT_I4: *size = 4; break;
    case VT_DECIMAL: *size = sizeof(DECIMAL); break;
    default: *size = 8; break;
  }
  return std::nullopt;
}

// The offset carries over between calls on the same column. For 10 bytes, GetChunk(4) three times
// gives 4, 4 and 2 bytes, and a fourth call has count 0 and answers as SetChunkEnd chose. For
// text, length counts characters.
Outcome RecordsetObject::getChunk(size_t field, long length, VARIANT* chunk) {
  if (Outcome closed = requireOpen()) return closed;
  if (!onRow()) return adoError(3021);
  if (length < 0) return adoError(3001);
  const size_t column = columns_[field];
  touch(column);
  // A new reading sequence starts when none is running or when appending was running.
  if (!sequence_ || sequence_->appending) sequence_ = Sequence{column, false, 0};
  const Current value = current(column);
  VariantInit(chunk);
  if (value.type() == VT_NULL) {
    V_VT(chunk) = VT_NULL;
    return std::nullopt;
  }
  if (value.type() == VT_BSTR) {
    const std::wstring_view characters = text(V_BSTR(value.stored));
    const size_t count = std::min(characters.size() - sequence_->offset, static_cast<size_t>(length));
    // Exhausted text answers Null, whatever SetChunkEnd chose.
    if (count == 0) {
      V_VT(chunk) = VT_NULL;
      return std::nullopt;
    }
    V_BSTR(chunk) = SysAllocStringLen(characters.data() + sequence_->offset, static_cast<UINT>(count));
    V_VT(chunk) = VT_BSTR;
    sequence_->offset += count;
    return std::nullopt;
  }
  if (value.type() != (VT_ARRAY | VT_UI1)) return adoError(3219);  // not a long field
  const auto bytes = value.bytes();
  const size_t count = std::min(bytes.size() - sequence_->offset, static_cast<size_t>(length));
  if (isChunkMisbehaviour(store().misbehaviour())) {
    // The misbehaviour gets the slice that would have been due, and its returned count advances
    // the offset.
    sequence_->offset += hostileChunk(store().misbehaviour(), bytes.subspan(sequence_->offset, count), length, chunk);
    return std::nullopt;
  }
  if (count == 0) {
    switch (store().chunkEnd) {
      case VT_EMPTY: break;
      case VT_ARRAY | VT_UI1: handOver(byteArray(nullptr, 0), chunk); break;
      default: V_VT(chunk) = VT_NULL; break;
    }
    return std::nullopt;
  }
  handOver(byteArray(bytes.data() + sequence_->offset, count), chunk);
  sequence_->offset += count;
  return std::nullopt;
}

// Only binary columns take chunks, and the data must be a one-dimensional byte array.
Outcome RecordsetObject::appendChunk(size_t field, const VARIANT& data) {
  if (Outcome closed = requireOpen()) return closed;
  if (!onRow()) return adoError(3021);
  const size_t column = columns_[field];
  if (table_->columns[column].type != ColumnType::Binary) return adoError(3219);
  if (!isByteVector(data)) return adoError(3001);
  touch(column);
  const auto bytes = bytesOf(data);
  // AppendChunk([1,2]) then AppendChunk([3]) buffers [1,2,3]. A GetChunk in between starts a
  // reading sequence, so the next AppendChunk replaces the buffer.
  if (sequence_ && sequence_->appending) {
    edited_[column].insert(edited_[column].end(), bytes.begin(), bytes.end());
  } else {
    // The first AppendChunk after the row became current replaces the value.
    edited_[column].assign(bytes.begin(), bytes.end());
    sequence_ = Sequence{column, true, 0};
  }
  // A new row stays New; only an unedited row becomes Existing.
  if (edit_ == Edit::None) edit_ = Edit::Existing;
  return std::nullopt;
}

void RecordsetObject::saveEdit() {
  // A new row is appended to the table and to rows_ with every cell Null, and the position moves
  // to it. With 3 rows, it becomes index 3.
  if (edit_ == Edit::New) {
    std::vector<Variant> row(table_->columns.size());
    for (Variant& value : row) V_VT(value.get()) = VT_NULL;
    table_->rows.push_back(std::move(row));
    rows_.push_back(table_->rows.size() - 1);
    position_ = rows_.size() - 1;
  }
  for (auto& [column, bytes] : edited_) {
    // Each buffered column is written as a new byte array over the stored cell.
    table_->rows[rows_[position_]][column] = byteArray(bytes.data(), bytes.size());
  }
  edit_ = Edit::None;
  edited_.clear();
  sequence_.reset();
}

Outcome RecordsetObject::setValue(size_t field, const VARIANT& value) {
  if (Outcome closed = requireOpen()) return closed;
  if (!onRow()) return adoError(3021);
  const size_t column = columns_[field];
  // Only byte vectors on binary columns are accepted. They replace any buffered bytes.
  if (table_->columns[column].type != ColumnType::Binary || !isByteVector(value)) return adoError(3001);
  touch(column);
  const auto bytes = bytesOf(value);
  edited_[column].assign(bytes.begin(), bytes.end());
  if (edit_ == Edit::None) edit_ = Edit::Existing;
  return std::nullopt;
}

// --- Fields and Field ---

FieldsObject::FieldsObject(RecordsetObject& recordset)
    : Object(L"Fields", {IID_IADOFields, IID_IADOFields20, IID_IADOFields15, IID_IADOCollection}),
      recordset_(&recordset) {}

HRESULT FieldsObject::get_Item(VARIANT index, ADOField** field) {
  return call(L"get_Item", describe(index), [&]() -> Outcome {
    *field = nullptr;
    if (!recordset_) return adoError(3704);
    if (Outcome closed = recordset_->requireOpen()) return closed;
    std::optional<size_t> found;
    if (V_VT(&index) == VT_BSTR) {
      found = recordset_->fieldNamed(text(V_BSTR(&index)));
    } else if (V_VT(&index) == VT_I4 || V_VT(&index) == VT_I2) {
      // Ordinals are zero-based and must be below fieldCount; a negative ordinal finds nothing.
      const long ordinal = V_VT(&index) == VT_I4 ? V_I4(&index) : V_I2(&index);
      if (ordinal >= 0 && static_cast<size_t>(ordinal) < recordset_->fieldCount()) found = ordinal;
    }
    // Neither name nor ordinal matched, or the index type is unsupported.
    if (!found) return adoError(3265);
    if (store().misbehaving(StandIn_AnswerNoObject)) return std::nullopt;
    // A new Field object is made per lookup, holding the recordset and the field index.
    auto* made = new FieldObject(*recordset_.get(), *found);
    made->AddRef();
    *field = made;
    return std::nullopt;
  });
}

FieldObject::FieldObject(RecordsetObject& recordset, size_t field)
    : Object(L"Field", {IID_IADOField, IID_IADOField20, IID_IADOField15, IID__ADO}),
      recordset_(&recordset),
      field_(field) {}

HRESULT FieldObject::get_ActualSize(ADO_LONGPTR* size) {
  // Each Field method forwards its index to the recordset, which checks that it is open and on a
  // row.
  return call(L"get_ActualSize", L"", [&] { return recordset_->actualSize(field_, size); });
}

HRESULT FieldObject::get_Type(DataTypeEnum* type) {
  return call(L"get_Type", L"", [&] { return recordset_->type(field_, type); });
}

HRESULT FieldObject::get_Value(VARIANT* value) {
  return call(L"get_Value", L"", [&] { return recordset_->value(field_, value); });
}

HRESULT FieldObject::put_Value(VARIANT value) {
  return call(L"put_Value", describe(value), [&] { return recordset_->setValue(field_, value); });
}

HRESULT FieldObject::AppendChunk(VARIANT data) {
  return call(L"AppendChunk", describe(data), [&] { return recordset_->appendChunk(field_, data); });
}

HRESULT FieldObject::GetChunk(long length, VARIANT* chunk) {
  return call(L"GetChunk", std::to_wstring(length), [&] { return recordset_->getChunk(field_, length, chunk); });
}

// --- Class objects ---

namespace {

// Factories are function statics, so their reference counts are fixed and they are never deleted.
template <class Made>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const wchar_t* kind) : kind_(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    const std::wstring call = std::wstring(kind_) + L".CreateInstance";
    const auto ended = enterCall(call, (outer ? L"outer, " : L"null, ") + interfaceName(iid),
                                 std::wstring(L"ADODB.") + kind_, IID_IClassFactory);
    if (ended) return *ended;
    // StandIn_AnswerNoObject answers S_OK with a null pointer before aggregation is checked.
    if (store().misbehaving(StandIn_AnswerNoObject)) return S_OK;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new Made();
    made->AddRef();
    // The temporary reference keeps the object alive through QueryInterface. If that fails, the
    // Release drops it to zero and the object goes to the graveyard.
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
  }
  // Nothing needs locking, because DllCanUnloadNow always answers S_FALSE.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  const wchar_t* kind_;
};

}  // namespace

// The factory is built on first use and lives until the DLL unloads.
IClassFactory* connectionFactory() {
  static ClassFactory<ConnectionObject> factory(L"Connection");
  return &factory;
}

IClassFactory* recordsetFactory() {
  static ClassFactory<RecordsetObject> factory(L"Recordset");
  return &factory;
}

}  // namespace standin
