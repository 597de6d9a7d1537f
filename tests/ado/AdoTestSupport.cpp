#include "AdoTestSupport.h"

#include "transfer/Transfers.h"

namespace korvane::test {

AdoFixture::AdoFixture(const wchar_t* name) : folder(scratchFolder(name)) {
  // This runs in the body, after apartment and standIn have been built in their declaration order.
  standIn.createTable(adoDatabase, L"Files", L"id INTEGER, img BINARY, name TEXT");
}

void AdoFixture::insert(const AdoRow& row) {
  // The values follow the column order given to createTable: id, img, name. An absent optional
  // becomes Null, so AdoRow{} inserts three Nulls.
  standIn.insert(adoDatabase, L"Files",
                 {row.id ? Variant::integer(*row.id) : Variant::null(), row.img ? bytesValue(*row.img) : Variant::null(),
                  row.name ? Variant::text(*row.name) : Variant::null()});
}

std::vector<AdoRow> AdoFixture::table() const {
  std::vector<AdoRow> rows;
  for (long row = 0; row < standIn.rows(adoDatabase, L"Files"); ++row) {
    const Variant id = standIn.cell(adoDatabase, L"Files", row, L"id");
    const Variant name = standIn.cell(adoDatabase, L"Files", row, L"name");
    // Only a VT_I4 id and a VT_BSTR name are read back; any other type, Null included, gives
    // nullopt, which is how a new row compares equal to AdoRow{} with img set.
    rows.push_back({id.type() == VT_I4 ? std::optional<int>(V_I4(id.get())) : std::nullopt,
                    bytesOf(*standIn.cell(adoDatabase, L"Files", row, L"img").get()),
                    name.type() == VT_BSTR ? std::optional<std::wstring>(V_BSTR(name.get())) : std::nullopt});
  }
  return rows;
}

bool AdoFixture::write(const std::wstring& file, long bufferSize, const VARIANT& id, ProgressEvents* events,
                       const std::wstring& connection) {
  // Only write takes a connection string, so a test can steer it between ADO and ODBC; read always
  // uses adoConnection.
  return writeFileToDatabase(connection, folder + file, bufferSize, L"Files", L"img", L"id", id, events);
}

bool AdoFixture::read(const std::wstring& file, long bufferSize, const VARIANT& id, ProgressEvents* events,
                      const std::wstring& imageField, const std::wstring& idField) {
  return readFileFromDatabase(adoConnection, folder + file, bufferSize, L"Files", imageField, idField, id, events);
}

Calls operator+(Calls first, const Calls& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Tests pick entries 2, 5 and 8 of this list by index: the string put, the string given to Open,
// and Recordset.Open with its source and options.
Calls adoOpening(const std::wstring& source, long options, const std::wstring& connection) {
  return {L"Connection.CreateInstance(null, IUnknown)",
          L"Connection.QueryInterface({00000550-0000-0010-8000-00AA006D2EA4})",
          L"Connection.put_ConnectionString(\"" + connection + L"\")",
          L"Connection.put_CursorLocation(2)",
          L"Connection.get_ConnectionString",
          L"Connection.Open(\"" + connection + L"\", \"\", \"\", 0)",
          L"Recordset.CreateInstance(null, IUnknown)",
          L"Recordset.QueryInterface({00000555-0000-0010-8000-00AA006D2EA4})",
          L"Recordset.Open(VT_BSTR \"" + source + L"\", VT_DISPATCH Connection, 1, 3, " + std::to_wstring(options) +
              L")"};
}

Calls adoFieldCall(const std::wstring& field, const std::wstring& call) {
  return {L"Recordset.get_Fields", L"Fields.get_Item(VT_BSTR \"" + field + L"\")", L"Fields.Release",
          L"Field." + call, L"Field.Release"};
}

Calls adoClosing() {
  return {L"Recordset.Close", L"Connection.Close", L"Recordset.Release", L"Connection.Release"};
}

}  // namespace korvane::test
