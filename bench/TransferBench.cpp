// The program behind scripts/bench: one transfer per process, timed inside
// the process, moved either by Korvane.CInOutFileDB through COM with an
// event sink connected (the way clients call it) or by a plain ODBC program
// with the same piece size and no COM.
//
//   TransferBench korvane-write <connection> <table> <buffer size> <file> [<key>]
//   TransferBench korvane-read  <connection> <table> <buffer size> <file> <key>
//   TransferBench plain-write   <connection> <table> <buffer size> <file>
//   TransferBench plain-read    <connection> <table> <buffer size> <file> <key>
//   TransferBench plain-lo-write <connection> <table> <buffer size> <file>
//   TransferBench plain-lo-read  <connection> <table> <buffer size> <file> <key>
//
// The table has an integer key column "id" and a binary column "img". A
// write without a key adds a row; with a key it writes the row of that key.
// Prints one line: the seconds the transfer took, the events received (0 for
// the plain program) and the process's peak working set in MiB.
//
// The plain program is the loop a client could write by hand: one INSERT
// whose binary parameter is sent at execution with its length declared
// (SQL_LEN_DATA_AT_EXEC) and fed by SQLPutData, and SQLGetData into
// WriteFile, each in pieces of the buffer size. Its time includes its
// connection, as Korvane's call includes Korvane's. On PostgreSQL's large
// objects (an oid column img), the plain loop is lo_create, one lo_put per
// piece and the INSERT of the object's number, in one transaction, and one
// lo_get per piece.
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <psapi.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "Korvane_TLB.h"

namespace {

[[noreturn]] void fail(const char* what, long code = 0) {
  std::fprintf(stderr, "TransferBench: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(code));
  std::exit(2);
}

void check(HRESULT result, const char* what) {
  if (FAILED(result)) fail(what, result);
}

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_, start_;
};

// ---------------------------------------------------------------- Korvane

// Counts OnPercentComplete events; lives on main's stack.
class CountingSink final : public IDispatch {
 public:
  long events = 0;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, DIID_ICInOutFileDBEvents)) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member == DISPID_OnPercentComplete) ++events;
    return S_OK;
  }
};

// A method that answered false: the error object says why, if there is one.
[[noreturn]] void failedCall(const char* what) {
  IErrorInfo* info = nullptr;
  BSTR description = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetDescription(&description);
    info->Release();
  }
  std::fprintf(stderr, "TransferBench: %s answered false: %ls\n", what, description ? description : L"no error object");
  SysFreeString(description);
  std::exit(1);
}

struct Bstr {
  BSTR text;
  explicit Bstr(const wchar_t* value) : text(SysAllocString(value)) {}
  ~Bstr() { SysFreeString(text); }
};

VARIANT keyOrMissing(const wchar_t* key) {
  VARIANT value;
  VariantInit(&value);
  if (key) {
    V_VT(&value) = VT_I4;
    V_I4(&value) = std::wcstol(key, nullptr, 10);
  } else {
    V_VT(&value) = VT_ERROR;
    V_ERROR(&value) = DISP_E_PARAMNOTFOUND;
  }
  return value;
}

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using Ref = std::unique_ptr<Interface, Releaser>;

template <class Interface>
Ref<Interface> queryInterface(IUnknown& object, REFIID iid, const char* what) {
  void* result = nullptr;
  check(object.QueryInterface(iid, &result), what);
  return Ref<Interface>(static_cast<Interface*>(result));
}

// Times one call of Korvane.CInOutFileDB made the way a client makes it:
// created by ProgID, early-bound, with an event sink connected.
double korvaneTransfer(bool writing, const wchar_t* connection, const wchar_t* table, long bufferSize,
                       const wchar_t* file, const wchar_t* key, long& events) {
  CLSID clsid;
  check(CLSIDFromProgID(L"Korvane.CInOutFileDB", &clsid), "CLSIDFromProgID (is Korvane.dll registered?)");
  IUnknown* created = nullptr;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&created)),
        "CoCreateInstance");
  const Ref<IUnknown> object(created);
  const auto transfer = queryInterface<ICInOutFileDB>(*object, IID_ICInOutFileDB, "ICInOutFileDB");
  const auto container =
      queryInterface<IConnectionPointContainer>(*object, IID_IConnectionPointContainer, "IConnectionPointContainer");
  IConnectionPoint* found = nullptr;
  check(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, &found), "FindConnectionPoint");
  const Ref<IConnectionPoint> point(found);
  CountingSink sink;
  DWORD cookie = 0;
  check(point->Advise(&sink, &cookie), "Advise");

  const Bstr connectionText(connection), fileName(file), tableName(table), image(L"img"), id(L"id");
  const VARIANT keyValue = keyOrMissing(key);
  const Stopwatch watch;
  const VARIANT_BOOL done =
      writing ? transfer->WriteFileToDatabase(connectionText.text, fileName.text, bufferSize, tableName.text,
                                              image.text, id.text, keyValue)
              : transfer->ReadFileFromDatabase(connectionText.text, fileName.text, bufferSize, tableName.text,
                                               image.text, id.text, keyValue);
  const double seconds = watch.seconds();
  if (!done) failedCall(writing ? "WriteFileToDatabase" : "ReadFileFromDatabase");
  point->Unadvise(cookie);
  events = sink.events;
  return seconds;
}

