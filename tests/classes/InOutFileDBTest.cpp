// CInOutFileDB through COM, on SQLite and PostgreSQL: progress reaching a
// real event sink, what the sink may do inside an event, and how outcomes
// and failures reach the client (the result and the thread's error object).
// The transfers' own rules are covered without COM in tests/transfer.
#include <windows.h>
#include <doctest/doctest.h>

#include "InOutFileDBClient.h"
#include "support/Handle.h"

#include <algorithm>
#include <cwctype>
#include <functional>

using namespace korvane::test;
using korvane::ComPtr;
using Bytes = std::vector<std::byte>;
using Events = std::vector<long>;

namespace {

const Bytes oldContent = pattern(300, 99);

// Every event came as OnPercentComplete(Percentage, Cancel), packed as
// automation clients expect: a method call by DISPID 1 with two positional
// arguments, Percentage a VT_I4 and Cancel a VT_BOOL by reference.
void checkPacking(const EventSink& sink) {
  for (const auto& event : sink.events()) {
    CHECK(event.member == 1);
    REQUIRE(event.arguments.size() == 2);
    CHECK(V_VT(&event.arguments[1]) == VT_I4);
    CHECK(V_VT(&event.arguments[0]) == (VT_BOOL | VT_BYREF));
    CHECK(event.namedArguments == 0);
    CHECK(IsEqualIID(event.iid, IID_NULL));
    CHECK(event.locale == 0);
    CHECK(event.flags == DISPATCH_METHOD);
    CHECK(event.emptyResult);
    CHECK(event.zeroedException);
    CHECK_FALSE(event.argumentErrorSlot);
    CHECK(event.cancelOnArrival == VARIANT_FALSE);
  }
}

std::vector<VARIANT_BOOL> cancelsOnArrival(const EventSink& sink) {
  std::vector<VARIANT_BOOL> seen;
  for (const auto& event : sink.events()) seen.push_back(event.cancelOnArrival);
  return seen;
}

// A VARIANT of the type with a null pointer where its value would be: built
// by hand, since no owner may clear what it holds.
VARIANT malformedId(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  V_BYREF(&v) = nullptr;
  return v;
}

Bytes firstBytes(const Bytes& content, size_t count) {
  return Bytes(content.begin(), content.begin() + std::min(count, content.size()));
}

}  // namespace

TEST_CASE("progress reaches the sink chunk by chunk, writing and reading back") {
  struct Case {
    size_t size;
    long bufferSize;
    Events events;
  };
  const Case cases[] = {
      {10000, 4096, {0, 41, 82, 100, 100}},
      {8192, 4096, {0, 50, 100, 100}},  // the read ends on an answer without bytes
      {8, 1, {0, 12, 25, 38, 50, 62, 75, 88, 100, 100}},  // halves go to the even neighbour
      {4096, 4096, {0, 100, 100}},  // a file of exactly BufferSize: one chunk
  };
  onEachBackend(L"com_progress", [&](InOutFileDBClient& client) {
    for (const Case& c : cases) {
      CAPTURE(c.size);
      const Bytes content = pattern(c.size, 5);
      writeFile(client.folder + L"in.bin", content);
      client.db.execute(L"DELETE FROM " + client.table);

      CHECK(client.write(L"in.bin", c.bufferSize, Variant::missing()) == VARIANT_TRUE);
      CHECK(client.sink.percentages() == c.events);
      checkPacking(client.sink);
      CHECK(client.db.bytes(L"SELECT img FROM " + client.table) == content);

      client.db.execute(L"UPDATE " + client.table + L" SET id = 1");
      client.sink.forgetEvents();
      CHECK(client.read(L"out.bin", c.bufferSize, Variant::integer(1)) == VARIANT_TRUE);
      CHECK(client.sink.percentages() == c.events);
      checkPacking(client.sink);
      CHECK(readFile(client.folder + L"out.bin") == content);
      client.sink.forgetEvents();
      CHECK_FALSE(takeErrorObject());
    }

    // An empty file: no chunk, yet the row is added with an empty field,
    // which reads back as false with the opening and closing events only.
    writeFile(client.folder + L"empty.bin", {});
    client.db.execute(L"DELETE FROM " + client.table);
    CHECK(client.write(L"empty.bin", 4096, Variant::missing()) == VARIANT_TRUE);
    CHECK(client.sink.percentages() == Events{0, 100});
    CHECK(client.rows() == 1);
    client.db.execute(L"UPDATE " + client.table + L" SET id = 1");
    client.sink.forgetEvents();
    CHECK(client.read(L"empty-out.bin", 4096, Variant::integer(1)) == VARIANT_FALSE);
    CHECK(client.sink.percentages() == Events{0, 100});
    CHECK_FALSE(readFile(client.folder + L"empty-out.bin"));
  });
}

