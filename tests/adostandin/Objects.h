// The stand-in's COM objects: ADO's Connection, Recordset, Fields and Field
// over the in-memory databases of Store.h, with ADO's documented behaviour
// for what Korvane uses:
// - Connection: ConnectionString, CursorLocation, Open (Provider and Data
//   Source; an unknown provider fails with ADO's error 3706), Close (which
//   closes its recordsets and drops their pending edits).
// - Recordset: Open of a table (adCmdTable) or of one query shape (adCmdText,
//   see parseQuery) on an open connection, as a keyset whose first row is
//   current; EOF; MoveNext (which saves a pending edit first); AddNew;
//   Update; CancelUpdate; Close, which refuses a pending edit (3219).
// - Fields: a new collection object for every Fields call; Item by name
//   (3265 for an unknown one) or ordinal, a new Field object each time.
// - Field: Value (typed: VT_I4, VT_BSTR, VT_DECIMAL, VT_DATE, VT_CY, VT_R8,
//   Null, binary as VT_ARRAY | VT_UI1), Type, ActualSize, GetChunk and AppendChunk.
//   GetChunk continues where the last call stopped and answers the chosen end
//   value once nothing is left (Null, for a Null field at once); a text field
//   answers text. The first AppendChunk on a field after its row became
//   current replaces the value, later ones add to it; reading or writing
//   another field ends either sequence. Edits stay in the recordset until
//   Update. With no current row, field access fails with 3021.
// Every other method is logged and answers E_NOTIMPL.
//
// Every call is logged with its arguments (Store::enter) and may be made to
// fail, or to break ADO's rules in one of the ways of StandInControl.h
// (answer no object, fail without error information, answer a chunk of
// another shape, ...). Failures are reported through error information with
// ADO's descriptions. An object is kept after its last release until the next
// reset, so that a call through a released reference is logged as such.
#pragma once
#include "AdoHeader.h"
#include "StandInControl.h"
#include "Store.h"
#include "support/ComPtr.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin {

using korvane::ComPtr;

// What outlives its last release until the next reset.
class Mortal {
 public:
  virtual ~Mortal() = default;
};
void clearGraveyard();

// Reports `error` through the thread's error information and returns its code.
HRESULT report(const Error& error, const std::wstring& source, const IID& iid);
// Logs a call and answers what ends it at once: the failure injected for it,
// reported as coming from `source` through `iid`, or E_FAIL without error
// information when it is to fail so. Nothing when the call goes on.
std::optional<HRESULT> enterCall(const std::wstring& call, const std::wstring& arguments, const std::wstring& source,
                                 const IID& iid);
std::wstring interfaceName(const IID& iid);

// IUnknown, IDispatch (without type information: the stand-in is called
// through its vtables) and ISupportErrorInfo for one ADO interface.
template <class Interface>
class Object : public Interface, public ISupportErrorInfo, public Mortal {
 public:
  Object(const wchar_t* kind, std::vector<IID> interfaces);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override { return answers(iid) ? S_OK : S_FALSE; }

 protected:
  // Logs the call, then answers its injected failure or runs `body`, which
  // returns the call's Outcome.
  template <class Body>
  HRESULT call(const wchar_t* method, const std::wstring& arguments, Body body) {
    const std::wstring name = std::wstring(kind_) + L"." + method;
    if (released_) {
      store().note(name + L" after the last release");
      return E_UNEXPECTED;
    }
    if (const auto ended = enterCall(name, arguments, source(), interfaces_.front())) return *ended;
    if (Outcome outcome = body()) return fail(*outcome);
    if (store().misbehaving(StandIn_SucceedWithErrorInfo)) fail({E_FAIL, L"Left over by " + name + L"."});
    return S_OK;
  }
  HRESULT notImplemented(const wchar_t* method) {
    return call(method, L"", [&]() -> Outcome {
      return Error{E_NOTIMPL, std::wstring(kind_) + L"." + method + L" is not implemented by the stand-in."};
    });
  }
  HRESULT fail(const Error& error) { return report(error, source(), interfaces_.front()); }
  std::wstring source() const { return std::wstring(L"ADODB.") + kind_; }
  // Lets go of other objects when the last reference goes.
  virtual void dropReferences() {}