// ------------------------------------------------------------ plain ODBC

class Odbc {
 public:
  explicit Odbc(const wchar_t* connection) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::wstring text = connection;
    require(SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                              nullptr, SQL_DRIVER_NOPROMPT),
            "SQLDriverConnect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  ~Odbc() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  SQLHSTMT statement() const { return stmt_; }
  void autocommit(bool on) const {
    require(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
            "SQLSetConnectAttr");
  }
  void commit() const { require(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), "SQLEndTran"); }

  static SQLRETURN require(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA && rc != SQL_NO_DATA) fail(what, rc);
    return rc;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

HANDLE openFile(const wchar_t* name, bool writing) {
  const HANDLE file = writing ? CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)
                              : CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFile", static_cast<long>(GetLastError()));
  return file;
}

double plainWrite(const wchar_t* connection, const wchar_t* table, long bufferSize, const wchar_t* file) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  const HANDLE source = openFile(file, false);
  LARGE_INTEGER size{};
  GetFileSizeEx(source, &size);
  {
    const Odbc odbc(connection);
    const SQLHSTMT statement = odbc.statement();
    std::wstring sql = std::wstring(L"INSERT INTO ") + table + L" (img) VALUES (?)";
    Odbc::require(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS), "SQLPrepare");
    SQLLEN length = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size.QuadPart));
    Odbc::require(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                                   reinterpret_cast<SQLPOINTER>(1), 0, &length),
                  "SQLBindParameter");
    Odbc::require(SQLExecute(statement), "SQLExecute");
    SQLPOINTER token = nullptr;
    Odbc::require(SQLParamData(statement, &token), "SQLParamData");
    DWORD read = 0;
    while (ReadFile(source, buffer.data(), static_cast<DWORD>(bufferSize), &read, nullptr) && read > 0) {
      Odbc::require(SQLPutData(statement, buffer.data(), read), "SQLPutData");
    }
    Odbc::require(SQLParamData(statement, &token), "SQLParamData (end)");
  }
  CloseHandle(source);
  return watch.seconds();
}

double plainRead(const wchar_t* connection, const wchar_t* table, long bufferSize, const wchar_t* file,
                 const wchar_t* key) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  const HANDLE target = openFile(file, true);
  {
    const Odbc odbc(connection);
    const SQLHSTMT statement = odbc.statement();
    std::wstring sql = std::wstring(L"SELECT img FROM ") + table + L" WHERE id = ?";
    Odbc::require(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS), "SQLPrepare");
    SQLINTEGER id = std::wcstol(key, nullptr, 10);
    Odbc::require(SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  "SQLBindParameter");
    Odbc::require(SQLExecute(statement), "SQLExecute");
    if (Odbc::require(SQLFetch(statement), "SQLFetch") == SQL_NO_DATA) fail("SQLFetch: no row");
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = Odbc::require(
          SQLGetData(statement, 1, SQL_C_BINARY, buffer.data(), bufferSize, &indicator), "SQLGetData");
      if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA) break;
      const DWORD count = indicator == SQL_NO_TOTAL || indicator > bufferSize ? static_cast<DWORD>(bufferSize)
                                                                               : static_cast<DWORD>(indicator);
      DWORD written = 0;
      if (!WriteFile(target, buffer.data(), count, &written, nullptr)) fail("WriteFile", static_cast<long>(GetLastError()));
      if (rc == SQL_SUCCESS) break;
    }
  }
  CloseHandle(target);
  return watch.seconds();
}

// Runs `sql` on the statement with up to three bigint parameters and a
// binary one after them; answers the first column of its row as a number,
// when it has one.
SQLBIGINT bigintQuery(SQLHSTMT statement, const wchar_t* sql, std::vector<SQLBIGINT> numbers,
                      const char* bytes = nullptr, SQLLEN byteCount = 0) {
  SQLFreeStmt(statement, SQL_CLOSE);
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  std::wstring text = sql;
  Odbc::require(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), "SQLPrepare");
  SQLUSMALLINT number = 1;
  for (SQLBIGINT& value : numbers) {
    Odbc::require(SQLBindParameter(statement, number++, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value, 0,
                                   nullptr),
                  "SQLBindParameter");
  }
  SQLLEN length = byteCount;
  if (bytes) {
    Odbc::require(SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                   byteCount > 0 ? byteCount : 1, 0, const_cast<char*>(bytes), byteCount, &length),
                  "SQLBindParameter");
  }
  Odbc::require(SQLExecute(statement), "SQLExecute");
  SQLBIGINT result = 0;
  SQLLEN indicator = 0;
  if (SQLFetch(statement) == SQL_SUCCESS) SQLGetData(statement, 1, SQL_C_SBIGINT, &result, 0, &indicator);
  return result;
}