TEST_CASE("a cancel set by the sink stops the transfer after the chunk in hand") {
  struct Case {
    Direction direction;
    size_t atEvent;  // 0: the opening event; 1: the event 41
    VARIANT_BOOL stored;
  };
  const Case cases[] = {
      {Direction::Write, 0, VARIANT_TRUE}, {Direction::Write, 0, 1},
      {Direction::Write, 1, VARIANT_TRUE}, {Direction::Write, 1, 1},
      {Direction::Read, 0, VARIANT_TRUE},  {Direction::Read, 0, 1},
      {Direction::Read, 1, VARIANT_TRUE},  {Direction::Read, 1, 1},
  };
  onEachBackend(L"com_cancel", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(10000, 3);
    writeFile(client.folder + L"in.bin", content);
    client.db.insert(client.table, 1, content);
    int nextId = 2;
    for (const Case& c : cases) {
      CAPTURE(std::string(c.direction == Direction::Write ? "write" : "read"));
      CAPTURE(c.atEvent);
      CAPTURE(c.stored);
      client.sink.forgetEvents();
      client.sink.onEvent = [&](size_t index, VARIANT_BOOL* cancel) {
        if (index == c.atEvent) *cancel = c.stored;
      };
      if (c.direction == Direction::Write) {
        CHECK(client.write(L"in.bin", 4096, Variant::missing()) == VARIANT_TRUE);
        const std::wstring id = std::to_wstring(nextId++);
        client.db.execute(L"UPDATE " + client.table + L" SET id = " + id + L" WHERE id IS NULL");
        CHECK(client.db.bytes(L"SELECT img FROM " + client.table + L" WHERE id = " + id) ==
              firstBytes(content, 4096));
      } else {
        CHECK(client.read(L"out.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
        CHECK(readFile(client.folder + L"out.bin") == firstBytes(content, 4096));
      }
      // The closing 100 still comes, and the flag stays as the sink left it.
      CHECK(client.sink.percentages() == Events{0, 41, 100});
      const std::vector<VARIANT_BOOL> expected =
          c.atEvent == 0 ? std::vector<VARIANT_BOOL>{VARIANT_FALSE, c.stored, c.stored}
                         : std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_FALSE, c.stored};
      CHECK(cancelsOnArrival(client.sink) == expected);
    }
  });
}

