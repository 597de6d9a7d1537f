// The ADO backend on the stand-in ADO provider: the calls each direction
// makes, with their arguments, in the order the transfers make them; the
// query text of a read; refusals that reach no ADO object.
#include <windows.h>
#include <doctest/doctest.h>

#include "AdoTestSupport.h"

#include <algorithm>

using namespace korvane::test;
using korvane::Failure;
using Events = std::vector<long>;

namespace {

// Rows and target files start with this content, so a transfer that left them alone can be told
// apart from one that wrote.
const Bytes oldContent = pattern(300, 99);

// The count is clamped to the content's size, so firstBytes(empty, 4096) is empty and
// firstBytes(content10000, 4096) is its first 4096 bytes.
Bytes firstBytes(const Bytes& content, size_t count) {
  return Bytes(content.begin(), content.begin() + std::min(count, content.size()));
}

// A write asks the field's type before its first chunk.
const Calls typeAsked = adoFieldCall(L"img", L"get_Type");

// Each size becomes one AppendChunk of indices 0..size-1 after the single type query; {4096, 4096,
// 1808} covers 10000 bytes.
Calls appendChunks(std::initializer_list<long> sizes) {
  Calls calls = typeAsked;
  for (long size : sizes) {
    calls = calls + adoFieldCall(L"img", L"AppendChunk(VT_ARRAY|VT_UI1 0.." + std::to_wstring(size - 1) + L")");
  }
  return calls;
}

// Every GetChunk asks for the full bufferSize, whatever is left; count includes a final call that
// may return only the end answer.
Calls getChunks(long bufferSize, int count) {
  Calls calls;
  for (int i = 0; i < count; ++i) calls = calls + adoFieldCall(L"img", L"GetChunk(" + std::to_wstring(bufferSize) + L")");
  return calls;
}

// The search of a write: EOF, then the key of each row examined, with
// MoveNext and EOF between rows; `found` ends it on the last row examined.
Calls search(int examined, bool found) {
  // search(3, true) gives EOF, id, MoveNext, EOF, id, MoveNext, EOF, id; search(2, false) adds a
  // MoveNext and the EOF that ends the table.
  Calls calls = {L"Recordset.get_EOF"};
  for (int row = 0; row < examined; ++row) {
    if (row > 0) calls = calls + Calls{L"Recordset.MoveNext", L"Recordset.get_EOF"};
    calls = calls + adoFieldCall(L"id", L"get_Value");
  }
  if (!found) calls = calls + Calls{L"Recordset.MoveNext", L"Recordset.get_EOF"};
  return calls;
}

const Calls addNew = {L"Recordset.AddNew(missing, missing)"};
// A write of no chunk: the field's Value set to an empty array.
const Calls emptyValue = typeAsked + adoFieldCall(L"img", L"put_Value(VT_ARRAY|VT_UI1 0..-1)");
// Update, then the key field of the row saved (LastKey).
const Calls update = Calls{L"Recordset.Update(missing, missing)"} + adoFieldCall(L"id", L"get_Value");

}  // namespace

