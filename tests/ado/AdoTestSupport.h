// The ADO backend's tests on the stand-in ADO provider (tests/adostandin):
// its table Files (id INTEGER, img BINARY, name TEXT) in the database that
// the connection string names, a scratch folder, the two transfers called
// the way the COM class calls them, and the ADO calls a test expects, as the
// stand-in logs them.
#pragma once
#include "ServerModule.h"
#include "StandInClient.h"
#include "TransferFixture.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<std::byte>;
using Calls = std::vector<std::wstring>;

inline const std::wstring adoDatabase = L"C:\\data\\files.mdb";
inline const std::wstring adoConnection = L"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + adoDatabase;

struct AdoRow {
  std::optional<int> id;
  std::optional<Bytes> img;
  std::optional<std::wstring> name;
  bool operator==(const AdoRow&) const = default;
};

struct AdoFixture {
  explicit AdoFixture(const wchar_t* name);

  void insert(const AdoRow& row);
  std::vector<AdoRow> table() const;

  bool write(const std::wstring& file, long bufferSize, const VARIANT& id, ProgressEvents* events,
             const std::wstring& connection = adoConnection);
  bool read(const std::wstring& file, long bufferSize, const VARIANT& id, ProgressEvents* events,
            const std::wstring& imageField = L"img", const std::wstring& idField = L"id");

  ComApartment apartment;  // ADO's objects are COM objects
  AdoStandIn standIn;
  std::wstring folder;
};

Calls operator+(Calls first, const Calls& second);

// Connection and Recordset made and opened on `source` with `options`.
Calls adoOpening(const std::wstring& source, long options, const std::wstring& connection = adoConnection);
// One use of a field: Fields, Item with the field's name, then `call` on it.
Calls adoFieldCall(const std::wstring& field, const std::wstring& call);
// Both Closes, then the release of the recordset and of the connection.
Calls adoClosing();

}  // namespace korvane::test