 private:
  bool answers(REFIID iid) const;

  const wchar_t* kind_;
  std::vector<IID> interfaces_;  // the first is the one errors name
  ULONG references_ = 0;
  bool released_ = false;
};

#define STANDIN_STUB(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return notImplemented(L"" #method); }

class RecordsetObject;

class ConnectionObject final : public Object<_ADOConnection> {
 public:
  ConnectionObject();

  // The stand-in's connection behind `object`, if it is one.
  static ConnectionObject* of(IDispatch* object);
  // The open connection's database; null while closed.
  Database* database() const { return open_ ? database_ : nullptr; }
  void attach(RecordsetObject* recordset) { recordsets_.push_back(recordset); }
  void detach(RecordsetObject* recordset);

  HRESULT STDMETHODCALLTYPE get_ConnectionString(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE put_ConnectionString(BSTR text) override;
  HRESULT STDMETHODCALLTYPE put_CursorLocation(CursorLocationEnum location) override;
  HRESULT STDMETHODCALLTYPE Open(BSTR connectionString, BSTR userId, BSTR password, long options) override;
  HRESULT STDMETHODCALLTYPE Close() override;

  // _ADO
  STANDIN_STUB(get_Properties, ADOProperties **ppvObject)
  // Connection15
  STANDIN_STUB(get_CommandTimeout, LONG *plTimeout)
  STANDIN_STUB(put_CommandTimeout, LONG lTimeout)
  STANDIN_STUB(get_ConnectionTimeout, LONG *plTimeout)
  STANDIN_STUB(put_ConnectionTimeout, LONG lTimeout)
  STANDIN_STUB(get_Version, BSTR *pbstr)
  STANDIN_STUB(Execute, BSTR CommandText, VARIANT *RecordsAffected, long Options, _ADORecordset **ppiRset)
  STANDIN_STUB(BeginTrans, long *TransactionLevel)
  STANDIN_STUB(CommitTrans)
  STANDIN_STUB(RollbackTrans)
  STANDIN_STUB(get_Errors, ADOErrors **ppvObject)
  STANDIN_STUB(get_DefaultDatabase, BSTR *pbstr)
  STANDIN_STUB(put_DefaultDatabase, BSTR bstr)
  STANDIN_STUB(get_IsolationLevel, IsolationLevelEnum *Level)
  STANDIN_STUB(put_IsolationLevel, IsolationLevelEnum Level)
  STANDIN_STUB(get_Attributes, long *plAttr)
  STANDIN_STUB(put_Attributes, long lAttr)
  STANDIN_STUB(get_CursorLocation, CursorLocationEnum *plCursorLoc)
  STANDIN_STUB(get_Mode, ConnectModeEnum *plMode)
  STANDIN_STUB(put_Mode, ConnectModeEnum lMode)
  STANDIN_STUB(get_Provider, BSTR *pbstr)
  STANDIN_STUB(put_Provider, BSTR Provider)
  STANDIN_STUB(get_State, LONG *plObjState)
  STANDIN_STUB(OpenSchema, SchemaEnum Schema, VARIANT Restrictions, VARIANT SchemaID, _ADORecordset **pprset)
  // _ADOConnection
  STANDIN_STUB(Cancel)

 private:
  std::wstring connectionString_;
  CursorLocationEnum cursorLocation_ = adUseServer;
  bool open_ = false;
  Database* database_ = nullptr;
  std::vector<RecordsetObject*> recordsets_;  // open on this connection
};

class RecordsetObject final : public Object<_ADORecordset> {
 public:
  RecordsetObject();

