// One table of transfers run against every backend, ODBC on SQLite and on
// MariaDB, ADO on the stand-in provider and the embedded SQLite engine, from
// the same rows: the result, the events, the file and the rows afterwards
// must be the same.
#include <windows.h>
#include <doctest/doctest.h>

#include "AdoTestSupport.h"
#include "transfer/Transfers.h"

#include <variant>

using namespace korvane::test;
using Events = std::vector<long>;

namespace {

// Every case rewrites target.bin with this content first, so a read that fails or is cancelled
// shows the same old bytes on every backend.
const Bytes oldContent = pattern(300, 99);

struct Case {
  const char* what;
  bool write;
  std::vector<AdoRow> rows;
  size_t fileSize;          // the file a write sends
  long bufferSize;
  // idOf maps each alternative to a kind of key. A brace-initialised case with no ID leaves
  // std::monostate, which gives a missing key.
  std::variant<std::monostate, std::nullptr_t, int, const wchar_t*> id;  // left out, Null, a number, text
  // This is copied into cancelAtPercent, so unset means the events never cancel.
  std::optional<long> cancelAt = {};
  const wchar_t* imageField = L"img";
  const wchar_t* idField = L"id";
};

// Compared field by field against the result of ODBC on SQLite, so a difference reports which part
// disagrees.
struct Outcome {
  bool result;
  Events events;
  std::optional<Bytes> file;  // the read's target afterwards
  std::vector<AdoRow> rows;
  bool operator==(const Outcome&) const = default;
};

// The first three alternatives are tested in turn, so the one that is left can only be the text
// pointer.
Variant idOf(const Case& c) {
  if (std::holds_alternative<std::monostate>(c.id)) return Variant::missing();
  if (std::holds_alternative<std::nullptr_t>(c.id)) return Variant::null();
  if (const int* number = std::get_if<int>(&c.id)) return Variant::integer(*number);
  return Variant::text(std::get<const wchar_t*>(c.id));
}

// Runs `c` in `folder` against `connection`, then reads the rows with `rows`.
template <class ReadRows>
Outcome run(const Case& c, const std::wstring& connection, const std::wstring& table, const std::wstring& folder,
            ReadRows rows) {
  // Both files are written for every case, so a read starts from oldContent, and a write's outcome
  // still records target.bin.
  writeFile(folder + L"in.bin", pattern(c.fileSize, 21));
  writeFile(folder + L"target.bin", oldContent);
  RecordingEvents events;
  events.cancelAtPercent = c.cancelAt;
  const Variant id = idOf(c);
  Outcome outcome{};
  if (c.write) {
    outcome.result = korvane::writeFileToDatabase(connection, folder + L"in.bin", c.bufferSize, table,
                                                  c.imageField, c.idField, id, &events);
  } else {
    outcome.result = korvane::readFileFromDatabase(connection, folder + L"target.bin", c.bufferSize, table,
                                                   c.imageField, c.idField, id, &events);
  }
  outcome.events = events.percentages;
  outcome.file = readFile(folder + L"target.bin");
  // The rows are read only after the transfer has returned, so they show what it committed or
  // left.
  outcome.rows = rows();
  return outcome;
}

// Runs `c` on a backend of a database: SQLite through ODBC or embedded,
// MariaDB through ODBC.
Outcome onDatabase(const Case& c, const Backend& backend) {
  // The extra name column lets a case keep text in a row, for the cases that read it as the field
  // or use it as the key.
  TransferFixture table(backend, L"parity", L", name text");
  // The row last added: SQLite tells its rowid; MariaDB updates the last in
  // the order rows were added.
  const std::wstring lastRow = isSqlite(backend) ? L" WHERE rowid = last_insert_rowid()"
                                                 : L" ORDER BY " + backend.order + L" DESC LIMIT 1";
  for (const AdoRow& row : c.rows) {
    // Each row of a case must carry an id, because it is dereferenced here.
    table.db.insert(table.table, *row.id, row.img);
    if (row.name) {
      std::wstring literal;
      // A single quote is doubled to make an SQL literal, so O'Brien is stored as 'O''Brien'.
      for (wchar_t ch : *row.name) literal += ch == L'\'' ? L"''" : std::wstring(1, ch);
      table.db.execute(L"UPDATE " + table.table + L" SET name = '" + literal + L"'" + lastRow);
    }
  }
  return run(c, backend.connection, table.table, table.folder, [&] {
    std::vector<AdoRow> rows;
    const std::int64_t count = table.rows();
    // One row is fetched per query, by OFFSET in the backend's own order. The list then has the
    // same order on every backend and can be compared as a whole.
    for (std::int64_t n = 0; n < count; ++n) {
      const std::wstring row =
          L" FROM " + table.table + L" ORDER BY " + backend.order + L" LIMIT 1 OFFSET " + std::to_wstring(n);
      const auto id = table.db.text(L"SELECT id" + row);
      // An id read back as text becomes a number, and a Null id stays empty, matching the AdoRow
      // form that onAdo gets from its table.
      rows.push_back({id ? std::optional<int>(std::stoi(*id)) : std::nullopt, table.db.bytes(L"SELECT img" + row),
                      table.db.text(L"SELECT name" + row)});
    }
    return rows;
  });
}

Outcome onAdo(const Case& c) {
  AdoFixture ado(L"parity_ado");
  for (const AdoRow& row : c.rows) ado.insert(row);
  return run(c, adoConnection, L"Files", ado.folder, [&] { return ado.table(); });
}

}  // namespace

