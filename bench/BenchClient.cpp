/*
 * Implements the helpers shared by the benchmark programs: process exits on failure, a
 * performance-counter stopwatch, Win32 file wrappers, a COM client for Korvane.CInOutFileDB with a
 * counting event sink, and hand-written ODBC transfer loops, including PostgreSQL large-object
 * ones. No helper returns an error. A failing call ends the process through fail (exit code 2) or
 * failedCall (exit code 1), so callers never check results. KorvaneClient needs COM initialised on
 * the calling thread before it is constructed. The ODBC functions take raw handles that
 * odbcEnvironment and odbcConnect hand out inside owning Unique wrappers.
 */
#include "BenchClient.h"

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/Bstr.h"

namespace bench {

using korvane::Bstr;
using korvane::ComPtr;
using korvane::UniqueHandle;

// Every kind of error code ends up here: HRESULTs, GetLastError values and SQLRETURNs. Each is
// printed as eight hex digits, and 0 is printed when the caller gives no code.
void fail(const std::string& what, long code) {
  std::fprintf(stderr, "bench: %s failed (0x%08lX)\n", what.c_str(), static_cast<unsigned long>(code));
  std::exit(2);
}

// FAILED tests only the severity bit, so S_FALSE and other success codes pass.
void check(HRESULT result, const char* what) {
  if (FAILED(result)) fail(what, result);
}

Stopwatch::Stopwatch() {
  // The frequency is read once, and the start is the moment of construction, so seconds() measures
  // from when the Stopwatch was made.
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&start_);
}

double Stopwatch::seconds() const {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Elapsed ticks over ticks per second. For example, 30,000,000 ticks at a frequency of
  // 10,000,000 gives 3.0 s.
  return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
}

UniqueHandle openFile(const std::wstring& name, bool writing) {
  // A write handle shares nothing, and CREATE_ALWAYS creates the file or truncates it. A read
  // handle allows other readers and fails on a missing file.
  UniqueHandle file(writing ? CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)
                            : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
  if (!file) fail("CreateFile", static_cast<long>(GetLastError()));
  return file;
}

std::int64_t fileSize(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) fail("GetFileSizeEx", static_cast<long>(GetLastError()));
  return size.QuadPart;
}

DWORD readSome(HANDLE file, std::vector<char>& buffer) {
  DWORD read = 0;
  // A single ReadFile, which may return fewer bytes than asked for. Callers loop until it returns
  // 0.
  if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
    fail("ReadFile", static_cast<long>(GetLastError()));
  }
  return read;
}

void writeAll(HANDLE file, const char* bytes, DWORD count) {
  // WriteFile may write only part of the request, so the pointer and count advance by what was
  // written. For example, a request of 65536 with 40000 written leaves 25536 for the next call.
  for (DWORD written = 0; count > 0; bytes += written, count -= written) {
    if (!WriteFile(file, bytes, count, &written, nullptr)) fail("WriteFile", static_cast<long>(GetLastError()));
  }
}

// ------------------------------------------------------------------ Korvane

STDMETHODIMP CountingSink::QueryInterface(REFIID iid, void** object) {
  // The same IDispatch pointer answers for all three interfaces, which lets the connection point
  // accept the sink as the events dispinterface.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_ICInOutFileDBEvents)) {
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CountingSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

STDMETHODIMP CountingSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CountingSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  // The arguments are ignored, and any other DISPID is accepted silently.
  if (member == DISPID_OnPercentComplete) ++events;
  return S_OK;
}

namespace {

// A method that answered False: the error object says why, if there is one.
[[noreturn]] void failedCall(const char* what) {
  ComPtr<IErrorInfo> info;
  BSTR description = nullptr;
  // GetErrorInfo returns S_FALSE when no error object was set; description then stays null and the
  // fallback text is printed.
  if (GetErrorInfo(0, info.put()) == S_OK && info) info->GetDescription(&description);
  const Bstr owner = Bstr::adopt(description);
  std::fprintf(stderr, "bench: %s answered false: %ls\n", what, description ? description : L"no error object");
  std::exit(1);
}

// VT_ERROR with DISP_E_PARAMNOTFOUND is the Automation form of an omitted optional argument, so
// without a key the method gets no key at all. Neither variant kind needs VariantClear.
VARIANT keyOrMissing(std::optional<long> key) {
  VARIANT value;
  VariantInit(&value);
  if (key) {
    V_VT(&value) = VT_I4;
    V_I4(&value) = *key;
  } else {
    V_VT(&value) = VT_ERROR;
    V_ERROR(&value) = DISP_E_PARAMNOTFOUND;
  }
  return value;
}

}  // namespace

