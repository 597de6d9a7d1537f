// The part of ADO's automation interfaces that the ADO sessions call: the class
// and interface identifiers of ADO 2.x (the identifiers every ADO since 2.1
// answers; an interface's is declared for __uuidof at the end), and each
// interface in vtable order up to the last method the session calls. The slots before it are declared with their real signatures,
// so that the layout can be read against ADO's interface definitions.
//
// ADO_LONGPTR is pointer-sized: on Win64 ADO writes 8 bytes through
// ActualSize's pointer, and a 4-byte variable there would be overrun.
#pragma once
#include <windows.h>
#include <oaidl.h>

namespace korvane::ado {

using LongPtr = LONG_PTR;  // ADO_LONGPTR

// {00000514-0000-0010-8000-00AA006D2EA4}: ADODB.Connection
inline constexpr CLSID CLSID_Connection = {0x00000514, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
// {00000535-0000-0010-8000-00AA006D2EA4}: ADODB.Recordset
inline constexpr CLSID CLSID_Recordset = {0x00000535, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

// Argument values of the calls the session makes.
inline constexpr long adUseServer = 2;       // CursorLocationEnum
inline constexpr long adOpenKeyset = 1;      // CursorTypeEnum
inline constexpr long adLockOptimistic = 3;  // LockTypeEnum
inline constexpr long adCmdText = 1;         // CommandTypeEnum
inline constexpr long adCmdTable = 2;
// DataTypeEnum: the character types.
inline constexpr long adBSTR = 8;
inline constexpr long adChar = 129;
inline constexpr long adWChar = 130;
inline constexpr long adVarChar = 200;
inline constexpr long adLongVarChar = 201;
inline constexpr long adVarWChar = 202;
inline constexpr long adLongVarWChar = 203;
// DataTypeEnum: the binary types and the numbers.
inline constexpr long adBinary = 128;
inline constexpr long adVarBinary = 204;
inline constexpr long adLongVarBinary = 205;
inline constexpr long adSmallInt = 2;
inline constexpr long adInteger = 3;
inline constexpr long adSingle = 4;
inline constexpr long adDouble = 5;
inline constexpr long adCurrency = 6;
inline constexpr long adDecimal = 14;
inline constexpr long adTinyInt = 16;
inline constexpr long adUnsignedTinyInt = 17;
inline constexpr long adUnsignedSmallInt = 18;
inline constexpr long adUnsignedInt = 19;
inline constexpr long adBigInt = 20;
inline constexpr long adUnsignedBigInt = 21;
inline constexpr long adNumeric = 131;
inline constexpr long adVarNumeric = 139;

// ADO's error 3021: the operation needs a current record and there is none.
inline constexpr HRESULT adErrNoCurrentRecord = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 3021);
// ADO's error 3265: no item of the collection has the name asked for.
inline constexpr HRESULT adErrItemNotFound = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 3265);

struct Recordset;
struct Field;

// _ADO: what every ADO object adds to IDispatch.
struct Object : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Properties(IDispatch** properties) = 0;
};

// _Connection (Connection15 and its one addition, Cancel, come after the
// last slot used).
struct Connection : Object {
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionString(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionString(BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CommandTimeout(LONG* timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CommandTimeout(LONG timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(LONG* timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(LONG timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Execute(BSTR commandText, VARIANT* recordsAffected, long options,
                                            Recordset** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginTrans(long* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitTrans() = 0;
  virtual HRESULT STDMETHODCALLTYPE RollbackTrans() = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(BSTR connectionString, BSTR userId, BSTR password, long options) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Errors(IDispatch** errors) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDatabase(BSTR* database) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDatabase(BSTR database) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsolationLevel(long* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsolationLevel(long level) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes(long* attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Attributes(long attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CursorLocation(long* location) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CursorLocation(long location) = 0;
};

// Field (Field15's slots; Field20's additions come after GetChunk).
struct Field : Object {
  virtual HRESULT STDMETHODCALLTYPE get_ActualSize(LongPtr* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes(long* attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefinedSize(LongPtr* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(long* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Precision(BYTE* precision) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NumericScale(BYTE* scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE AppendChunk(VARIANT data) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChunk(long length, VARIANT* data) = 0;
};

// Fields: _Collection's three slots, then Fields15's Item.
struct Fields : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE NewEnum(IUnknown** enumerator) = 0;  // _NewEnum
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, Field** field) = 0;
};

// _Recordset, up to Update (Recordset15's slots; the later versions add
// theirs after Find).
struct Recordset : Object {
  virtual HRESULT STDMETHODCALLTYPE get_AbsolutePosition(LongPtr* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AbsolutePosition(LongPtr position) = 0;
  virtual HRESULT STDMETHODCALLTYPE putref_ActiveConnection(IDispatch* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ActiveConnection(VARIANT connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ActiveConnection(VARIANT* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BOF(VARIANT_BOOL* bof) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bookmark(VARIANT* bookmark) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bookmark(VARIANT bookmark) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CacheSize(long* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CacheSize(long size) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CursorType(long* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CursorType(long type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EOF(VARIANT_BOOL* eof) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Fields(Fields** fields) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LockType(long* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LockType(long type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxRecords(LongPtr* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MaxRecords(LongPtr count) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RecordCount(LongPtr* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE putref_Source(IDispatch* command) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Source(BSTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(VARIANT* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNew(VARIANT fieldList, VARIANT values) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelUpdate() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(long affectRecords) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRows(long rows, VARIANT start, VARIANT fields, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LongPtr count, VARIANT start) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext() = 0;
  virtual HRESULT STDMETHODCALLTYPE MovePrevious() = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFirst() = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveLast() = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(VARIANT source, VARIANT activeConnection, long cursorType, long lockType,
                                         long options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Requery(long options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resync(long affectRecords) = 0;  // _xResync
  virtual HRESULT STDMETHODCALLTYPE Update(VARIANT fields, VARIANT values) = 0;
};

}  // namespace korvane::ado

// _Connection
__CRT_UUID_DECL(korvane::ado::Connection, 0x00000550, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4)
// _Recordset
__CRT_UUID_DECL(korvane::ado::Recordset, 0x00000555, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4)
// Fields, as _Recordset's Fields answers
__CRT_UUID_DECL(korvane::ado::Fields, 0x00000564, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4)
// Field, as Fields' Item answers
__CRT_UUID_DECL(korvane::ado::Field, 0x00000569, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4)
