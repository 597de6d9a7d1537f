// A test's handle on the stand-in ADO provider: loads AdoStandIn.dll, the
// same file that the registration hands to COM for ADO's Connection and
// Recordset, so that the test and the objects Korvane creates share one
// state (StandInControl.h). Each object starts from an empty state.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "support/Handle.h"
#include "support/Variant.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

class AdoStandIn {
 public:
  AdoStandIn();
  AdoStandIn(const AdoStandIn&) = delete;
  AdoStandIn& operator=(const AdoStandIn&) = delete;
  ~AdoStandIn();

  void reset();

  // `columns` as StandIn_CreateTable takes them: "id INTEGER, img BINARY".
  void createTable(const std::wstring& database, const std::wstring& table, const std::wstring& columns);
  // Adds a row of copies of `values`, in column order.
  void insert(const std::wstring& database, const std::wstring& table, const std::vector<VARIANT>& values);
  long rows(const std::wstring& database, const std::wstring& table) const;
  Variant cell(const std::wstring& database, const std::wstring& table, long row, const std::wstring& column) const;

  // The calls since the last reset, one per line (see StandInControl.h).
  std::vector<std::wstring> calls() const;
  long liveObjects() const;

  void failCall(const std::wstring& call, long occurrence, HRESULT code, const std::wstring& description);
  // `misbehaviour` is a StandInMisbehaviour (StandInControl.h).
  void misbehave(const std::wstring& call, long occurrence, long misbehaviour);
  void setChunkEnd(VARTYPE answer);
  void setConnectionStringReadBack(const std::optional<std::wstring>& text);
  void setReportedSize(const std::wstring& column, LONGLONG size);

 private:
  template <class Function>
  Function* function(const char* name) const;

  LoadedModule module_;
};

// A binary value for insert.
Variant bytesValue(const std::vector<std::byte>& bytes);

// The bytes of a binary value; nullopt for Null.
std::optional<std::vector<std::byte>> bytesOf(const VARIANT& value);

}  // namespace korvane::test