// Each case starts from a fresh fixture and compares the full call log, the progress events, the
// count of live objects and the whole table.
TEST_CASE("writing through ADO: the calls, their arguments, the events and the rows") {
  const Bytes content = pattern(10000, 5);
  const Bytes big = pattern(100000, 6);
  struct Case {
    const char* what;
    std::vector<std::optional<int>> keys;  // the rows before, each with oldContent
    const Bytes& file;
    long bufferSize;
    std::optional<int> id;                 // nullopt: ID left out
    std::optional<long> cancelAt;
    Calls calls;                           // between opening and closing
    Events events;
    bool result;
    // An index into keys; when it equals keys.size(), the file goes into a row appended by AddNew.
    std::optional<size_t> target;          // the row that receives the file
    size_t bytesSaved;
  };
  const Bytes empty;
  // The percentages round bytes done over file size: 4096 of 10000 gives 40.96, so 41, and 8192
  // gives 82; 65536 of 100000 gives 66. A cancel still keeps the first chunk and ends with Update
  // and true, so 4096 bytes are saved.
  const Case cases[] = {
      {"a new row", {}, content, 4096, {}, {}, addNew + appendChunks({4096, 4096, 1808}) + update,
       {0, 41, 82, 100, 100}, true, 0, 10000},
      {"an existing row after several", {1, 2, 3}, content, 4096, 3, {},
       search(3, true) + appendChunks({4096, 4096, 1808}) + update, {0, 41, 82, 100, 100}, true, 2, 10000},
      {"two equal keys: the first", {1, 2, 2}, content, 4096, 2, {},
       search(2, true) + appendChunks({4096, 4096, 1808}) + update, {0, 41, 82, 100, 100}, true, 1, 10000},
      {"no matching row", {1, 2}, content, 4096, 9, {}, search(2, false), {}, false, {}, 0},
      {"an empty table", {}, content, 4096, 9, {}, {L"Recordset.get_EOF"}, {}, false, {}, 0},
      {"an empty file, new row", {}, empty, 4096, {}, {}, addNew + emptyValue + update, {0, 100}, true, 0, 0},
      {"an empty file, existing row", {1}, empty, 4096, 1, {}, search(1, true) + emptyValue + update, {0, 100},
       true, 0, 0},
      {"a cancel in the opening event", {}, content, 4096, {}, 0, addNew + appendChunks({4096}) + update,
       {0, 41, 100}, true, 0, 4096},
      {"a cancel at 41", {}, content, 4096, {}, 41, addNew + appendChunks({4096}) + update, {0, 41, 100}, true,
       0, 4096},
      {"BufferSize 65536", {}, big, 65536, {}, {}, addNew + appendChunks({65536, 34464}) + update,
       {0, 66, 100, 100}, true, 0, 100000},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    AdoFixture ado(L"ado_write");
    for (const auto& key : c.keys) ado.insert({key, oldContent, {}});
    writeFile(ado.folder + L"in.bin", c.file);
    RecordingEvents events;
    events.cancelAtPercent = c.cancelAt;
    // With no ID the write adds a new row rather than searching.
    const Variant id = c.id ? Variant::integer(*c.id) : Variant::missing();

    CHECK(ado.write(L"in.bin", c.bufferSize, id, &events) == c.result);
    // A write opens the bare table name with options 2; a read opens a query with options 1.
    CHECK(ado.standIn.calls() == adoOpening(L"Files", 2) + c.calls + adoClosing());
    CHECK(events.percentages == c.events);
    // Every ADO object the transfer created must be released, whether it succeeded, failed or was
    // cancelled.
    CHECK(ado.standIn.liveObjects() == 0);

    std::vector<AdoRow> expected;
    for (const auto& key : c.keys) expected.push_back({key, oldContent, {}});
    if (c.target) {
      // A new row has Null id and name, which table() reads back as AdoRow{}.
      if (*c.target == expected.size()) expected.push_back({});  // the new row: only img is set
      expected[*c.target].img = firstBytes(c.file, c.bytesSaved);
    }
    CHECK(ado.table() == expected);
  }
}

// The refusal must come from the field's type alone: no chunk is appended and Update is never
// called, so the row keeps its text and its old img.
TEST_CASE("a write into a field the provider types as text is refused before its first chunk") {
  AdoFixture ado(L"ado_text_field");
  ado.insert({1, oldContent, L"the text"});
  writeFile(ado.folder + L"in.bin", pattern(5000));
  // With nullptr events the call runs without progress reports; only the thrown failure's message
  // is kept.
  const auto message = failureIfAny([&] {
    korvane::writeFileToDatabase(adoConnection, ado.folder + L"in.bin", 4096, L"Files", L"name", L"id",
                                 *Variant::integer(1).get(), nullptr);
  });
  CHECK(message == L"Field name of Files is a text field (adVarWChar): a file written there would replace "
                   L"its text; give the table's binary field (BLOB, bytea, ...)");
  const Calls calls = ado.standIn.calls();
  CHECK(std::none_of(calls.begin(), calls.end(), [](const std::wstring& call) {
    return call.starts_with(L"Field.AppendChunk") || call.starts_with(L"Recordset.Update");
  }));
  CHECK(ado.table() == std::vector<AdoRow>{{1, oldContent, L"the text"}});
  CHECK(ado.standIn.liveObjects() == 0);
}