  HRESULT STDMETHODCALLTYPE get_EOF(VARIANT_BOOL* eof) override;
  HRESULT STDMETHODCALLTYPE get_Fields(ADOFields** fields) override;
  HRESULT STDMETHODCALLTYPE AddNew(VARIANT fieldList, VARIANT values) override;
  HRESULT STDMETHODCALLTYPE CancelUpdate() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE MoveNext() override;
  HRESULT STDMETHODCALLTYPE Open(VARIANT source, VARIANT activeConnection, CursorTypeEnum cursorType,
                                 LockTypeEnum lockType, LONG options) override;
  HRESULT STDMETHODCALLTYPE Update(VARIANT fields, VARIANT values) override;

  // _ADO
  STANDIN_STUB(get_Properties, ADOProperties **ppvObject)
  // Recordset15
  STANDIN_STUB(get_AbsolutePosition, PositionEnum_Param *pl)
  STANDIN_STUB(put_AbsolutePosition, PositionEnum_Param Position)
  STANDIN_STUB(putref_ActiveConnection, IDispatch *pconn)
  STANDIN_STUB(put_ActiveConnection, VARIANT vConn)
  STANDIN_STUB(get_ActiveConnection, VARIANT *pvar)
  STANDIN_STUB(get_BOF, VARIANT_BOOL *pb)
  STANDIN_STUB(get_Bookmark, VARIANT *pvBookmark)
  STANDIN_STUB(put_Bookmark, VARIANT vBookmark)
  STANDIN_STUB(get_CacheSize, long *pl)
  STANDIN_STUB(put_CacheSize, long CacheSize)
  STANDIN_STUB(get_CursorType, CursorTypeEnum *plCursorType)
  STANDIN_STUB(put_CursorType, CursorTypeEnum lCursorType)
  STANDIN_STUB(get_LockType, LockTypeEnum *plLockType)
  STANDIN_STUB(put_LockType, LockTypeEnum lLockType)
  STANDIN_STUB(get_MaxRecords, ADO_LONGPTR *plMaxRecords)
  STANDIN_STUB(put_MaxRecords, ADO_LONGPTR lMaxRecords)
  STANDIN_STUB(get_RecordCount, ADO_LONGPTR *pl)
  STANDIN_STUB(putref_Source, IDispatch *pcmd)
  STANDIN_STUB(put_Source, BSTR bstrConn)
  STANDIN_STUB(get_Source, VARIANT *pvSource)
  STANDIN_STUB(Delete, AffectEnum AffectRecords)
  STANDIN_STUB(GetRows, long Rows, VARIANT Start, VARIANT Fields, VARIANT *pvar)
  STANDIN_STUB(Move, ADO_LONGPTR NumRecords, VARIANT Start)
  STANDIN_STUB(MovePrevious)
  STANDIN_STUB(MoveFirst)
  STANDIN_STUB(MoveLast)
  STANDIN_STUB(Requery, LONG Options)
  STANDIN_STUB(_xResync, AffectEnum AffectRecords)
  STANDIN_STUB(get_AbsolutePage, PositionEnum_Param *pl)
  STANDIN_STUB(put_AbsolutePage, PositionEnum_Param Page)
  STANDIN_STUB(get_EditMode, EditModeEnum *pl)
  STANDIN_STUB(get_Filter, VARIANT *Criteria)
  STANDIN_STUB(put_Filter, VARIANT Criteria)
  STANDIN_STUB(get_PageCount, ADO_LONGPTR *pl)
  STANDIN_STUB(get_PageSize, long *pl)
  STANDIN_STUB(put_PageSize, long PageSize)
  STANDIN_STUB(get_Sort, BSTR *Criteria)
  STANDIN_STUB(put_Sort, BSTR Criteria)
  STANDIN_STUB(get_Status, long *pl)
  STANDIN_STUB(get_State, LONG *plObjState)
  STANDIN_STUB(_xClone, _ADORecordset **ppvObject)
  STANDIN_STUB(UpdateBatch, AffectEnum AffectRecords)
  STANDIN_STUB(CancelBatch, AffectEnum AffectRecords)
  STANDIN_STUB(get_CursorLocation, CursorLocationEnum *plCursorLoc)
  STANDIN_STUB(put_CursorLocation, CursorLocationEnum lCursorLoc)
  STANDIN_STUB(NextRecordset, VARIANT *RecordsAffected, _ADORecordset **ppiRs)
  STANDIN_STUB(Supports, CursorOptionEnum CursorOptions, VARIANT_BOOL *pb)
  STANDIN_STUB(get_Collect, VARIANT Index, VARIANT *pvar)
  STANDIN_STUB(put_Collect, VARIANT Index, VARIANT value)
  STANDIN_STUB(get_MarshalOptions, MarshalOptionsEnum *peMarshal)
  STANDIN_STUB(put_MarshalOptions, MarshalOptionsEnum eMarshal)
  STANDIN_STUB(Find, BSTR Criteria, ADO_LONGPTR SkipRecords, SearchDirectionEnum SearchDirection, VARIANT Start)
  // Recordset20
  STANDIN_STUB(Cancel)
  STANDIN_STUB(get_DataSource, IUnknown **ppunkDataSource)
  STANDIN_STUB(putref_DataSource, IUnknown *punkDataSource)
  STANDIN_STUB(_xSave, BSTR FileName, PersistFormatEnum PersistFormat)
  STANDIN_STUB(get_ActiveCommand, IDispatch **ppCmd)
  STANDIN_STUB(put_StayInSync, VARIANT_BOOL bStayInSync)
  STANDIN_STUB(get_StayInSync, VARIANT_BOOL *pbStayInSync)
  STANDIN_STUB(GetString, StringFormatEnum StringFormat, long NumRows, BSTR ColumnDelimeter, BSTR RowDelimeter, BSTR NullExpr, BSTR *pRetString)
  STANDIN_STUB(get_DataMember, BSTR *pbstrDataMember)
  STANDIN_STUB(put_DataMember, BSTR bstrDataMember)
  STANDIN_STUB(CompareBookmarks, VARIANT Bookmark1, VARIANT Bookmark2, CompareEnum *pCompare)
  STANDIN_STUB(Clone, LockTypeEnum LockType, _ADORecordset **ppvObject)
  STANDIN_STUB(Resync, AffectEnum AffectRecords, ResyncEnum ResyncValues)
  // Recordset21
  STANDIN_STUB(Seek, VARIANT KeyValues, SeekEnum SeekOption)
  STANDIN_STUB(put_Index, BSTR Index)
  STANDIN_STUB(get_Index, BSTR *pbstrIndex)
  // _ADORecordset
  STANDIN_STUB(Save, VARIANT Destination, PersistFormatEnum PersistFormat)