TEST_CASE("a sink that fails its events does not disturb the transfer") {
  onEachBackend(L"com_failing_sink", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(10000, 8);
    writeFile(client.folder + L"in.bin", content);
    for (HRESULT answer : {E_FAIL, DISP_E_EXCEPTION, DISP_E_MEMBERNOTFOUND}) {
      CAPTURE(answer);
      client.db.execute(L"DELETE FROM " + client.table);
      client.sink.invokeResult = answer;
      client.sink.forgetEvents();
      CHECK(client.write(L"in.bin", 4096, Variant::missing()) == VARIANT_TRUE);
      CHECK(client.sink.percentages() == Events{0, 41, 82, 100, 100});
      CHECK_FALSE(takeErrorObject());
      client.db.execute(L"UPDATE " + client.table + L" SET id = 1");
      CHECK(client.read(L"out.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
      CHECK(readFile(client.folder + L"out.bin") == content);
      CHECK_FALSE(takeErrorObject());
    }
  });
}

TEST_CASE("a sink may call the object again from inside an event") {
  onEachBackend(L"com_reentry", [&](InOutFileDBClient& client) {
    const Bytes outer = pattern(9000, 1), inner = pattern(7000, 2);
    client.db.insert(client.table, 1, outer);
    client.db.insert(client.table, 2, inner);

    VARIANT_BOOL innerResult = VARIANT_FALSE;
    client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
      if (index == 0) innerResult = client.read(L"inner.bin", 4096, Variant::integer(2));
    };
    CHECK(client.read(L"outer.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
    CHECK(innerResult == VARIANT_TRUE);
    // The inner transfer's events arrive inside the outer one's opening event.
    CHECK(client.sink.percentages() == Events{0, 0, 59, 100, 100, 46, 91, 100, 100});
    CHECK(readFile(client.folder + L"outer.bin") == outer);
    CHECK(readFile(client.folder + L"inner.bin") == inner);

    // A write lets a handler read meanwhile. (A handler that wrote into the
    // same SQLite database would wait for the outer write's lock instead:
    // SQLite has one writer at a time.)
    client.sink.forgetEvents();
    writeFile(client.folder + L"in.bin", inner);
    client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
      if (index == 1) innerResult = client.read(L"inner-again.bin", 4096, Variant::integer(1));
    };
    CHECK(client.write(L"in.bin", 4096, Variant::integer(2)) == VARIANT_TRUE);
    CHECK(innerResult == VARIANT_TRUE);
    CHECK(client.sink.percentages() == Events{0, 59, 0, 46, 91, 100, 100, 100, 100});
    CHECK(readFile(client.folder + L"inner-again.bin") == outer);
    CHECK(client.stored(2) == inner);
  });
}

TEST_CASE("a sink that disconnects inside an event hears nothing more; no sink, same data") {
  onEachBackend(L"com_disconnect", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(10000, 4);
    writeFile(client.folder + L"in.bin", content);
    client.db.insert(client.table, 1, content);

    client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
      if (index == 1) client.disconnect();
    };
    CHECK(client.read(L"out.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
    CHECK(client.sink.percentages() == Events{0, 41});
    CHECK(readFile(client.folder + L"out.bin") == content);
    CHECK(client.sink.references() == 0);

    // Without a sink, both directions move the same data.
    CHECK(client.write(L"in.bin", 4096, Variant::missing()) == VARIANT_TRUE);
    CHECK(client.db.bytes(L"SELECT img FROM " + client.table + L" WHERE id IS NULL") == content);
    CHECK(client.read(L"out2.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
    CHECK(readFile(client.folder + L"out2.bin") == content);
    CHECK(client.sink.percentages() == Events{0, 41});
  });
}

TEST_CASE("a sink may release the last reference inside an event; the call still ends on a live object") {
  TestServer server;
  forEachBackend([&](const Backend& backend) {
    for (Direction direction : {Direction::Read, Direction::Write}) {
      CAPTURE(direction == Direction::Write ? "write" : "read");
      InOutFileDBClient client(backend, L"com_release", server.create());
      const Bytes content = pattern(10000, 8);
      client.db.insert(client.table, 1, oldContent);
      client.db.insert(client.table, 2, content);
      writeFile(client.folder + L"in.bin", content);
      client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
        if (index != 1) return;
        client.cookie = 0;  // the connection goes with the object
        client.point.reset();
        client.object.reset();  // the client's last reference
      };
      const bool writing = direction == Direction::Write;
      CHECK(client.transfer(direction, client.call(writing ? L"in.bin" : L"out.bin", 4096, Variant::integer(writing ? 1 : 2))) ==
            VARIANT_TRUE);
      // Every event reached the sink, and the object went after the call.
      CHECK(client.sink.percentages() == Events{0, 41, 82, 100, 100});
      CHECK(client.sink.references() == 0);
      CHECK(server.canUnloadNow() == S_OK);
      if (writing) {
        CHECK(client.stored(1) == content);
      } else {
        CHECK(readFile(client.folder + L"out.bin") == content);
      }
    }
  });
}

TEST_CASE("the row: missing or Null ID adds one, a key finds the first equal row") {
  onEachBackend(L"com_rows", [&](InOutFileDBClient& client) {
    const Bytes a = pattern(100, 1), b = pattern(200, 2), fresh = pattern(5000, 3);
    client.db.insert(client.table, 1, a);
    client.db.insert(client.table, 2, b);
    client.db.insert(client.table, 2, b);
    writeFile(client.folder + L"in.bin", fresh);

    CHECK(client.write(L"in.bin", 4096, Variant::missing()) == VARIANT_TRUE);
    CHECK(client.write(L"in.bin", 4096, Variant::null()) == VARIANT_TRUE);
    CHECK(client.rows() == 5);
    CHECK(client.db.number(L"SELECT COUNT(*) FROM " + client.table + L" WHERE id IS NULL") == 2);

    CHECK(client.write(L"in.bin", 4096, Variant::integer(2)) == VARIANT_TRUE);
    CHECK(client.stored(2, 0) == fresh);
    CHECK(client.stored(2, 1) == b);
    CHECK(client.stored(1) == a);
    CHECK(client.rows() == 5);
  });
}

TEST_CASE("handled outcomes are false without an error object") {
  onEachBackend(L"com_false", [&](InOutFileDBClient& client) {
    client.db.execute(L"ALTER TABLE " + client.table + L" ADD COLUMN name text");
    client.db.insert(client.table, 1, std::nullopt);
    client.db.execute(L"UPDATE " + client.table + L" SET name = 'some text'");
    writeFile(client.folder + L"in.bin", pattern(5000));
    writeFile(client.folder + L"target.bin", oldContent);

    // No row with the key: a write sends no event and changes nothing.
    leaveStaleErrorObject();
    CHECK(client.write(L"in.bin", 4096, Variant::integer(9)) == VARIANT_FALSE);
    CHECK(client.sink.percentages().empty());
    CHECK_FALSE(takeErrorObject());
    CHECK(client.rows() == 1);

    // Reads that find nothing to copy: no row, a Null field, a text field.
    struct Case {
      int id;
      const wchar_t* field;
    };
    for (const Case& c : {Case{9, L"img"}, Case{1, L"img"}, Case{1, L"name"}}) {
      CAPTURE(c.id);
      CAPTURE(toAnsi(c.field));
      client.sink.forgetEvents();
      leaveStaleErrorObject();
      TransferCall call = client.call(L"target.bin", 4096, Variant::integer(c.id));
      call.imageField = c.field;
      CHECK(client.transfer(Direction::Read, call) == VARIANT_FALSE);
      CHECK(client.sink.percentages() == Events{0, 100});
      CHECK_FALSE(takeErrorObject());
      CHECK(readFile(client.folder + L"target.bin") == oldContent);
    }
    std::vector<std::wstring> files = filesIn(client.folder);
    std::sort(files.begin(), files.end());
    CHECK(files == std::vector<std::wstring>{L"in.bin", L"target.bin"});
  });
}

TEST_CASE("a failure is false with an error object of Korvane.CInOutFileDB that says what failed") {
  onEachBackend(L"com_failures", [&](InOutFileDBClient& client) {
    client.db.insert(client.table, 1, pattern(10000));
    writeFile(client.folder + L"in.bin", pattern(5000));
    writeFile(client.folder + L"target.bin", oldContent);
    writeFile(client.folder + L"held.bin", pattern(10));
    const korvane::UniqueHandle held(CreateFileW((client.folder + L"held.bin").c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    REQUIRE(held);

    struct Case {
      const char* what;
      Direction direction;
      std::function<void(TransferCall&)> change;
      std::wstring description;  // the message, or a part of the database's diagnostic
      bool exact;
    };
    const Case cases[] = {
        {"missing file", Direction::Write, [](TransferCall& c) { c.fileName += L".missing"; },
         L"File not found: " + client.folder + L"in.bin.missing", true},
        // Another program has the file open without sharing it.
        {"file in use", Direction::Write, [&](TransferCall& c) { c.fileName = client.folder + L"held.bin"; },
         L"The file " + client.folder + L"held.bin is in use by another program (I/O error 32): close it there, "
         L"then try again",
         true},
        {"BufferSize 0", Direction::Read, [](TransferCall& c) { c.bufferSize = 0; },
         L"BufferSize must be between 1 and 1048576", true},
        {"no such table, read", Direction::Read, [](TransferCall& c) { c.table = L"no_such_table"; },
         L"no_such_table", false},
        {"no such table, write", Direction::Write, [](TransferCall& c) { c.table = L"no_such_table"; },
         L"no_such_table", false},
        {"no such driver", Direction::Read,
         [](TransferCall& c) { c.connection = L"DRIVER={No such driver};Database=x"; }, L"No such driver", false},
        // Which administrator keeps the data sources of this bitness.
        {"no such data source", Direction::Read, [](TransferCall& c) { c.connection = L"DSN=KorvaneNoSuchSource"; },
         std::wstring(L"The ODBC data source \"KorvaneNoSuchSource\" is not defined for ") +
             (sizeof(void*) == 8 ? L"64-bit programs" : L"32-bit programs"),
         false},
        // ADO's own description: the stand-in ADO provider's (tests/adostandin).
        {"an OLE DB provider through ADO", Direction::Write,
         [](TransferCall& c) { c.connection = L"Provider=SQLOLEDB;Data Source=x"; }, L"Could not find file 'x'.",
         true},
        {"a date as key", Direction::Write,
         [](TransferCall& c) {
           V_VT(&c.id) = VT_DATE;
           V_DATE(&c.id) = 2;
         },
         L"ID of variant type 7 is neither a number nor a text key", true},
        // An ID that no one can read is refused before anything reads it.
        {"ID by reference to nothing, write", Direction::Write, [](TransferCall& c) { c.id = malformedId(VT_I4 | VT_BYREF); },
         L"ID is not a valid VARIANT (variant type 16387)", true},
        {"ID by reference to nothing, read", Direction::Read, [](TransferCall& c) { c.id = malformedId(VT_BSTR | VT_BYREF); },
         L"ID is not a valid VARIANT (variant type 16392)", true},
        {"ID of no known type", Direction::Write, [](TransferCall& c) { c.id = malformedId(0x7F); },
         L"ID is not a valid VARIANT (variant type 127)", true},
        {"ID an array", Direction::Read, [](TransferCall& c) { c.id = malformedId(VT_ARRAY | VT_UI1); },
         L"ID is an array; a key is a number or a text", true},
    };
    for (const Case& c : cases) {
      CAPTURE(std::string(c.what));
      client.sink.forgetEvents();
      TransferCall call = client.call(c.direction == Direction::Write ? L"in.bin" : L"target.bin", 4096,
                                      Variant::integer(1));
      c.change(call);
      CHECK(client.transfer(c.direction, call) == VARIANT_FALSE);
      const auto error = takeErrorObject();
      REQUIRE(error);
      CHECK(error->source == L"Korvane.CInOutFileDB");
      CHECK(IsEqualGUID(error->guid, IID_ICInOutFileDB));
      CAPTURE(toAnsi(error->description));
      if (c.exact) {
        CHECK(error->description == c.description);
      } else {
        CHECK(error->description.find(c.description) != std::wstring::npos);
      }
      CHECK(client.sink.percentages().empty());
      // Nothing lost: the target keeps its content, the row its field.
      CHECK(readFile(client.folder + L"target.bin") == oldContent);
      CHECK(client.stored(1) == pattern(10000));
      CHECK(client.rows() == 1);
    }
  });
}

TEST_CASE("through COM, a write by key reaches the row a read with the same key reads") {
  onEachBackend(L"com_text_key", [&](InOutFileDBClient& client) {
    const Bytes fresh = pattern(3000, 6);
    writeFile(client.folder + L"in.bin", fresh);
    client.db.execute(L"ALTER TABLE " + client.table + L" ADD COLUMN code varchar(20)");
    client.db.insert(client.table, 1, oldContent);
    client.db.insert(client.table, 2, oldContent);
    client.db.execute(L"UPDATE " + client.table + L" SET code = '01' WHERE id = 1");
    client.db.execute(L"UPDATE " + client.table + L" SET code = '1' WHERE id = 2");

    // The integer 1 against the text codes: the database compares it with
    // '1', not with '01', and so does a read by the same key. (MariaDB
    // compares a text with a number as numbers: there both codes are 1, and
    // the write and the read reach the first.)
    const bool asNumbers = &client.backend == &mariadb();
    TransferCall call = client.call(L"in.bin", 4096, Variant::integer(1));
    call.idField = L"code";
    CHECK(client.transfer(Direction::Write, call) == VARIANT_TRUE);
    CHECK(client.stored(1) == (asNumbers ? fresh : oldContent));
    CHECK(client.stored(2) == (asNumbers ? oldContent : fresh));
    TransferCall read = client.call(L"out.bin", 4096, Variant::integer(1));
    read.idField = L"code";
    CHECK(client.transfer(Direction::Read, read) == VARIANT_TRUE);
    CHECK(readFile(client.folder + L"out.bin") == fresh);

    // A text key in apostrophes is the text inside: '01'.
    const auto quoted = Variant::text(L"'01'");
    call.id = *quoted.get();
    CHECK(client.transfer(Direction::Write, call) == VARIANT_TRUE);
    CHECK(client.stored(1) == fresh);

    // A text key against the integer field: "2" is the number 2.
    const auto two = Variant::text(L"2");
    CHECK(client.write(L"in.bin", 4096, *two.get()) == VARIANT_TRUE);
    CHECK(client.stored(2) == fresh);
  });
}

TEST_CASE("injection through a name or the key is refused with an error object, and no event") {
  onEachBackend(L"com_injection", [&](InOutFileDBClient& client) {
    client.db.insert(client.table, 1, oldContent);
    writeFile(client.folder + L"in.bin", pattern(5000));
    writeFile(client.folder + L"target.bin", oldContent);
    const std::wstring drop = client.table + L"; DROP TABLE " + client.table;

    struct Case {
      const char* what;
      std::function<void(TransferCall&)> change;
      std::wstring why;  // how the error object's description begins
    };
    const Case cases[] = {
        {"Table", [&](TransferCall& c) { c.table = drop; }, L"Table \"" + drop + L"\" is not a valid name"},
        {"ImageField", [&](TransferCall& c) { c.imageField = L"img FROM " + drop + L"; --"; },
         L"Field \"img FROM " + drop + L"; --\" is not a valid name"},
        {"IDField", [](TransferCall& c) { c.idField = L"id=id OR 1"; }, L"Key field \"id=id OR 1\" is not a valid name"},
        {"bracketed Table", [&](TransferCall& c) { c.table = L"[" + client.table + L"]; DELETE FROM x"; },
         L"Table \"[" + client.table + L"]; DELETE FROM x\" is not a valid name"},
    };
    for (const Case& c : cases) {
      for (Direction direction : {Direction::Write, Direction::Read}) {
        CAPTURE(std::string(c.what));
        CAPTURE(direction == Direction::Write ? "write" : "read");
        TransferCall call = client.call(direction == Direction::Write ? L"in.bin" : L"target.bin", 4096,
                                        Variant::integer(1));
        c.change(call);
        CHECK(client.transfer(direction, call) == VARIANT_FALSE);
        const auto error = takeErrorObject();
        REQUIRE(error);
        CAPTURE(toAnsi(error->description));
        CHECK(error->description.starts_with(c.why));
      }
    }

    // The key reaches SQL only as a value: on a read, text that is neither a
    // number nor in apostrophes is refused; on a write it is a text key,
    // bound as a value, which no row has (PostgreSQL refuses to compare it
    // with the integer key field; MariaDB compares it as the number its
    // leading digits make, 1 or 0, and so writes row 1 for the first two).
    for (const wchar_t* key : {L"1 OR 1=1", L"1; DELETE FROM x", L"'1' OR '1'='1'"}) {
      CAPTURE(toAnsi(key));
      const auto id = Variant::text(key);
      CHECK(client.read(L"target.bin", 4096, *id.get()) == VARIANT_FALSE);
      const auto error = takeErrorObject();
      REQUIRE(error);
      CHECK(error->description ==
            L"ID \"" + std::wstring(key) + L"\" is neither a number nor a text key in apostrophes ('text')");
      const bool asNumberOne = &client.backend == &mariadb() && std::iswdigit(key[0]);
      CHECK(client.write(L"in.bin", 4096, *id.get()) == (asNumberOne ? VARIANT_TRUE : VARIANT_FALSE));
      takeErrorObject();
      CHECK((client.stored(1) == oldContent) != asNumberOne);
      CHECK(client.rows() == 1);
      if (asNumberOne) {  // row 1 as it was, the write's events forgotten
        writeFile(client.folder + L"old.bin", oldContent);
        CHECK(client.write(L"old.bin", 4096, *Variant::integer(1).get()) == VARIANT_TRUE);
        client.sink.forgetEvents();
      }
    }
    // What the database and the files keep is the transfers' own rule,
    // tested beside them; here, what COM adds: the error object, no event.
    CHECK(client.sink.percentages().empty());
  });
}