TEST_CASE("reading through ADO: the calls, their arguments, the events and the file") {
  const Bytes content10000 = pattern(10000, 7), content8192 = pattern(8192, 8), big = pattern(100000, 9);
  struct Case {
    const char* what;
    AdoRow row;                  // the table's one row
    int id;
    const wchar_t* field;
    long bufferSize;
    VARTYPE chunkEnd;            // what GetChunk answers once the field is exhausted
    std::optional<long> cancelAt;
    Calls calls;                 // after opening, before closing
    Events events;
    bool result;
    std::optional<Bytes> file;   // nullopt: the target keeps its old content
  };
  const std::wstring query = L"SELECT img FROM Files WHERE id=1";
  const Calls size = adoFieldCall(L"img", L"get_ActualSize");
  std::vector<Case> cases;
  // The two full-size cases run once for each answer GetChunk can give at the end: Null, an empty
  // byte array, or Empty.
  for (VARTYPE end : {VARTYPE(VT_NULL), VARTYPE(VT_ARRAY | VT_UI1), VARTYPE(VT_EMPTY)}) {
    // A short third chunk of 1808 ends the read; with 8192 bytes both chunks are full, so a third
    // GetChunk is made and gets only the end answer.
    cases.push_back({"10000 bytes in 4096", {1, content10000, {}}, 1, L"img", 4096, end, {},
                     size + getChunks(4096, 3), {0, 41, 82, 100, 100}, true, content10000});
    // Two full chunks, then the answer at the end, without bytes.
    cases.push_back({"8192 bytes in 4096", {1, content8192, {}}, 1, L"img", 4096, end, {},
                     size + getChunks(4096, 3), {0, 50, 100, 100}, true, content8192});
  }
  // ActualSize fails with 3021, no current record; the failure's description is asked for.
  const Calls noRow = {L"Recordset.get_Fields", L"Fields.get_Item(VT_BSTR \"img\")", L"Fields.Release",
                       L"Field.get_ActualSize", L"Field.QueryInterface(ISupportErrorInfo)", L"Field.Release"};
  // For id 9 no row matches, so ActualSize fails, false is returned and the target keeps
  // oldContent.
  cases.push_back({"no matching row", {1, content10000, {}}, 9, L"img", 4096, VT_NULL, {}, noRow, {0, 100}, false,
                   {}});
  // A Null img stops after ActualSize, with no GetChunk and no change to the target.
  cases.push_back({"a Null field", {1, {}, {}}, 1, L"img", 4096, VT_NULL, {}, size, {0, 100}, false, {}});
  // The text field is tried with one GetChunk before the read gives up.
  cases.push_back({"a text field", {1, {}, L"some text"}, 1, L"name", 4096, VT_NULL, {},
                   adoFieldCall(L"name", L"get_ActualSize") + adoFieldCall(L"name", L"GetChunk(4096)"), {0, 100},
                   false, {}});
  // A cancel keeps what was read so far: the target holds the first 4096 bytes and the read
  // returns true.
  cases.push_back({"a cancel in the opening event", {1, content10000, {}}, 1, L"img", 4096, VT_NULL, 0,
                   size + getChunks(4096, 1), {0, 41, 100}, true, firstBytes(content10000, 4096)});
  cases.push_back({"a cancel at 41", {1, content10000, {}}, 1, L"img", 4096, VT_NULL, 41, size + getChunks(4096, 1),
                   {0, 41, 100}, true, firstBytes(content10000, 4096)});
  // 100000 bytes need two chunks, 65536 and 34464; the second is short, so no third is asked.
  cases.push_back({"BufferSize 65536", {1, big, {}}, 1, L"img", 65536, VT_NULL, {}, size + getChunks(65536, 2),
                   {0, 66, 100, 100}, true, big});

  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    CAPTURE(c.chunkEnd);
    AdoFixture ado(L"ado_read");
    ado.insert(c.row);
    ado.standIn.setChunkEnd(c.chunkEnd);
    writeFile(ado.folder + L"target.bin", oldContent);
    RecordingEvents events;
    events.cancelAtPercent = c.cancelAt;

    CHECK(ado.read(L"target.bin", c.bufferSize, Variant::integer(c.id), &events, c.field) == c.result);
    // The read selects only the image field and puts the key straight into the WHERE clause, e.g.
    // SELECT img FROM Files WHERE id=1.
    const std::wstring source =
        L"SELECT " + std::wstring(c.field) + L" FROM Files WHERE id=" + std::to_wstring(c.id);
    CHECK(ado.standIn.calls() == adoOpening(source, 1) + c.calls + adoClosing());
    CHECK(events.percentages == c.events);
    // A failed read leaves the target as it was.
    CHECK(readFile(ado.folder + L"target.bin") == c.file.value_or(oldContent));
    // No other file, such as a partial copy, may remain in the folder.
    CHECK(filesIn(ado.folder) == std::vector<std::wstring>{L"target.bin"});
    CHECK(ado.standIn.liveObjects() == 0);
    // A read must not change the table.
    CHECK(ado.table() == std::vector<AdoRow>{c.row});
  }
}