double plainLargeObjectWrite(const wchar_t* connection, const wchar_t* table, long bufferSize, const wchar_t* file) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  const HANDLE source = openFile(file, false);
  {
    const Odbc odbc(connection);
    odbc.autocommit(false);
    const SQLHSTMT statement = odbc.statement();
    const SQLBIGINT object = bigintQuery(statement, L"SELECT lo_create(0)", {});
    SQLBIGINT offset = 0;
    DWORD read = 0;
    while (ReadFile(source, buffer.data(), static_cast<DWORD>(bufferSize), &read, nullptr) && read > 0) {
      bigintQuery(statement, L"SELECT lo_put(CAST(? AS oid), ?, ?)", {object, offset}, buffer.data(), read);
      offset += read;
    }
    bigintQuery(statement, (std::wstring(L"INSERT INTO ") + table + L" (img) VALUES (CAST(? AS oid))").c_str(),
                {object});
    odbc.commit();
  }
  CloseHandle(source);
  return watch.seconds();
}

double plainLargeObjectRead(const wchar_t* connection, const wchar_t* table, long bufferSize, const wchar_t* file,
                            const wchar_t* key) {
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  const Stopwatch watch;
  const HANDLE target = openFile(file, true);
  {
    const Odbc odbc(connection);
    odbc.autocommit(false);
    const SQLHSTMT statement = odbc.statement();
    SQLBIGINT object = bigintQuery(
        statement, (std::wstring(L"SELECT img FROM ") + table + L" WHERE id = ?").c_str(), {std::wcstol(key, nullptr, 10)});
    SQLFreeStmt(statement, SQL_CLOSE);
    SQLFreeStmt(statement, SQL_RESET_PARAMS);
    std::wstring get = L"SELECT lo_get(CAST(? AS oid), ?, CAST(? AS integer))";
    Odbc::require(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(get.data()), SQL_NTS), "SQLPrepare");
    SQLBIGINT offset = 0, length = bufferSize;
    SQLBIGINT* parameters[] = {&object, &offset, &length};
    for (SQLUSMALLINT number = 1; number <= 3; ++number) {
      Odbc::require(SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                     parameters[number - 1], 0, nullptr),
                    "SQLBindParameter");
    }
    for (;; offset += bufferSize) {
      SQLFreeStmt(statement, SQL_CLOSE);
      Odbc::require(SQLExecute(statement), "SQLExecute");
      Odbc::require(SQLFetch(statement), "SQLFetch");
      SQLLEN indicator = 0;
      Odbc::require(SQLGetData(statement, 1, SQL_C_BINARY, buffer.data(), bufferSize, &indicator), "SQLGetData");
      const DWORD count = indicator == SQL_NULL_DATA ? 0 : static_cast<DWORD>(indicator);
      DWORD written = 0;
      if (count && !WriteFile(target, buffer.data(), count, &written, nullptr)) {
        fail("WriteFile", static_cast<long>(GetLastError()));
      }
      if (count < static_cast<DWORD>(bufferSize)) break;
    }
    odbc.commit();
  }
  CloseHandle(target);
  return watch.seconds();
}

double peakWorkingSetMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

int usage() {
  std::fprintf(stderr,
               "usage: TransferBench korvane-write|plain-write <connection> <table> <buffer size> <file> [<key>]\n"
               "       TransferBench korvane-read|plain-read <connection> <table> <buffer size> <file> <key>\n"
               "       TransferBench plain-lo-write <connection> <table> <buffer size> <file>\n"
               "       TransferBench plain-lo-read <connection> <table> <buffer size> <file> <key>\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6 || argc > 7) return usage();
  const std::wstring mode = argv[1];
  const wchar_t *connection = argv[2], *table = argv[3], *file = argv[5];
  const long bufferSize = std::wcstol(argv[4], nullptr, 10);
  const wchar_t* key = argc > 6 ? argv[6] : nullptr;
  long events = 0;
  double seconds = 0;
  if (mode == L"korvane-write" || (mode == L"korvane-read" && key)) {
    check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
    seconds = korvaneTransfer(mode == L"korvane-write", connection, table, bufferSize, file, key, events);
    CoUninitialize();
  } else if (mode == L"plain-write" && !key) {
    seconds = plainWrite(connection, table, bufferSize, file);
  } else if (mode == L"plain-read" && key) {
    seconds = plainRead(connection, table, bufferSize, file, key);
  } else if (mode == L"plain-lo-write" && !key) {
    seconds = plainLargeObjectWrite(connection, table, bufferSize, file);
  } else if (mode == L"plain-lo-read" && key) {
    seconds = plainLargeObjectRead(connection, table, bufferSize, file, key);
  } else {
    return usage();
  }
  std::printf("%.4f %ld %.1f\n", seconds, events, peakWorkingSetMiB());
  return 0;
}