  // What Fields and Field objects ask of their recordset; `field` counts
  // the recordset's fields from 0.
  Outcome requireOpen() const;
  std::optional<size_t> fieldNamed(std::wstring_view name) const;
  size_t fieldCount() const { return columns_.size(); }
  Outcome value(size_t field, VARIANT* value);
  Outcome actualSize(size_t field, ADO_LONGPTR* size) const;
  // The field's type as ADO names it (adInteger, adVarWChar, adLongVarBinary, ...).
  Outcome type(size_t field, DataTypeEnum* type) const;
  Outcome getChunk(size_t field, long length, VARIANT* chunk);
  Outcome appendChunk(size_t field, const VARIANT& data);
  // Setting a binary field's Value: a byte array replaces its content.
  Outcome setValue(size_t field, const VARIANT& value);
  // Connection.Close: the recordset closes, and its pending edit is dropped.
  void closeWithConnection();

 private:
  enum class Edit { None, Existing, New };
  // A GetChunk or AppendChunk sequence on one column.
  struct Sequence {
    size_t column;
    bool appending;
    size_t offset;  // GetChunk: bytes or characters given so far
  };

  void dropReferences() override;
  Outcome openSource(Database& database, const std::wstring& source, long options);
  void closeNow();
  bool onRow() const { return edit_ == Edit::New || position_ < rows_.size(); }
  // Access to `column`: another column's sequence ends.
  void touch(size_t column);
  // The value of a column of the current row, pending edits included, as
  // it is held: new bytes of an edit, or the stored value (neither: Null).
  struct Current {
    const std::vector<BYTE>* edited;
    const VARIANT* stored;
    VARTYPE type() const { return edited ? VARTYPE(VT_ARRAY | VT_UI1) : stored ? V_VT(stored) : VARTYPE(VT_NULL); }
    std::span<const BYTE> bytes() const;  // of a binary value
  };
  Current current(size_t column) const;
  void saveEdit();

