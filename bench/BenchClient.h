// What the benchmark programs share: how they fail, their stopwatch,
// Korvane.CInOutFileDB called the way clients call it (created by ProgID,
// early-bound, with an event sink connected), and the plain ODBC program's
// two loops that Korvane is measured against.
//
// The plain ODBC program is the loop a client could write by hand, with the
// wide ODBC functions only: one INSERT whose binary parameter is sent at
// execution with its length declared (SQL_LEN_DATA_AT_EXEC) and fed by
// SQLPutData, in autocommit (the INSERT is its own transaction); and one
// SELECT of the row by its key whose field is read with SQLGetData into
// WriteFile. Both go in pieces of the buffer size.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Korvane_TLB.h"
#include "support/ComPtr.h"
#include "support/Handle.h"
#include "support/Unique.h"

namespace bench {

// Ends the program with exit code 2, saying what failed.
[[noreturn]] void fail(const std::string& what, long code = 0);
void check(HRESULT result, const char* what);

class Stopwatch {
 public:
  Stopwatch();
  double seconds() const;

 private:
  LARGE_INTEGER frequency_, start_;
};

// A file to read from (it must exist) or to write (created, or emptied).
korvane::UniqueHandle openFile(const std::wstring& name, bool writing);
std::int64_t fileSize(HANDLE file);
// Reads up to `buffer.size()` bytes: the count read, 0 at the end.
DWORD readSome(HANDLE file, std::vector<char>& buffer);
void writeAll(HANDLE file, const char* bytes, DWORD count);

// ------------------------------------------------------------------ Korvane

// Counts OnPercentComplete events; lives as long as its client.
class CountingSink final : public IDispatch {
 public:
  long events = 0;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
};

// One Korvane.CInOutFileDB with a CountingSink connected. Its transfers move
// the field "img" of a table whose key field is "id"; a call that answers
// False ends the program with exit code 1 and the error object's text.
class KorvaneClient {
 public:
  KorvaneClient();
  ~KorvaneClient();
  KorvaneClient(const KorvaneClient&) = delete;
  KorvaneClient& operator=(const KorvaneClient&) = delete;

  // Without a key, into a new row.
  void write(const std::wstring& connection, const std::wstring& file, long bufferSize, const std::wstring& table,
             std::optional<long> key);
  void read(const std::wstring& connection, const std::wstring& file, long bufferSize, const std::wstring& table,
            long key);
  // The events received since the client was made, or since the last call of
  // takeEvents.
  long takeEvents();

 private:
  void transfer(bool writing, const std::wstring& connection, const std::wstring& file, long bufferSize,
                const std::wstring& table, std::optional<long> key);

  CountingSink sink_;
  korvane::ComPtr<ICInOutFileDB> object_;
  korvane::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// --------------------------------------------------------------- plain ODBC

void freeEnvironment(SQLHANDLE environment);
void disconnect(SQLHANDLE connection);
void freeStatement(SQLHANDLE statement);
using OdbcEnvironment = korvane::Unique<SQLHANDLE, &freeEnvironment>;
using OdbcConnection = korvane::Unique<SQLHANDLE, &disconnect>;
using OdbcStatement = korvane::Unique<SQLHANDLE, &freeStatement>;

// An environment for ODBC 3.
OdbcEnvironment odbcEnvironment();
// A connection made with SQLDriverConnectW, without prompting.
OdbcConnection odbcConnect(SQLHANDLE environment, const std::wstring& connection);
// Stores the rest of `source`, `size` bytes, in a new row of `table`.
void odbcInsertFile(SQLHANDLE connection, const std::wstring& table, HANDLE source, std::int64_t size,
                    std::vector<char>& buffer);
// Writes the field of the row of `table` whose id is `key` into `target`.
void odbcSelectIntoFile(SQLHANDLE connection, const std::wstring& table, long key, HANDLE target,
                        std::vector<char>& buffer);


// The same on PostgreSQL's large objects (an oid column img): lo_create, one
// lo_put per piece and the INSERT of the object's number, in one
// transaction; one lo_get per piece.
void odbcInsertLargeObject(SQLHANDLE connection, const std::wstring& table, HANDLE source,
                           std::vector<char>& buffer);
void odbcSelectLargeObjectIntoFile(SQLHANDLE connection, const std::wstring& table, long key, HANDLE target,
                                   std::vector<char>& buffer);

}  // namespace bench