KorvaneClient::KorvaneClient() {
  CLSID clsid;
  // The order is fixed: resolve the ProgID, create the in-process object, find its events
  // connection point, then Advise. Each step needs the previous one's result. sink_ is declared
  // before object_ and point_, so it outlives both, and its AddRef and Release keep no count.
  check(CLSIDFromProgID(L"Korvane.CInOutFileDB", &clsid), "CLSIDFromProgID (is Korvane.dll registered?)");
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICInOutFileDB, object_.putVoid()),
        "CoCreateInstance");
  ComPtr<IConnectionPointContainer> container;
  check(object_.query(container), "IConnectionPointContainer");
  check(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point_.put()), "FindConnectionPoint");
  check(point_->Advise(&sink_, &cookie_), "Advise");
}

// Unadvise uses the cookie that Advise returned, and its result is ignored.
KorvaneClient::~KorvaneClient() { point_->Unadvise(cookie_); }

void KorvaneClient::write(const std::wstring& connection, const std::wstring& file, long bufferSize,
                          const std::wstring& table, std::optional<long> key) {
  transfer(true, connection, file, bufferSize, table, key);
}

void KorvaneClient::read(const std::wstring& connection, const std::wstring& file, long bufferSize,
                         const std::wstring& table, long key) {
  transfer(false, connection, file, bufferSize, table, key);
}

// The count is read and reset in one step.
long KorvaneClient::takeEvents() { return std::exchange(sink_.events, 0); }

void KorvaneClient::transfer(bool writing, const std::wstring& connection, const std::wstring& file, long bufferSize,
                             const std::wstring& table, std::optional<long> key) {
  const Bstr connectionText(connection), fileName(file), tableName(table), image(L"img"), id(L"id");
  const VARIANT keyValue = keyOrMissing(key);
  // Both methods share a signature, so one member pointer chooses between them. The field names
  // img and id are fixed.
  const auto method = writing ? &ICInOutFileDB::WriteFileToDatabase : &ICInOutFileDB::ReadFileFromDatabase;
  if (!(object_.get()->*method)(connectionText.get(), fileName.get(), bufferSize, tableName.get(), image.get(),
                                id.get(), keyValue)) {
    failedCall(writing ? "WriteFileToDatabase" : "ReadFileFromDatabase");
  }
}

// --------------------------------------------------------------- plain ODBC

void freeEnvironment(SQLHANDLE environment) { SQLFreeHandle(SQL_HANDLE_ENV, environment); }

// The connection is disconnected before its handle is freed, since ODBC refuses to free a handle
// that is still connected.
void disconnect(SQLHANDLE connection) {
  SQLDisconnect(connection);
  SQLFreeHandle(SQL_HANDLE_DBC, connection);
}

void freeStatement(SQLHANDLE statement) { SQLFreeHandle(SQL_HANDLE_STMT, statement); }

namespace {

SQLRETURN require(SQLRETURN rc, const char* what) {
  // SQL_NEED_DATA (data at execution) and SQL_NO_DATA (no row, or nothing left) pass, along with
  // both success codes. The code is returned so callers can branch on these cases.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA && rc != SQL_NO_DATA) fail(what, rc);
  return rc;
}

OdbcStatement prepare(SQLHANDLE connection, std::wstring sql) {
  OdbcStatement statement;
  require(SQLAllocHandle(SQL_HANDLE_STMT, connection, statement.put()), "SQLAllocHandle (statement)");
  // sql is taken by value because SQLPrepareW wants a non-const buffer.
  require(SQLPrepareW(statement.get(), reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS), "SQLPrepare");
  return statement;
}

}  // namespace

