// The control functions that AdoStandIn.dll exports to the test programs,
// beside the COM entry points. A test loads the same DLL that COM loads for
// ADO's class identifiers (see StandInClient.h), so both see one state: the
// in-memory databases, the call log, the failures to inject and the options.
#pragma once
#include <windows.h>
#include <oleauto.h>

extern "C" {

// Forgets every database, the call log, the failures and the options, and
// frees the objects released since the last reset.
void StandIn_Reset();

// Makes a table in the database that connection strings name by `dataSource`
// (their Data Source). `columns` is "name TYPE, ..." with TYPE one of INTEGER
// (VT_I4), TEXT (VT_BSTR), BINARY (VT_ARRAY | VT_UI1), DECIMAL, DATE,
// CURRENCY, DOUBLE. Rows keep the order in which they were added.
HRESULT StandIn_CreateTable(const wchar_t* dataSource, const wchar_t* table, const wchar_t* columns);
// Adds a row: `count` values in column order (VT_NULL for Null).
HRESULT StandIn_InsertRow(const wchar_t* dataSource, const wchar_t* table, const VARIANT* values, long count);
long StandIn_RowCount(const wchar_t* dataSource, const wchar_t* table);
// A copy of a stored value; binary values come as VT_ARRAY | VT_UI1.
HRESULT StandIn_GetCell(const wchar_t* dataSource, const wchar_t* table, long row, const wchar_t* column,
                        VARIANT* value);

// Every call made on the stand-in's objects since the last reset, one line
// each, as "Object.Method(arguments)"; "Object.Release" is an object's last
// release. QueryInterface is logged for ADO's interfaces and
// ISupportErrorInfo. The caller frees the string.
BSTR StandIn_CallLog();
// Connection, Recordset, Fields and Field objects not yet released.
long StandIn_LiveObjects();

// Makes the `occurrence`-th call (from 1) named `call` ("Field.AppendChunk",
// the log's name of the method) fail with `code`, doing nothing else, and
// report `description` through its error information.
void StandIn_FailCall(const wchar_t* call, long occurrence, HRESULT code, const wchar_t* description);
// The ways the stand-in breaks ADO's rules at one call when told to
// (StandIn_Misbehave), as a provider with faults might.
enum StandInMisbehaviour {
  // Any call: fails with E_FAIL and sets no error information, leaving the
  // thread's error object as it was.
  StandIn_FailWithoutErrorInfo = 1,
  // A method of an object: does its part and succeeds, but sets error
  // information all the same ("Left over by <call>.").
  StandIn_SucceedWithErrorInfo,
  // A call that answers an object (CreateInstance, QueryInterface for an ADO
  // interface or ISupportErrorInfo, get_Fields, get_Item): S_OK, no object.
  StandIn_AnswerNoObject,
  // GetChunk of a binary field, instead of the n bytes due (those left, up to
  // the length asked for):
  StandIn_ChunkNull,           // Null
  StandIn_ChunkEmpty,          // Empty
  StandIn_ChunkEmptyArray,     // a byte array of no elements
  StandIn_ChunkUnallocated,    // VT_ARRAY | VT_UI1 without an array
  StandIn_ChunkShort,          // the first half of them (at least one)
  StandIn_ChunkTooLong,        // them, then zeros up to one byte more than asked for
  StandIn_ChunkText,           // them in a BSTR
  StandIn_ChunkInteger,        // VT_I4 holding n
  StandIn_ChunkVariants,       // VT_ARRAY | VT_VARIANT of n VT_UI1 values
  StandIn_ChunkTwoDimensions,  // a byte array of 1 x n
  StandIn_ChunkByReference,    // VT_BYREF | VT_ARRAY | VT_UI1 to an array of them
  StandIn_ChunkUnknownType,    // variant type 0x7F, which automation does not have
  StandIn_ChunkWithoutData,    // a byte array of n elements whose data pointer is null
};
// Makes the `occurrence`-th call (from 1) named `call` misbehave in the way
// `misbehaviour` (a StandInMisbehaviour) says. A call may be given a
// misbehaviour and a failure (StandIn_FailCall); the failure wins.
void StandIn_Misbehave(const wchar_t* call, long occurrence, long misbehaviour);
// What GetChunk answers once a field has nothing left: VT_NULL (the default),
// VT_ARRAY | VT_UI1 (an array without elements) or VT_EMPTY.
void StandIn_SetChunkEnd(VARTYPE answer);
// What reading Connection.ConnectionString answers: `text`, instead of the
// string that was set (null: the string that was set).
void StandIn_SetConnectionStringReadBack(const wchar_t* text);
// ActualSize of every field named `column` answers `size`, whatever the field
// holds, as a provider may for a value larger than it reads at once.
void StandIn_SetReportedSize(const wchar_t* column, LONGLONG size);

}
