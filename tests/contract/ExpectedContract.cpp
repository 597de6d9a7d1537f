/*
 * Spells out, as literal data, the type library that the tests compare with the one read back from
 * the built module. It covers the library's identity, the stdole import and the two base
 * interfaces with their slot counts. It then gives the library's types in stored order, each with
 * its members, parameters, defaults, implemented interfaces and constants. The tests index
 * expectedTypes by the same position they pass to the loaded library, so the table's order is
 * itself part of what is checked. Two lookups find either a base by name, throwing when there is
 * none, or one of the library's own types, returning null.
 */
#include "ExpectedContract.h"

#include <stdexcept>
#include <string_view>

namespace korvane::test {
namespace {

// Short aliases of the PARAMFLAG bits, typed USHORT like ExpectedParam::flags, so each parameter
// row reads as its IDL attributes, for instance in | out | optional for ValueType. The tests
// compare the stored wParamFlags with the whole combination, so a stray extra bit fails as much as
// a missing one.
constexpr USHORT in = PARAMFLAG_FIN;
// out without in marks a value the callee fills, like GetcomputerName's Name; combined with retval
// it marks the call's or property's result.
constexpr USHORT out = PARAMFLAG_FOUT;
// retval marks the parameter that becomes the call's result: the late-binding test leaves it out
// of the named arguments, while the GetNames and stored-name checks still expect its name.
constexpr USHORT retval = PARAMFLAG_FRETVAL;
// optional on its own, as for ID and AfterKey, lets callers omit the argument with no stored
// default; the tests expect cParamsOpt 0, so optional arguments show only through this flag.
constexpr USHORT optional = PARAMFLAG_FOPT;
// hasDefault only sets the flag; the value itself is the row's fourth field, and checkDefault
// compares nothing when that field is VT_EMPTY, so a row with this flag but no value would leave
// the stored default unchecked.
constexpr USHORT hasDefault = PARAMFLAG_FHASDEFAULT;

// INT like the value GetImplTypeFlags writes, which the coclass test compares with each entry
// exactly; flags 0 mark a plain implemented interface, as for ICInOutFileDB2 to ICInOutFileDB4 in
// CInOutFileDB.
constexpr INT implDefault = IMPLTYPEFLAG_FDEFAULT;
// Combined with implDefault it marks a coclass's default events interface, as ICInOutFileDBEvents
// and ICFileAccessEvents are listed.
constexpr INT implSource = IMPLTYPEFLAG_FSOURCE;

}  // namespace

// Compared with the loaded library's attributes and documentation, and, through checkLibraryOf,
// with the library that contains each own parent interface and each coclass entry; the locale 0 is
// compared with the attribute lcid.
const ExpectedLibrary expectedLibrary{
    L"Korvane", L"{11D16520-7AE6-11D5-B967-CFB214CA5731}", KORVANE_LIBRARY_MAJOR, KORVANE_LIBRARY_MINOR, 0,
    L"Korvane Support"};

// The library IUnknown and IDispatch must come from: a base outside this library is checked
// against this name, identifier, version 2.0 and locale 0.
const ExpectedImport expectedImport{L"stdole", L"{00020430-0000-0000-C000-000000000046}", 2, 0, 0};

// The slot counts give where an interface's own functions start: ICKorvane derives from IUnknown,
// so RegEnumValue takes slot 3 and GetcomputerName slot 4, giving its 5. IDispatch's 7 is also the
// number of inherited functions a dispinterface view lists before its own.
const ExpectedBase expectedBases[2] = {
    {L"IUnknown", L"{00000000-0000-0000-C000-000000000046}", 3},
    {L"IDispatch", L"{00020400-0000-0000-C000-000000000046}", 7},
};

// Rows are in the library's order, which the tests use as the type index. vtableSlots is the
// parent's slots plus the row's own functions, a property's get and put counting one each:
// ICInOutFileDB 7 + 2 = 9, ICInOutFileDB2 9 + 2 = 11, ICInOutFileDB3 11 + 3 = 14, ICInOutFileDB4
// 14 + 20 = 34; it is checked only for TKIND_INTERFACE rows. A function's slot follows its
// position, not its DISPID: BlockWrite, the eighth of ICFileAccess's own functions, sits at slot 7
// + 7 = 14 with DISPID 8.
const std::vector<ExpectedType> expectedTypes = {
    {L"ICKorvane", TKIND_INTERFACE, L"{11D16521-7AE6-11D5-B967-CFB214CA5731}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION, L"Interface for CKorvane Object", L"IUnknown", 5,
     {
         {L"RegEnumValue", 1, INVOKE_FUNC, L"long", L"Implements windows API registry values enumeration",
          {
              {L"mhkey", L"long", in},
              {L"SubKeyName", L"BSTR", in},
              {L"Index", L"long", in},
              {L"ValueName", L"BSTR*", in},
              {L"ValueType", L"long*", in | out | optional},
              {L"Value", L"BSTR*", in | out | optional},
          }},
         {L"GetcomputerName", 3, INVOKE_FUNC, L"void", L"Returns the local computer's name",
          {
              {L"Name", L"VARIANT*", out},
          }},
     },
     {}},
    {L"CKorvane", TKIND_COCLASS, L"{11D16523-7AE6-11D5-B967-CFB214CA5731}", TYPEFLAG_FCANCREATE, L"CKorvane Object",
     nullptr, 0, {},
     {
         {L"ICKorvane", implDefault},
     }},
    {L"ICInOutFileDB", TKIND_INTERFACE, L"{BBC52032-2363-47D3-B5EE-21DBA0742B91}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, L"Dispatch interface for CInOutFileDB Object",
     L"IDispatch", 9,
     {
         {L"WriteFileToDatabase", 2, INVOKE_FUNC, L"VARIANT_BOOL", nullptr,
          {
              {L"ConStr", L"BSTR", in},
              {L"FileName", L"BSTR", in},
              {L"BufferSize", L"long", in},
              {L"Table", L"BSTR", in},
              {L"ImageField", L"BSTR", in},
              {L"IDField", L"BSTR", in | optional | hasDefault, {VT_BSTR, L"ID"}},
              {L"ID", L"VARIANT", in | optional},
          }},
         {L"ReadFileFromDatabase", 4, INVOKE_FUNC, L"VARIANT_BOOL", nullptr,
          {
              {L"ConStr", L"BSTR", in},
              {L"FileName", L"BSTR", in},
              {L"BufferSize", L"long", in},
              {L"Table", L"BSTR", in},
              {L"ImageField", L"BSTR", in},
              {L"IDField", L"BSTR", in},
              {L"ID", L"VARIANT", in},
          }},
     },
     {}},
    {L"ICInOutFileDBEvents", TKIND_DISPATCH, L"{565DB578-019D-46C3-BDE7-BFB835BB4D64}", TYPEFLAG_FDISPATCHABLE,
     L"Events interface for CInOutFileDB Object", L"IDispatch", 0,
     {
         {L"OnPercentComplete", 1, INVOKE_FUNC, L"HRESULT", nullptr,
          {
              {L"Percentage", L"long", in},
              {L"Cancel", L"VARIANT_BOOL*", in | out | hasDefault, {VT_BOOL, nullptr, VARIANT_FALSE}},
          }},
     },
     {}},
    {L"CInOutFileDB", TKIND_COCLASS, L"{1374AD38-5DD3-492F-AD74-98498F926E07}", TYPEFLAG_FCANCREATE,
     L"CInOutFileDB Object", nullptr, 0, {},
     {
         {L"ICInOutFileDB", implDefault},
         {L"ICInOutFileDBEvents", implDefault | implSource},
         {L"ICInOutFileDB2", 0},
         {L"ICInOutFileDB3", 0},
         {L"ICInOutFileDB4", 0},
     }},
    {L"ICFileAccess", TKIND_INTERFACE, L"{49138D78-BC01-40A9-A330-A3D5448BBD11}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, L"Dispatch interface for CFileAccess Object",
     L"IDispatch", 15,
     {
         {L"Reset", 1, INVOKE_FUNC, L"HRESULT", nullptr, {{L"RetValue", L"VARIANT_BOOL*", out | retval}}},
         {L"Rewrite", 2, INVOKE_FUNC, L"HRESULT", nullptr, {{L"RetValue", L"VARIANT_BOOL*", out | retval}}},
         {L"Close", 3, INVOKE_FUNC, L"HRESULT", nullptr, {{L"RetValue", L"VARIANT_BOOL*", out | retval}}},
         {L"State", 4, INVOKE_PROPERTYGET, L"HRESULT", nullptr, {{L"Value", L"long*", out | retval}}},
         {L"FileName", 5, INVOKE_PROPERTYGET, L"HRESULT", nullptr, {{L"Value", L"BSTR*", out | retval}}},
         {L"FileName", 5, INVOKE_PROPERTYPUT, L"HRESULT", nullptr, {{nullptr, L"BSTR", in}}},
         {L"BlockRead", 6, INVOKE_FUNC, L"HRESULT", nullptr,
          {
              {L"Buffer", L"void", in},
              {L"BufferSize", L"long", in},
              {L"NumRead", L"long*", out | retval},
          }},
         {L"BlockWrite", 8, INVOKE_FUNC, L"HRESULT", nullptr,
          {
              {L"Buffer", L"void", in},
              {L"BufferSize", L"long", in},
              {L"NumWritten", L"long*", out | retval},
          }},
     },
     {}},
    {L"ICFileAccessEvents", TKIND_DISPATCH, L"{65FA28F1-F0A4-411E-A5A7-B15B30A0794C}", TYPEFLAG_FDISPATCHABLE,
     L"Events interface for CFileAccess Object", L"IDispatch", 0, {}, {}},
    {L"CFileAccess", TKIND_COCLASS, L"{A318BBBA-BAE9-4A00-B48E-92E3E9175AB7}", TYPEFLAG_FCANCREATE,
     L"CFileAccess Object", nullptr, 0, {},
     {
         {L"ICFileAccess", implDefault},
         {L"ICFileAccessEvents", implDefault | implSource},
     }},
    // The extensions, after every original type.
    {L"ICInOutFileDB2", TKIND_INTERFACE, L"{24FC173D-70E1-4E80-A6B7-B92ADFB4577B}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
     L"Dispatch interface for CInOutFileDB Object, with CreateStore and LastError", L"ICInOutFileDB", 11,
     {
         {L"CreateStore", 5, INVOKE_FUNC, L"HRESULT", L"Creates the embedded database file and the table when they are missing",
          {
              {L"ConStr", L"BSTR", in},
              {L"Table", L"BSTR", in},
              {L"ImageField", L"BSTR", in},
              {L"IDField", L"BSTR", in | optional | hasDefault, {VT_BSTR, L"ID"}},
          }},
         {L"LastError", 6, INVOKE_PROPERTYGET, L"HRESULT", L"Why the last call returned False or failed; empty after a success",
          {{L"Value", L"BSTR*", out | retval}}},
     },
     {}},
    {L"KorvaneErrorKind", TKIND_ENUM, L"{0E6F15AE-3441-49EC-B5F6-76D0D915EB65}", 0,
     L"The kind of LastError: why the last call returned False or failed", nullptr, 0, {}, {},
     {
         {L"kvNone", 0, L"The last call succeeded; LastError is empty"},
         {L"kvNoRow", 1, L"No row of the table has the key"},
         {L"kvNullField", 2, L"The field is Null"},
         {L"kvEmptyField", 3, L"The field holds no bytes"},
         {L"kvNotBinary", 4, L"The field holds no binary data (a text field, for instance)"},
         {L"kvFailed", 5, L"A failure of none of the other kinds"},
         {L"kvBadArgument", 6, L"An argument the call refuses: BufferSize, a table or field name, an ID"},
         {L"kvFileError", 7, L"The local file cannot be opened, read or written"},
         {L"kvFileInUse", 8, L"Another program has the local file open"},
         {L"kvDatabaseNotFound", 9, L"The database file does not exist"},
         {L"kvDatabaseFolderNotFound", 10, L"The folder of the database file does not exist"},
         {L"kvDatabaseBusy", 11, L"Another connection held the database locked for the whole busy timeout"},
         {L"kvNoSuchTable", 12, L"The table does not exist"},
         {L"kvNoSuchField", 13, L"The field does not exist"},
         {L"kvConnectionFailed", 14, L"The database, its server, driver, DSN or provider cannot be reached or opened"},
         {L"kvConnectionLost", 15, L"The connection broke during the call"},
         {L"kvDatabaseReadOnly", 16, L"The database takes no writes: a read-only file, a read-only standby or server"},
         {L"kvChecksumMismatch", 17,
          L"The bytes read differ from the SHA-256 stored with them; the target was left as it was"},
         {L"kvCancelled", 18, L"Cancelled with AllOrNothing set: nothing was changed"},
         {L"kvNoChecksum", 19, L"The row holds no SHA-256 to compare the bytes with"},
     }},
    {L"ICInOutFileDB3", TKIND_INTERFACE, L"{CBFEAFCC-540C-49B7-9F3D-0705CF7D164E}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
     L"Dispatch interface for CInOutFileDB Object, with LastErrorKind", L"ICInOutFileDB2", 14,
     {
         {L"LastErrorKind", 7, INVOKE_PROPERTYGET, L"HRESULT",
          L"The kind of LastError: why the last call returned False or failed",
          {{L"Value", L"KorvaneErrorKind*", out | retval}}},
         {L"LastKey", 8, INVOKE_PROPERTYGET, L"HRESULT",
          L"The key of the row the last successful WriteFileToDatabase stored into; Empty when there is none or the "
          L"database cannot tell",
          {{L"Value", L"VARIANT*", out | retval}}},
         {L"ListStoredFiles", 9, INVOKE_FUNC, L"HRESULT",
          L"The keys, sizes and kinds of a table's stored files, in key order: MaxRows rows after AfterKey (more to "
          L"end a run of equal keys), as Rows(0, i) the key, Rows(1, i) the size, Null for a Null field, and "
          L"Rows(2, i) a KorvaneListedKind",
          {
              {L"ConStr", L"BSTR", in},
              {L"Table", L"BSTR", in},
              {L"ImageField", L"BSTR", in},
              {L"IDField", L"BSTR", in | optional | hasDefault, {VT_BSTR, L"ID"}},
              {L"AfterKey", L"VARIANT", in | optional},
              {L"MaxRows", L"long", in | optional | hasDefault, {VT_I4, nullptr, 1000}},
              {L"Rows", L"VARIANT*", out | retval},
          }},
     },
     {}},
    {L"KorvaneListedKind", TKIND_ENUM, L"{84FBE7BE-B24C-4D34-80AC-5C92FAA346DD}", 0,
     L"What a row of ListStoredFiles holds: Rows(2, i)", nullptr, 0, {}, {},
     {
         {L"kvListedFile", 0,
          L"A file: bytes that ReadFileFromDatabase reads back; Rows(1, i) is its size, -1 where the provider cannot "
          L"tell"},
         {L"kvListedNull", 1, L"The field is Null; Rows(1, i) is Null"},
         {L"kvListedText", 2, L"Text, not a file; Rows(1, i) is its size in bytes"},
         {L"kvListedNumber", 3, L"A number, not a file; Rows(1, i) is the length of its digits"},
         {L"kvListedOther", 4,
          L"Another value (a date, a boolean, ...), not a file; Rows(1, i) is the length of its text"},
         {L"kvListedMissingObject", 5, L"The field names a large object that does not exist; Rows(1, i) is -1"},
         {L"kvListedRowsWithoutKey", 6,
          L"Stands for the rows whose key is Null, which no key reaches; Rows(1, i) counts them. First on the first "
          L"page only"},
     }},
    {L"KorvanePutOutcome", TKIND_ENUM, L"{16C9254F-27FE-4BDC-819C-F7DE5D259F2C}", 0, L"What PutFile did with a file",
     nullptr, 0, {}, {},
     {
         {L"kvAdded", 0, L"Stored in a new row"},
         {L"kvReplaced", 1, L"Stored over the row holding the name, whose bytes differed"},
         {L"kvUnchanged", 2, L"The row holding the name already held the same bytes; nothing was written"},
     }},
    {L"ICInOutFileDB4", TKIND_INTERFACE, L"{970FA57F-BD8F-48C7-B369-4A1E6B930FEC}",
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
     L"Dispatch interface for CInOutFileDB Object, with the document store", L"ICInOutFileDB3", 34,
     {
         {L"OpenStore", 10, INVOKE_FUNC, L"HRESULT",
          L"Opens the store the document members work on: one connection until CloseStore",
          {
              {L"ConStr", L"BSTR", in},
              {L"Table", L"BSTR", in},
              {L"ImageField", L"BSTR", in},
              {L"IDField", L"BSTR", in | optional | hasDefault, {VT_BSTR, L"ID"}},
          }},
         {L"CloseStore", 11, INVOKE_FUNC, L"HRESULT", L"Closes the open store", {}},
         {L"PutFile", 12, INVOKE_FUNC, L"HRESULT",
          L"Stores FileName under Name, a relative name with backslashes; with Update, replaces the row holding Name "
          L"when its bytes differ",
          {
              {L"FileName", L"BSTR", in},
              {L"Name", L"BSTR", in},
              {L"Update", L"VARIANT_BOOL", in | optional | hasDefault, {VT_BOOL, nullptr, 0}},
              {L"Outcome", L"KorvanePutOutcome*", out | retval},
          }},
         {L"GetFile", 13, INVOKE_FUNC, L"HRESULT",
          L"Reads the row holding Name (the highest key when several do) into FileName, checks its SHA-256 and sets "
          L"its last-write time",
          {
              {L"Name", L"BSTR", in},
              {L"FileName", L"BSTR", in},
              {L"Read", L"VARIANT_BOOL*", out | retval},
          }},
         {L"GetFileByKey", 14, INVOKE_FUNC, L"HRESULT",
          L"Reads the row with the key into FileName, checks its SHA-256 and sets its last-write time",
          {
              {L"ID", L"VARIANT", in},
              {L"FileName", L"BSTR", in},
              {L"Read", L"VARIANT_BOOL*", out | retval},
          }},
         {L"DeleteFile", 15, INVOKE_FUNC, L"HRESULT", L"Deletes the row with the key; False when there is none",
          {
              {L"ID", L"VARIANT", in},
              {L"Deleted", L"VARIANT_BOOL*", out | retval},
          }},
         {L"DeleteFileByName", 16, INVOKE_FUNC, L"HRESULT", L"Deletes the rows holding Name; how many",
          {
              {L"Name", L"BSTR", in},
              {L"Deleted", L"long*", out | retval},
          }},
         {L"ListFiles", 17, INVOKE_FUNC, L"HRESULT",
          L"The open store's files in key order: Rows(0, i) key, (1, i) name, (2, i) size, (3, i) last-write time, "
          L"(4, i) SHA-256, (5, i) a KorvaneListedKind",
          {
              {L"AfterKey", L"VARIANT", in | optional},
              {L"MaxRows", L"long", in | optional | hasDefault, {VT_I4, nullptr, 1000}},
              {L"Rows", L"VARIANT*", out | retval},
          }},
         {L"VerifyFile", 18, INVOKE_FUNC, L"HRESULT",
          L"Reads the row's bytes again and compares them with its stored SHA-256",
          {
              {L"ID", L"VARIANT", in},
              {L"Matches", L"VARIANT_BOOL*", out | retval},
          }},
         {L"LastSHA256", 19, INVOKE_PROPERTYGET, L"HRESULT",
          L"The SHA-256 of the last transfer's bytes, 64 lowercase hex digits; empty when there is none",
          {{L"Value", L"BSTR*", out | retval}}},
         {L"AllOrNothing", 20, INVOKE_PROPERTYGET, L"HRESULT",
          L"True: a cancelled transfer changes nothing and returns False", {{L"Value", L"VARIANT_BOOL*", out | retval}}},
         {L"AllOrNothing", 20, INVOKE_PROPERTYPUT, L"HRESULT",
          L"True: a cancelled transfer changes nothing and returns False", {{nullptr, L"VARIANT_BOOL", in}}},
         {L"NameField", 21, INVOKE_PROPERTYGET, L"HRESULT", L"The field of a file's relative name; empty: none",
          {{L"Value", L"BSTR*", out | retval}}},
         {L"NameField", 21, INVOKE_PROPERTYPUT, L"HRESULT", L"The field of a file's relative name; empty: none", {{nullptr, L"BSTR", in}}},
         {L"SizeField", 22, INVOKE_PROPERTYGET, L"HRESULT", L"The field of a file's size in bytes; empty: none",
          {{L"Value", L"BSTR*", out | retval}}},
         {L"SizeField", 22, INVOKE_PROPERTYPUT, L"HRESULT", L"The field of a file's size in bytes; empty: none", {{nullptr, L"BSTR", in}}},
         {L"TimeField", 23, INVOKE_PROPERTYGET, L"HRESULT", L"The field of a file's last-write time (UTC, as text); empty: none",
          {{L"Value", L"BSTR*", out | retval}}},
         {L"TimeField", 23, INVOKE_PROPERTYPUT, L"HRESULT", L"The field of a file's last-write time (UTC, as text); empty: none", {{nullptr, L"BSTR", in}}},
         {L"HashField", 24, INVOKE_PROPERTYGET, L"HRESULT", L"The field of a file's SHA-256; empty: none",
          {{L"Value", L"BSTR*", out | retval}}},
         {L"HashField", 24, INVOKE_PROPERTYPUT, L"HRESULT", L"The field of a file's SHA-256; empty: none", {{nullptr, L"BSTR", in}}},
     },
     {}},
};

// Finds IUnknown or IDispatch by content. name must not be null, and any other name throws
// std::invalid_argument, so a parent that is neither a base nor found by expectedType fails the
// test case that asks for it.
const ExpectedBase& expectedBase(const wchar_t* name) {
  // A linear search over the two entries of expectedBases.
  for (const ExpectedBase& base : expectedBases) {
    // wstring_view compares characters rather than pointers, so a parent spelled L"IDispatch" in a
    // different literal still matches.
    if (std::wstring_view(base.name) == name) return base;
  }
  throw std::invalid_argument("no such base interface");
}

// Returns a pointer into expectedTypes, so subtracting data() recovers the type's position in the
// library. Null tells callers that the name is a base interface rather than one of the library's
// own types.
const ExpectedType* expectedType(const wchar_t* name) {
  for (const ExpectedType& type : expectedTypes) {
    // The first row with the name wins; the table's type names are distinct, so only one row can
    // match.
    if (std::wstring_view(type.name) == name) return &type;
  }
  // A name outside the table, such as L"IUnknown", gives null; the tests then fall back to
  // expectedBase.
  return nullptr;
}

}  // namespace korvane::test