OdbcEnvironment odbcEnvironment() {
  OdbcEnvironment environment;
  require(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment.put()), "SQLAllocHandle (environment)");
  // The ODBC version must be set before a connection is allocated on this environment.
  require(SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          "SQLSetEnvAttr");
  return environment;
}

OdbcConnection odbcConnect(SQLHANDLE environment, const std::wstring& connection) {
  OdbcConnection dbc;
  require(SQLAllocHandle(SQL_HANDLE_DBC, environment, dbc.put()), "SQLAllocHandle (connection)");
  // The connection string is copied because SQLDriverConnectW takes a non-const pointer.
  std::wstring text = connection;
  require(SQLDriverConnectW(dbc.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                            nullptr, SQL_DRIVER_NOPROMPT),
          "SQLDriverConnect");
  return dbc;
}

void odbcInsertFile(SQLHANDLE connection, const std::wstring& table, HANDLE source, std::int64_t size,
                    std::vector<char>& buffer) {
  const OdbcStatement statement = prepare(connection, L"INSERT INTO " + table + L" (img) VALUES (?)");
  // The total length is declared up front, and the value pointer 1 is only a token that
  // SQLParamData hands back.
  SQLLEN length = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
  require(SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                           reinterpret_cast<SQLPOINTER>(1), 0, &length),
          "SQLBindParameter");
  // SQLExecute answers SQL_NEED_DATA. The first SQLParamData selects the parameter, SQLPutData
  // sends the file from its current position in pieces, and the closing SQLParamData completes the
  // INSERT.
  require(SQLExecute(statement.get()), "SQLExecute");
  SQLPOINTER token = nullptr;
  require(SQLParamData(statement.get(), &token), "SQLParamData");
  while (const DWORD read = readSome(source, buffer)) {
    require(SQLPutData(statement.get(), buffer.data(), read), "SQLPutData");
  }
  require(SQLParamData(statement.get(), &token), "SQLParamData (end)");
}

void odbcSelectIntoFile(SQLHANDLE connection, const std::wstring& table, long key, HANDLE target,
                        std::vector<char>& buffer) {
  const OdbcStatement statement = prepare(connection, L"SELECT img FROM " + table + L" WHERE id = ?");
  SQLINTEGER id = key;
  require(SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
          "SQLBindParameter");
  require(SQLExecute(statement.get()), "SQLExecute");
  // A missing row yields SQL_NO_DATA, which require lets through, so it is failed here with code
  // 0.
  if (require(SQLFetch(statement.get()), "SQLFetch") == SQL_NO_DATA) fail("SQLFetch: no row");
  const auto size = static_cast<SQLLEN>(buffer.size());
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        require(SQLGetData(statement.get(), 1, SQL_C_BINARY, buffer.data(), size, &indicator), "SQLGetData");
    // A NULL field writes nothing, and SQL_NO_DATA means the whole field has been read.
    if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA) break;
    // Each call returns the remaining length, or SQL_NO_TOTAL, along with SQL_SUCCESS_WITH_INFO
    // while more data is left. Take a 150 KiB field with a 64 KiB buffer: the calls write 64, 64
    // and then 22 KiB, and the last returns SQL_SUCCESS.
    const SQLLEN count = indicator == SQL_NO_TOTAL || indicator > size ? size : indicator;
    writeAll(target, buffer.data(), static_cast<DWORD>(count));
    if (rc == SQL_SUCCESS) break;
  }
}

// ------------------------------------------------- PostgreSQL large objects

