#include "StandInClient.h"

#include "StandInControl.h"
#include "TestSupport.h"
#include "support/Bstr.h"

#include <doctest/doctest.h>

#include <cstring>
#include <sstream>

namespace korvane::test {

AdoStandIn::AdoStandIn() : module_(LoadLibraryW(windowsPath(KORVANE_ADO_STANDIN_PATH).c_str())) {
  REQUIRE_MESSAGE(module_, "AdoStandIn.dll cannot be loaded");
  // COM may already have loaded this DLL in the process, and LoadLibraryW then answers the same
  // module, so earlier tests' databases and log would still be there; resetting gives each
  // AdoStandIn an empty state.
  reset();
}

AdoStandIn::~AdoStandIn() = default;

template <class Function>
Function* AdoStandIn::function(const char* name) const {
  // The cast goes through void* to the type taken by decltype from StandInControl.h's declaration,
  // so each helper's call is checked against the export's signature; FAIL ends the test rather
  // than returning null.
  auto* found = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  if (!found) FAIL("AdoStandIn.dll does not export " << name);
  return found;
}

void AdoStandIn::reset() { function<decltype(StandIn_Reset)>("StandIn_Reset")(); }

void AdoStandIn::createTable(const std::wstring& database, const std::wstring& table, const std::wstring& columns) {
  REQUIRE(function<decltype(StandIn_CreateTable)>("StandIn_CreateTable")(database.c_str(), table.c_str(),
                                                                        columns.c_str()) == S_OK);
}

void AdoStandIn::insert(const std::wstring& database, const std::wstring& table,
                        const std::vector<VARIANT>& values) {
  REQUIRE(function<decltype(StandIn_InsertRow)>("StandIn_InsertRow")(database.c_str(), table.c_str(), values.data(),
                                                                    static_cast<long>(values.size())) == S_OK);
}

long AdoStandIn::rows(const std::wstring& database, const std::wstring& table) const {
  return function<decltype(StandIn_RowCount)>("StandIn_RowCount")(database.c_str(), table.c_str());
}

Variant AdoStandIn::cell(const std::wstring& database, const std::wstring& table, long row,
                         const std::wstring& column) const {
  Variant value;
  REQUIRE(function<decltype(StandIn_GetCell)>("StandIn_GetCell")(database.c_str(), table.c_str(), row,
                                                                column.c_str(), value.put()) == S_OK);
  return value;
}

std::vector<std::wstring> AdoStandIn::calls() const {
  const Bstr log = Bstr::adopt(function<decltype(StandIn_CallLog)>("StandIn_CallLog")());
  std::wistringstream lines{std::wstring(log.view())};
  std::vector<std::wstring> result;
  for (std::wstring line; std::getline(lines, line);) result.push_back(line);
  return result;
}

long AdoStandIn::liveObjects() const { return function<decltype(StandIn_LiveObjects)>("StandIn_LiveObjects")(); }

void AdoStandIn::failCall(const std::wstring& call, long occurrence, HRESULT code, const std::wstring& description) {
  function<decltype(StandIn_FailCall)>("StandIn_FailCall")(call.c_str(), occurrence, code, description.c_str());
}

void AdoStandIn::misbehave(const std::wstring& call, long occurrence, long misbehaviour) {
  function<decltype(StandIn_Misbehave)>("StandIn_Misbehave")(call.c_str(), occurrence, misbehaviour);
}

void AdoStandIn::setChunkEnd(VARTYPE answer) { function<decltype(StandIn_SetChunkEnd)>("StandIn_SetChunkEnd")(answer); }

void AdoStandIn::setConnectionStringReadBack(const std::optional<std::wstring>& text) {
  function<decltype(StandIn_SetConnectionStringReadBack)>("StandIn_SetConnectionStringReadBack")(
      text ? text->c_str() : nullptr);
}

void AdoStandIn::setReportedSize(const std::wstring& column, LONGLONG size) {
  function<decltype(StandIn_SetReportedSize)>("StandIn_SetReportedSize")(column.c_str(), size);
}

Variant bytesValue(const std::vector<std::byte>& bytes) {
  Variant v;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  REQUIRE(array != nullptr);
  // An empty vector still gets an array of zero elements, and memcpy is skipped; two bytes give a
  // vector of two with bounds 0 to 1.
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  V_VT(v.get()) = VT_ARRAY | VT_UI1;
  V_ARRAY(v.get()) = array;
  return v;
}

std::optional<std::vector<std::byte>> bytesOf(const VARIANT& value) {
  // Null maps to nullopt; any type but a byte array fails the test.
  if (V_VT(&value) == VT_NULL) return std::nullopt;
  REQUIRE(V_VT(&value) == (VT_ARRAY | VT_UI1));
  const SAFEARRAY* array = V_ARRAY(&value);
  const auto* data = static_cast<const std::byte*>(array->pvData);
  // The length comes from the first dimension's element count, so a three-element array gives
  // three bytes.
  return std::vector<std::byte>(data, data + array->rgsabound[0].cElements);
}

}  // namespace korvane::test