TEST_CASE("the read's query: the names as written, the key as an SQL literal") {
  struct Case {
    const char* what;
    Variant id;
    const wchar_t* keyField;
    std::wstring condition;  // what follows WHERE
  };
  Variant wide;
  // The 64-bit value is set by hand, since this file builds no VT_I8 through a helper.
  V_VT(wide.get()) = VT_I8;
  V_I8(wide.get()) = 12345678901234;
  // Text that reads as a number goes in unquoted and trimmed, e.g. " 2.5 " becomes 2.5; text
  // already in quotes goes in as written, doubled apostrophes included.
  const Case cases[] = {
      {"an integer", Variant::integer(42), L"id", L"id=42"},
      {"a negative integer", Variant::integer(-7), L"id", L"id=-7"},
      {"a 64-bit integer", std::move(wide), L"id", L"id=12345678901234"},
      {"a real", Variant::real(2.5), L"id", L"id=2.5"},
      {"text that reads as a number", Variant::text(L"42"), L"id", L"id=42"},
      {"text that reads as a real", Variant::text(L" 2.5 "), L"id", L"id=2.5"},
      {"a text key", Variant::text(L"'abc'"), L"name", L"name='abc'"},
      {"a text key with an apostrophe", Variant::text(L"'O''Brien'"), L"name", L"name='O''Brien'"},
      // A letter of the text, not a quote: it goes as it is, alone.
      {"a fullwidth apostrophe", Variant::text(L"'O\xFF07" L"Brien'"), L"name", L"name='O\xFF07" L"Brien'"},
      {"text outside the code page", Variant::text(L"'\u65E5\u672C'"), L"name", L"name='\u65E5\u672C'"},
      {"a bracketed field", Variant::integer(42), L"[id]", L"[id]=42"},
  };
  // The decimal point of the literal does not follow the thread's locale.
  const LCID locale = GetThreadLocale();
  // German uses a comma as the decimal separator, so a literal built from the thread's locale
  // would read 2,5 and fail the "a real" case.
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    AdoFixture ado(L"ado_query");
    ado.insert({42, pattern(10), L"O'Brien"});
    // The result is ignored; only the query passed to Recordset.Open is checked.
    ado.read(L"out.bin", 4096, c.id, nullptr, L"img", c.keyField);
    const Calls calls = ado.standIn.calls();
    // Entry 8 is Recordset.Open, the last of adoOpening's nine calls.
    REQUIRE(calls.size() > 8);
    CHECK(calls[8] == L"Recordset.Open(VT_BSTR \"SELECT img FROM Files WHERE " + c.condition +
                          L"\", VT_DISPATCH Connection, 1, 3, 1)");
  }
  SetThreadLocale(locale);

  // Names in marks go into the query as written; Item gets the plain name.
  AdoFixture ado(L"ado_query");
  ado.insert({1, pattern(10), {}});
  // Brackets and backticks stay in the query text, while Fields.get_Item gets the bare name img.
  CHECK(korvane::readFileFromDatabase(adoConnection, ado.folder + L"out.bin", 4096, L"[Files]", L"[img]", L"`id`",
                                      Variant::integer(1), nullptr));
  CHECK(ado.standIn.calls() ==
        adoOpening(L"SELECT [img] FROM [Files] WHERE `id`=1", 1) + adoFieldCall(L"img", L"get_ActualSize") +
            adoFieldCall(L"img", L"GetChunk(4096)") + adoClosing());
  CHECK(readFile(ado.folder + L"out.bin") == pattern(10));

  // A key with an apostrophe finds its row.
  CHECK(ado.read(L"by-name.bin", 4096, Variant::text(L"'O''Brien'"), nullptr, L"img", L"name") == false);
  ado.insert({2, pattern(20), L"O'Brien"});
  CHECK(ado.read(L"by-name.bin", 4096, Variant::text(L"'O''Brien'"), nullptr, L"img", L"name"));
  CHECK(readFile(ado.folder + L"by-name.bin") == pattern(20));
}