namespace {

// Runs `sql` with bigint parameters and, after them, up to one binary one;
// answers the first column of its row as a number (0 without a row).
SQLBIGINT bigintQuery(SQLHANDLE connection, const std::wstring& sql, std::vector<SQLBIGINT> numbers,
                      const char* bytes = nullptr, SQLLEN byteCount = 0) {
  const OdbcStatement statement = prepare(connection, sql);
  SQLUSMALLINT number = 1;
  // Parameters are numbered from 1 in vector order. numbers is a local copy, so the bound
  // addresses stay valid through SQLExecute.
  for (SQLBIGINT& value : numbers) {
    require(SQLBindParameter(statement.get(), number++, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value, 0,
                             nullptr),
            "SQLBindParameter");
  }
  SQLLEN length = byteCount;
  if (bytes) {
    // The binary parameter comes last. Its declared size is at least 1, while length passes the
    // real byte count, which may be 0.
    require(SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                             byteCount > 0 ? byteCount : 1, 0, const_cast<char*>(bytes), byteCount, &length),
            "SQLBindParameter");
  }
  require(SQLExecute(statement.get()), "SQLExecute");
  SQLBIGINT result = 0;
  SQLLEN indicator = 0;
  // Only SQL_SUCCESS reads the column. Without a row the answer stays 0.
  if (SQLFetch(statement.get()) == SQL_SUCCESS) {
    require(SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &result, 0, &indicator), "SQLGetData");
  }
  return result;
}

void setAutocommit(SQLHANDLE connection, bool on) {
  require(SQLSetConnectAttrW(connection, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
          "SQLSetConnectAttr");
}

// Autocommit is off here, so this ends the transaction that the earlier statements opened
// implicitly.
void commit(SQLHANDLE connection) { require(SQLEndTran(SQL_HANDLE_DBC, connection, SQL_COMMIT), "SQLEndTran"); }

}  // namespace

void odbcInsertLargeObject(SQLHANDLE connection, const std::wstring& table, HANDLE source,
                           std::vector<char>& buffer) {
  // Autocommit is turned off so the object and the row referring to it commit together. The
  // setting stays off after the function returns.
  setAutocommit(connection, false);
  const SQLBIGINT object = bigintQuery(connection, L"SELECT lo_create(0)", {});
  SQLBIGINT offset = 0;
  while (const DWORD read = readSome(source, buffer)) {
    // Each piece lands at the running offset. With 64 KiB pieces the offsets are 0, 65536, 131072
    // and so on.
    bigintQuery(connection, L"SELECT lo_put(CAST(? AS oid), ?, ?)", {object, offset}, buffer.data(), read);
    offset += read;
  }
  bigintQuery(connection, L"INSERT INTO " + table + L" (img) VALUES (CAST(? AS oid))", {object});
  commit(connection);
}

void odbcSelectLargeObjectIntoFile(SQLHANDLE connection, const std::wstring& table, long key, HANDLE target,
                                   std::vector<char>& buffer) {
  setAutocommit(connection, false);
  // This is the oid stored in the row, or 0 when no row has that id.
  SQLBIGINT object = bigintQuery(connection, L"SELECT img FROM " + table + L" WHERE id = ?", {key});
  const OdbcStatement statement = prepare(connection, L"SELECT lo_get(CAST(? AS oid), ?, CAST(? AS integer))");
  const auto size = static_cast<SQLLEN>(buffer.size());
  SQLBIGINT offset = 0, length = size;
  // The parameters are bound once, by address, so advancing offset changes what each later
  // execution asks for.
  SQLBIGINT* parameters[] = {&object, &offset, &length};
  for (SQLUSMALLINT number = 1; number <= 3; ++number) {
    require(SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                             parameters[number - 1], 0, nullptr),
            "SQLBindParameter");
  }
  for (;; offset += size) {
    // The previous execution's cursor is closed before the statement runs again.
    SQLFreeStmt(statement.get(), SQL_CLOSE);
    require(SQLExecute(statement.get()), "SQLExecute");
    require(SQLFetch(statement.get()), "SQLFetch");
    SQLLEN indicator = 0;
    require(SQLGetData(statement.get(), 1, SQL_C_BINARY, buffer.data(), size, &indicator), "SQLGetData");
    const SQLLEN count = indicator == SQL_NULL_DATA ? 0 : indicator;
    if (count) writeAll(target, buffer.data(), static_cast<DWORD>(count));
    // A piece shorter than the buffer is the last one. A 131072-byte object with a 65536-byte
    // buffer reads 65536, 65536 and then 0, and stops there.
    if (count < size) break;
  }
  // The commit ends the read transaction.
  commit(connection);
}

}  // namespace bench