TEST_CASE("every backend gives the same results, events, files and rows") {
  const Bytes a = pattern(100, 1), b = pattern(200, 2), c = pattern(10000, 3), d = pattern(8192, 4);
  const Case cases[] = {
      {"write a new row", true, {}, 10000, 4096, {}},
      {"write a new row, ID Null", true, {{1, a, {}}}, 10000, 4096, nullptr},
      {"write an existing row after several", true, {{1, a, {}}, {2, b, {}}, {3, a, {}}}, 10000, 4096, 3},
      {"write the first of two equal keys", true, {{1, a, {}}, {2, b, {}}, {2, a, {}}}, 10000, 4096, 2},
      {"write with no matching row", true, {{1, a, {}}, {2, b, {}}}, 10000, 4096, 9},
      {"write an empty file into a new row", true, {}, 0, 4096, {}},
      {"write an empty file into an existing row", true, {{1, a, {}}}, 0, 4096, 1},
      {"write, cancel in the opening event", true, {}, 10000, 4096, {}, 0},
      {"write, cancel at 41", true, {}, 10000, 4096, {}, 41},
      {"write with BufferSize 65536", true, {}, 100000, 65536, {}},
      {"write 8 bytes with BufferSize 1", true, {}, 8, 1, {}},
      {"write by a text key that reads as a number", true, {{1, a, {}}, {2, b, {}}}, 5000, 4096, L"2"},
      {"read 10000 bytes", false, {{1, c, {}}}, 0, 4096, 1},
      {"read 8192 bytes", false, {{1, d, {}}}, 0, 4096, 1},
      {"read with no matching row", false, {{1, c, {}}}, 0, 4096, 9},
      {"read a Null field", false, {{1, {}, {}}}, 0, 4096, 1},
      {"read a text field", false, {{1, c, L"some text"}}, 0, 4096, 1, {}, L"name"},
      {"read, cancel in the opening event", false, {{1, c, {}}}, 0, 4096, 1, 0},
      {"read, cancel at 41", false, {{1, c, {}}}, 0, 4096, 1, 41},
      {"read with BufferSize 65536", false, {{1, pattern(100000, 5), {}}}, 0, 65536, 1},
      {"read by a text key", false, {{1, a, L"first"}, {2, c, L"O'Brien"}}, 0, 4096, L"'O''Brien'", {}, L"img",
       L"name"},
  };
  // COM stays initialised for the whole loop, which the ADO runs need.
  korvane::test::ComApartment apartment;
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    // ODBC on SQLite is the reference: the other three backends must each match it exactly, not
    // one another.
    const Outcome odbc = onDatabase(c, backends()[0]);
    const struct {
      const char* backend;
      Outcome outcome;
    } others[] = {{"ADO", onAdo(c)}, {"SQLite (embedded)", onDatabase(c, backends()[1])},
                  {"MariaDB", onDatabase(c, mariadb())}};
    for (const auto& other : others) {
      CAPTURE(std::string(other.backend));
      CHECK(other.outcome.result == odbc.result);
      CHECK(other.outcome.events == odbc.events);
      CHECK(other.outcome.file == odbc.file);
      CHECK(other.outcome.rows == odbc.rows);
    }
  }
}