  bool open_ = false;
  ComPtr<ConnectionObject> connection_;
  Table* table_ = nullptr;
  std::vector<size_t> columns_;  // the table's column of each field
  std::vector<size_t> rows_;     // the keyset: the table's rows, in order
  size_t position_ = 0;
  Edit edit_ = Edit::None;
  size_t positionBeforeNew_ = 0;
  std::map<size_t, std::vector<BYTE>> edited_;  // new binary values by column
  std::optional<Sequence> sequence_;
};

class FieldsObject final : public Object<ADOFields> {
 public:
  explicit FieldsObject(RecordsetObject& recordset);

  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ADOField** field) override;

  // _ADOCollection
  STANDIN_STUB(get_Count, long *c)
  STANDIN_STUB(_NewEnum, IUnknown **ppvObject)
  STANDIN_STUB(Refresh)
  // Fields15
  // Fields20
  STANDIN_STUB(_Append, BSTR Name, DataTypeEnum Type, ADO_LONGPTR DefinedSize, FieldAttributeEnum Attrib)
  STANDIN_STUB(Delete, VARIANT Index)
  // ADOFields
  STANDIN_STUB(Append, BSTR Name, DataTypeEnum Type, ADO_LONGPTR DefinedSize, FieldAttributeEnum Attrib, VARIANT FieldValue)
  STANDIN_STUB(Update)
  STANDIN_STUB(Resync, ResyncEnum ResyncValues)
  STANDIN_STUB(CancelUpdate)

 private:
  void dropReferences() override { recordset_.reset(); }
  ComPtr<RecordsetObject> recordset_;
};

class FieldObject final : public Object<ADOField> {
 public:
  FieldObject(RecordsetObject& recordset, size_t field);

  HRESULT STDMETHODCALLTYPE get_ActualSize(ADO_LONGPTR* size) override;
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE AppendChunk(VARIANT data) override;
  HRESULT STDMETHODCALLTYPE GetChunk(long length, VARIANT* chunk) override;

  // _ADO
  STANDIN_STUB(get_Properties, ADOProperties **ppvObject)
  // Field20
  STANDIN_STUB(get_Attributes, long *pl)
  STANDIN_STUB(get_DefinedSize, ADO_LONGPTR *pl)
  STANDIN_STUB(get_Name, BSTR *pbstr)
  HRESULT STDMETHODCALLTYPE get_Type(DataTypeEnum* type) override;
  HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
  STANDIN_STUB(get_Precision, BYTE *pbPrecision)
  STANDIN_STUB(get_NumericScale, BYTE *pbNumericScale)
  STANDIN_STUB(get_OriginalValue, VARIANT *pvar)
  STANDIN_STUB(get_UnderlyingValue, VARIANT *pvar)
  STANDIN_STUB(get_DataFormat, IUnknown **ppiDF)
  STANDIN_STUB(putref_DataFormat, IUnknown *piDF)
  STANDIN_STUB(put_Precision, BYTE bPrecision)
  STANDIN_STUB(put_NumericScale, BYTE bScale)
  STANDIN_STUB(put_Type, DataTypeEnum DataType)
  STANDIN_STUB(put_DefinedSize, ADO_LONGPTR lSize)
  STANDIN_STUB(put_Attributes, long lAttributes)
  // ADOField
  STANDIN_STUB(get_Status, long *pFStatus)

 private:
  void dropReferences() override { recordset_.reset(); }
  ComPtr<RecordsetObject> recordset_;
  size_t field_;
};

#undef STANDIN_STUB

// The class objects of ADODB.Connection and ADODB.Recordset.
IClassFactory* connectionFactory();
IClassFactory* recordsetFactory();

}  // namespace standin