TEST_CASE("Open gets the connection string as ADO reads it back") {
  AdoFixture ado(L"ado_read_back");
  const std::wstring readBack = adoConnection + L";Persist Security Info=False";
  ado.standIn.setConnectionStringReadBack(readBack);
  writeFile(ado.folder + L"in.bin", pattern(10));
  CHECK(ado.write(L"in.bin", 4096, Variant::missing(), nullptr));
  const Calls calls = ado.standIn.calls();
  REQUIRE(calls.size() > 5);
  CHECK(calls[2] == L"Connection.put_ConnectionString(\"" + adoConnection + L"\")");
  CHECK(calls[5] == L"Connection.Open(\"" + readBack + L"\", \"\", \"\", 0)");
}

// Each refusal must come before any ADO object is made: the call log stays empty and the folder
// holds only in.bin and target.bin.
TEST_CASE("a refused name, key or BufferSize creates no ADO object and touches no file") {
  AdoFixture ado(L"ado_refused");
  ado.insert({1, oldContent, {}});
  writeFile(ado.folder + L"in.bin", pattern(5000));
  writeFile(ado.folder + L"target.bin", oldContent);
  struct Case {
    const char* what;
    std::wstring table, image, key;
    Variant id;
    long bufferSize;
    bool writeRefused;  // a write only compares the key, so it takes any
  };
  const Case cases[] = {
      {"Table", L"Files; DROP TABLE Files", L"img", L"id", Variant::integer(1), 4096, true},
      {"ImageField", L"Files", L"img FROM Files; --", L"id", Variant::integer(1), 4096, true},
      {"IDField", L"Files", L"img", L"id=id OR 1", Variant::integer(1), 4096, true},
      {"ID", L"Files", L"img", L"id", Variant::text(L"1 OR 1=1"), 4096, false},
      {"ID with an unpaired apostrophe", L"Files", L"img", L"name", Variant::text(L"'O'Brien'"), 4096, false},
      {"BufferSize", L"Files", L"img", L"id", Variant::integer(1), 0, true},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    // The log is cleared and the table made again, so calls() shows only this case's calls.
    ado.standIn.reset();
    ado.standIn.createTable(adoDatabase, L"Files", L"id INTEGER, img BINARY, name TEXT");
    CHECK_THROWS_AS(korvane::readFileFromDatabase(adoConnection, ado.folder + L"target.bin", c.bufferSize, c.table,
                                                  c.image, c.key, c.id, nullptr),
                    Failure);
    // The ID cases only reach a read, whose query would carry the key; a write compares the key in
    // code and accepts it.
    if (c.writeRefused) {
      CHECK_THROWS_AS(korvane::writeFileToDatabase(adoConnection, ado.folder + L"in.bin", c.bufferSize, c.table,
                                                   c.image, c.key, c.id, nullptr),
                      Failure);
    }
    CHECK(ado.standIn.calls().empty());
    CHECK(readFile(ado.folder + L"target.bin") == oldContent);
    CHECK(filesIn(ado.folder).size() == 2);
  }
}

