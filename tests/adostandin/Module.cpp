// AdoStandIn.dll: COM's entry points for ADO's Connection and Recordset
// classes, its registration under their class identifiers (for the tests'
// Wine prefix only), and the control functions of StandInControl.h.
#include <windows.h>
#include <initguid.h>  // the identifiers of adoid.h are defined here

#include "Objects.h"
#include "StandInControl.h"
#include "support/RegKey.h"

#include <sstream>

using namespace standin;

namespace {

// Set when the process attaches, so DllRegisterServer can read the DLL's own path from it.
HMODULE module;

// StringFromGUID2 writes the braced form, 38 characters plus the terminator, so the 40-character
// buffer always holds it.
std::wstring registryForm(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// A null name writes the key's default value. The byte count includes the terminating null.
// Failure of either registry call comes back as its HRESULT, and ERROR_SUCCESS maps to S_OK.
HRESULT writeValue(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
  korvane::RegKey opened;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, opened.put(), nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(opened.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  return HRESULT_FROM_WIN32(status);
}

// Matching is case-sensitive, so a lower-case "integer" is unknown and makes StandIn_CreateTable
// answer E_INVALIDARG.
std::optional<ColumnType> columnType(const std::wstring& name) {
  static const std::pair<const wchar_t*, ColumnType> types[] = {
      {L"INTEGER", ColumnType::Integer}, {L"TEXT", ColumnType::Text},         {L"BINARY", ColumnType::Binary},
      {L"DECIMAL", ColumnType::Decimal}, {L"DATE", ColumnType::Date},         {L"CURRENCY", ColumnType::Currency},
      {L"DOUBLE", ColumnType::Double}};
  for (const auto& [known, type] : types) {
    if (name == known) return type;
  }
  return std::nullopt;
}

// Null names are looked up as empty strings. The result is null when either the database or the
// table is missing.
Table* tableOf(const wchar_t* dataSource, const wchar_t* table) {
  Database* database = store().database(dataSource ? dataSource : L"");
  return database ? database->table(table ? table : L"") : nullptr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  *out = nullptr;
  // The factories are function statics, and their QueryInterface answers only IUnknown and
  // IClassFactory.
  if (IsEqualCLSID(clsid, CLSID_CADOConnection)) return connectionFactory()->QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_CADORecordset)) return recordsetFactory()->QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The tests hold the DLL themselves; it stays loaded.
STDAPI DllCanUnloadNow() { return S_FALSE; }

// Takes over ADO's Connection and Recordset class identifiers in the registry
// view of the DLL's bitness. The tests restore Wine's own ADO afterwards by
// registering its msado15.dll again.
STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // A length of MAX_PATH means the path was truncated, so it is refused like a failed call.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  // Registration stops at the first failure, so the Connection key may already be written when the
  // Recordset one fails.
  for (const CLSID* clsid : {&CLSID_CADOConnection, &CLSID_CADORecordset}) {
    const std::wstring key = L"CLSID\\" + registryForm(*clsid) + L"\\InprocServer32";
    HRESULT hr = writeValue(key, nullptr, path);
    // ThreadingModel is written only after the key's default value has been written.
    if (SUCCEEDED(hr)) hr = writeValue(key, L"ThreadingModel", L"Apartment");
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

extern "C" {

// Clearing the graveyard frees every object whose last reference is gone, so none of them may be
// touched afterwards.
void StandIn_Reset() {
  store().reset();
  clearGraveyard();
}

// Columns are written as "Name TYPE" pairs separated by commas. For example, "Id INTEGER, Data
// BINARY" gives two columns, because >> skips the blank after the comma. One bad definition
// returns before anything is stored. A table of the same lower-case name is replaced.
HRESULT StandIn_CreateTable(const wchar_t* dataSource, const wchar_t* table, const wchar_t* columns) {
  Table made;
  made.name = table;
  std::wistringstream definitions(columns);
  std::wstring definition;
  // An empty column string gives no definitions and so a table without columns.
  while (std::getline(definitions, definition, L',')) {
    std::wistringstream parts(definition);
    std::wstring name, type;
    parts >> name >> type;
    const auto known = columnType(type);
    if (name.empty() || !known) return E_INVALIDARG;
    made.columns.push_back({name, *known});
  }
  store().createDatabase(dataSource).tables[lowerCase(table)] = std::move(made);
  return S_OK;
}

HRESULT StandIn_InsertRow(const wchar_t* dataSource, const wchar_t* table, const VARIANT* values, long count) {
  Table* target = tableOf(dataSource, table);
  // Each row must carry exactly one value per column. The values are deep-copied with VariantCopy.
  if (!target || count != static_cast<long>(target->columns.size())) return E_INVALIDARG;
  std::vector<Variant> row(count);
  for (long i = 0; i < count; ++i) {
    const HRESULT hr = VariantCopy(row[i].get(), const_cast<VARIANT*>(&values[i]));
    if (FAILED(hr)) return hr;
  }
  target->rows.push_back(std::move(row));
  return S_OK;
}

long StandIn_RowCount(const wchar_t* dataSource, const wchar_t* table) {
  const Table* target = tableOf(dataSource, table);
  // -1 tells a missing table apart from an empty one.
  return target ? static_cast<long>(target->rows.size()) : -1;
}

HRESULT StandIn_GetCell(const wchar_t* dataSource, const wchar_t* table, long row, const wchar_t* column,
                        VARIANT* value) {
  // The out value is initialised first, so the caller can clear it on every path, including the
  // E_INVALIDARG ones.
  VariantInit(value);
  const Table* target = tableOf(dataSource, table);
  if (!target || row < 0 || static_cast<size_t>(row) >= target->rows.size()) return E_INVALIDARG;
  const auto index = target->column(column);
  if (!index) return E_INVALIDARG;
  return VariantCopy(value, const_cast<VARIANT*>(target->rows[row][*index].get()));
}

BSTR StandIn_CallLog() {
  const std::wstring log = store().log();
  // The caller owns the returned BSTR and frees it with SysFreeString.
  return SysAllocStringLen(log.data(), static_cast<UINT>(log.size()));
}

long StandIn_LiveObjects() { return store().liveObjects; }

void StandIn_FailCall(const wchar_t* call, long occurrence, HRESULT code, const wchar_t* description) {
  store().failCall(call, occurrence, code, description);
}

void StandIn_Misbehave(const wchar_t* call, long occurrence, long misbehaviour) {
  store().misbehave(call, occurrence, misbehaviour);
}

// getChunk answers VT_EMPTY as an empty chunk and VT_ARRAY|VT_UI1 as a zero-length array; any
// other type gives Null.
void StandIn_SetChunkEnd(VARTYPE answer) { store().chunkEnd = answer; }

void StandIn_SetConnectionStringReadBack(const wchar_t* text) {
  // Null removes the override, so get_ConnectionString goes back to the stored string.
  if (text) {
    store().connectionStringReadBack = text;
  } else {
    store().connectionStringReadBack.reset();
  }
}

void StandIn_SetReportedSize(const wchar_t* column, LONGLONG size) {
  // Keyed by lower-case column name, as actualSize looks it up, and applied to every row of any
  // table with that column name.
  store().reportedSizes[lowerCase(column)] = size;
}

}  // extern "C"