// On 32-bit builds the size fits in 32 bits, so the case cannot arise there.
TEST_CASE("ActualSize is pointer-sized: a field above 4 GiB is not read as its low 32 bits") {
  if (sizeof(void*) != 8) return;  // ADO's ActualSize is 32-bit on Win32
  AdoFixture ado(L"ado_actual_size");
  const Bytes content = pattern(10000, 3);
  ado.insert({1, content, {}});
  // The provider reports 4 GiB more than the 10000 bytes it holds. Read as
  // its low 32 bits, the size would be 10000 and the read complete; read
  // whole, the field ends early, which fails the read and keeps the target.
  ado.standIn.setReportedSize(L"img", (1LL << 32) + 10000);
  writeFile(ado.folder + L"out.bin", oldContent);
  RecordingEvents events;
  CHECK(failureOf([&] { ado.read(L"out.bin", 4096, Variant::integer(1), &events); }) ==
        L"The database ended the field after 10000 of its 4294977296 bytes");
  // Three chunks of 4 GiB and 10000 bytes stay below half a percent.
  CHECK(events.percentages == Events{0, 100});
  CHECK(readFile(ado.folder + L"out.bin") == oldContent);
}

// Provider is matched without regard to case or spaces, with any version suffix, in any position
// and in quotes; the ODBC backend's own string has no Provider.
TEST_CASE("a Provider other than MSDASQL goes to ADO; MSDASQL and no Provider go to ODBC") {
  const std::wstring sqlite = backends().front().connection;
  struct Case {
    std::wstring connection;
    bool ado;
  };
  const Case cases[] = {
      {sqlite, false},
      {L"Provider=MSDASQL;" + sqlite, false},
      {L" provider = msdasql.1 ;" + sqlite, false},
      {adoConnection, true},
      {L"Provider=SQLOLEDB.1;Data Source=" + adoDatabase, true},
      {L"Data Source=" + adoDatabase + L";Provider=\"Microsoft.ACE.OLEDB.12.0\"", true},
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.connection));
    AdoFixture ado(L"ado_choice");
    // The ODBC database gets a fresh Files table each case, so the row count shows where the write
    // went.
    Database odbc(backends().front());  // with a table of the same name
    odbc.execute(L"DROP TABLE IF EXISTS Files");
    odbc.execute(L"CREATE TABLE Files (id integer, img BLOB, name text)");
    writeFile(ado.folder + L"in.bin", pattern(10));
    CHECK(ado.write(L"in.bin", 4096, Variant::missing(), nullptr, c.connection));
    CHECK(ado.table().size() == (c.ado ? 1u : 0u));
    CHECK(ado.standIn.calls().empty() == !c.ado);
    CHECK(odbc.number(L"SELECT COUNT(*) FROM Files") == (c.ado ? 0 : 1));
  }
}
