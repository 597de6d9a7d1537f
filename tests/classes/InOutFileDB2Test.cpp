// ICInOutFileDB2 and ICInOutFileDB3 through COM: LastError and LastErrorKind
// after each outcome of either transfer, early-bound and late-bound, on every
// backend; CreateStore on the embedded engine, on a new database file, on an
// existing one and with arguments it refuses.
#include <windows.h>
#include <doctest/doctest.h>

#include "InOutFileDBClient.h"

#include <functional>
#include <utility>

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::Variant;
using Bytes = std::vector<std::byte>;

namespace {

// REQUIRE ends the test case when the object does not answer ICInOutFileDB2, so callers use the
// result without a null check.
ComPtr<ICInOutFileDB2> extensionOf(const ComPtr<ICInOutFileDB>& object) {
  ComPtr<ICInOutFileDB2> extension;
  REQUIRE(object.query(extension) == S_OK);
  return extension;
}

// LastError read both ways a client reads it; the two must agree.
std::wstring lastError(const ComPtr<ICInOutFileDB>& object) {
  Bstr early;
  REQUIRE(extensionOf(object)->get_LastError(early.put()) == S_OK);
  ComPtr<IDispatch> dispatch;
  REQUIRE(object.query(dispatch) == S_OK);
  // A property get with no arguments of either kind; for a string property the result must arrive
  // as a BSTR.
  const LateCall late = invoke(*dispatch.get(), L"LastError", {}, {}, DISPATCH_PROPERTYGET);
  REQUIRE(late.hr == S_OK);
  REQUIRE(late.result.type() == VT_BSTR);
  CHECK(Bstr::view(V_BSTR(late.result.get())) == early.view());
  return std::wstring(early.view());
}

// LastErrorKind read both ways: through ICInOutFileDB3, which the object
// answers, and late-bound, where it arrives as a long; the two must agree.
KorvaneErrorKind lastErrorKind(const ComPtr<ICInOutFileDB>& object) {
  ComPtr<ICInOutFileDB3> third;
  REQUIRE(object.query(third) == S_OK);
  KorvaneErrorKind early = kvConnectionLost;  // no call here ends so: a value left unwritten shows
  REQUIRE(third->get_LastErrorKind(&early) == S_OK);
  ComPtr<IDispatch> dispatch;
  REQUIRE(object.query(dispatch) == S_OK);
  const LateCall late = invoke(*dispatch.get(), L"LastErrorKind", {}, {}, DISPATCH_PROPERTYGET);
  REQUIRE(late.hr == S_OK);
  // Late-bound, the enum comes back as VT_I4, so it is compared through a LONG cast of the
  // early-bound value.
  REQUIRE(late.result.type() == VT_I4);
  CHECK(V_I4(late.result.get()) == LONG(early));
  return early;
}

// The embedded engine's connection string for a database file.
std::wstring embedded(const std::wstring& databaseFile) {
  // Plain concatenation: a file C:\x\store.db gives Provider=Korvane.SQLite;Data
  // Source=C:\x\store.db, with no quoting of the path.
  return L"Provider=Korvane.SQLite;Data Source=" + databaseFile;
}

// An embedded database file of the test's own, opened only to look into it.
Backend embeddedBackend(const std::wstring& databaseFile) {
  // The brace list fills Backend in the order of its declaration, with the embedded connection
  // string second.
  return {"store", embedded(databaseFile), L"BLOB", L"length", L"", L"rowid"};
}

// GetFileAttributesW also succeeds for a folder, which lets the refusal test check that a folder
// was not made.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST_CASE("LastError and LastErrorKind after each transfer: empty and kvNone after True, why nothing moved and its "
          "kind, the failure's description and its kind") {
  onEachBackend(L"com_last_error", [&](InOutFileDBClient& client) {
    // A text column gives a text key to look up and a field that holds no binary data.
    client.db.execute(L"ALTER TABLE " + client.table + L" ADD COLUMN name varchar(20)");
    // Row 1 holds 6000 bytes, row 2 holds Null and row 3 holds zero bytes; row 2 also gets text in
    // name so that reading name as the image field finds a value.
    client.db.insert(client.table, 1, pattern(6000, 1));
    client.db.insert(client.table, 2, std::nullopt);
    client.db.insert(client.table, 3, Bytes{});
    client.db.execute(L"UPDATE " + client.table + L" SET name = 'some text' WHERE id = 2");
    writeFile(client.folder + L"in.bin", pattern(5000, 2));
    // Before any transfer the object reports no reason and kvNone.
    CHECK(lastError(client.object) == L"");
    CHECK(lastErrorKind(client.object) == kvNone);

    // t is copied into every expected message below, so each one names this backend's table.
    const std::wstring& t = client.table;
    // Text keys outlive the calls that borrow them.
    const Variant textKey = Variant::text(L"it's"), spelledTextKey = Variant::text(L"'it''s'");
    // One row of the table: how to change the default call, and the return value, LastError and
    // kind the changed call must produce.
    struct Case {
      const char* what;
      Direction direction;
      // Edits the default call, which is file in.bin (write) or out.bin (read), buffer 4096, key
      // 1, the fixture's table and fields img and id.
      std::function<void(TransferCall&)> change;
      VARIANT_BOOL result;
      std::wstring lastError;  // empty for a failure: then it is the error object's description
      KorvaneErrorKind kind;
    };
    // Successes follow outcomes that left a reason, so that a reason kept
    // too long shows.
    const Case cases[] = {
        {"write into a key no row has", Direction::Write, [](TransferCall& c) { c.id = Variant::integer(9); },
         VARIANT_FALSE, L"No row of " + t + L" has id = 9: add the row first, or leave ID out to store the file in a new row",
         kvNoRow},
        {"write into row 1", Direction::Write, [](TransferCall&) {}, VARIANT_TRUE, L"", kvNone},
        {"write by a text key no row has", Direction::Write,
         [&](TransferCall& c) {
           c.idField = L"name";
           c.id = *textKey.get();
         },
         VARIANT_FALSE,
         L"No row of " + t + L" has name = 'it''s': add the row first, or leave ID out to store the file in a new row",
         kvNoRow},
        {"read a key no row has", Direction::Read, [](TransferCall& c) { c.id = Variant::integer(9); }, VARIANT_FALSE,
         L"No row of " + t + L" has id = 9", kvNoRow},
        {"read row 1", Direction::Read, [](TransferCall&) {}, VARIANT_TRUE, L"", kvNone},
        {"read by a text key no row has", Direction::Read,
         [&](TransferCall& c) {
           c.idField = L"name";
           // The key is already spelled as a quoted literal, yet the expected reason is the same
           // name = 'it''s' as for the raw key.
           c.id = *spelledTextKey.get();
         },
         VARIANT_FALSE, L"No row of " + t + L" has name = 'it''s'", kvNoRow},
        {"read a Null field", Direction::Read, [](TransferCall& c) { c.id = Variant::integer(2); }, VARIANT_FALSE,
         L"img of the row of " + t + L" where id = 2 is Null: no file has been stored there", kvNullField},
        {"read an empty field", Direction::Read, [](TransferCall& c) { c.id = Variant::integer(3); }, VARIANT_FALSE,
         L"img of the row of " + t + L" where id = 3 is empty: the file stored there had no bytes", kvEmptyField},
        {"read a text field", Direction::Read,
         [](TransferCall& c) {
           c.imageField = L"name";
           c.id = Variant::integer(2);
         },
         VARIANT_FALSE,
         L"name of the row of " + t +
             L" where id = 2 holds no binary data: give the table's binary field (BLOB, bytea, ...)",
         kvNotBinary},
        {"write a file that does not exist", Direction::Write, [](TransferCall& c) { c.fileName += L".missing"; },
         VARIANT_FALSE, L"", kvFileError},
        {"read into row 1 again", Direction::Read, [](TransferCall&) {}, VARIANT_TRUE, L"", kvNone},
        {"read with BufferSize 0", Direction::Read, [](TransferCall& c) { c.bufferSize = 0; }, VARIANT_FALSE, L"",
         kvBadArgument},
        {"read a field the table does not have", Direction::Read, [](TransferCall& c) { c.imageField = L"picture"; },
         VARIANT_FALSE, L"", kvNoSuchField},
        {"write into a table the database does not have", Direction::Write,
         [](TransferCall& c) { c.table = L"nowhere"; }, VARIANT_FALSE, L"", kvNoSuchTable},
        // The description of an error object ends at a zero character:
        // LastError reads the same, the zero shown as \0.
        {"a table name holding a zero character", Direction::Write,
         [](TransferCall& c) { c.table = std::wstring(L"Fi\0les", 6); }, VARIANT_FALSE, L"", kvBadArgument},
    };
    for (const Case& c : cases) {
      CAPTURE(std::string(c.what));
      // Every case starts from the same call, so each one differs from the defaults only in what
      // its change sets.
      TransferCall call = client.call(c.direction == Direction::Write ? L"in.bin" : L"out.bin", 4096,
                                      Variant::integer(1));
      c.change(call);
      CHECK(client.transfer(c.direction, call) == c.result);
      // The error object is fetched right after the transfer, so the LastError reads that follow
      // have not yet touched it.
      const auto error = takeErrorObject();
      const std::wstring reason = lastError(client.object);
      CAPTURE(toAnsi(reason));
      // Failures listed with an empty reason, such as the missing file, must leave an error object
      // whose description is LastError. Failures with a written reason, such as key 9, and all
      // successes must leave none.
      if (c.result == VARIANT_FALSE && c.lastError.empty()) {
        REQUIRE(error);
        CHECK(reason == error->description);
        CHECK_FALSE(reason.empty());
        // For the table name Fi\0les (6 characters), LastError must hold no zero character, just
        // like the description it equals.
        CHECK(reason.find(L'\0') == std::wstring::npos);
      } else {
        CHECK_FALSE(error);
        CHECK(reason == c.lastError);
      }
      // Each success follows a failure that left a kind, so kvNone here shows that the kind was
      // reset.
      CHECK(lastErrorKind(client.object) == c.kind);
    }
  });
}

TEST_CASE("LastError follows the call that ends last, also when an event handler made a call meanwhile") {
  onEachBackend(L"com_last_error_nested", [&](InOutFileDBClient& client) {
    // 9000 bytes with a 4096 buffer gives the outer read several events, so the handler runs while
    // the read is under way.
    client.db.insert(client.table, 1, pattern(9000, 1));
    // The handler's read finds no row (its own events come back to the
    // handler, which lets them be); the outer read then succeeds.
    bool handled = false;
    std::wstring duringOuter;
    KorvaneErrorKind kindDuringOuter = kvNone;
    client.sink.onEvent = [&](size_t, VARIANT_BOOL*) {
      // std::exchange returns the old flag and sets it to true, so only the first event runs the
      // inner read, and every later event returns at once.
      if (std::exchange(handled, true)) return;
      CHECK(client.read(L"inner.bin", 4096, Variant::integer(9)) == VARIANT_FALSE);
      // Read while the outer read is still running: the object then reports the inner read's
      // failure.
      duringOuter = lastError(client.object);
      kindDuringOuter = lastErrorKind(client.object);
    };
    CHECK(client.read(L"outer.bin", 4096, Variant::integer(1)) == VARIANT_TRUE);
    CHECK(duringOuter == L"No row of " + client.table + L" has id = 9");
    CHECK(kindDuringOuter == kvNoRow);
    // Once the outer read has returned true, its own outcome replaces the inner failure.
    CHECK(lastError(client.object) == L"");
    CHECK(lastErrorKind(client.object) == kvNone);
  });
}

TEST_CASE("CreateStore makes the database file and the table, and keeps what is there") {
  TestServer server;
  const std::wstring folder = scratchFolder(L"create_store");
  const std::wstring file = folder + L"store.db";
  const Bstr connection(embedded(file)), table(L"Files"), field(L"Data"), idField(L"ID");
  const Bytes content = pattern(7000, 5);
  writeFile(folder + L"in.bin", content);
  const Bstr in(folder + L"in.bin"), out(folder + L"out.bin");
  {
    // The block ends the object and its interface pointers before the file is opened directly
    // below.
    const ComPtr<ICInOutFileDB> object = server.create();
    const ComPtr<ICInOutFileDB2> store = extensionOf(object);

    // A new file: the table takes a file in a new row, numbered 1, and gives it back.
    REQUIRE(store->CreateStore(connection.get(), table.get(), field.get(), idField.get()) == S_OK);
    CHECK(lastError(object) == L"");
    CHECK(lastErrorKind(object) == kvNone);
    REQUIRE(fileExists(file));
    // A missing ID stores the file in a new row, and the read that follows expects that row to
    // carry key 1.
    CHECK(store->WriteFileToDatabase(connection.get(), in.get(), 4096, table.get(), field.get(), idField.get(),
                                     Variant::missing()) == VARIANT_TRUE);
    CHECK(store->ReadFileFromDatabase(connection.get(), out.get(), 4096, table.get(), field.get(), idField.get(),
                                      Variant::integer(1)) == VARIANT_TRUE);
    CHECK(readFile(folder + L"out.bin") == content);

    // Again, and late-bound with IDField left out ("ID"): the rows stay.
    ComPtr<IDispatch> dispatch;
    REQUIRE(object.query(dispatch) == S_OK);
    // Three positional arguments leave IDField out; the method returns nothing, so the late-bound
    // result is VT_EMPTY.
    const LateCall again = invoke(*dispatch.get(), L"CreateStore", {text(connection), text(table), text(field)});
    CHECK(again.hr == S_OK);
    CHECK(again.result.type() == VT_EMPTY);

    // Another table of the same file, with its own key field.
    const Bstr other(L"Pictures"), otherKey(L"PictureId");
    REQUIRE(store->CreateStore(connection.get(), other.get(), field.get(), otherKey.get()) == S_OK);
  }
  Database db(embeddedBackend(file));
  // After the repeated CreateStore and the second table, Files still holds exactly the one row
  // written above.
  CHECK(db.number(L"SELECT COUNT(*) FROM Files") == 1);
  CHECK(db.bytes(L"SELECT Data FROM Files WHERE ID = 1") == content);
  CHECK(db.text(L"SELECT type FROM pragma_table_info('Files') WHERE name = 'ID' AND pk = 1") == L"INTEGER");
  CHECK(db.text(L"SELECT type FROM pragma_table_info('Pictures') WHERE name = 'Data'") == L"BLOB");
  CHECK(db.number(L"SELECT pk FROM pragma_table_info('Pictures') WHERE name = 'PictureId'") == 1);
}

TEST_CASE("CreateStore refuses what it cannot make with an error object, and touches nothing") {
  TestServer server;
  const std::wstring folder = scratchFolder(L"create_store_refused");
  const std::wstring existing = folder + L"existing.db", fresh = folder + L"fresh.db";
  {
    // The Database is closed when the block ends, before any CreateStore call opens the file.
    Database db(embeddedBackend(existing));
    db.execute(L"CREATE TABLE Notes (ID INTEGER PRIMARY KEY, Body TEXT)");
    db.execute(L"INSERT INTO Notes (Body) VALUES ('kept')");
  }

  struct Case {
    const char* what;
    std::wstring connection, table, field, idField;
    std::wstring description;  // a part of the error object's description
    KorvaneErrorKind kind;
  };
  const Case cases[] = {
      {"a table name with a statement after it", embedded(fresh), L"Files; DROP TABLE Notes", L"Data", L"ID",
       L"Table \"Files; DROP TABLE Notes\" is not a valid name", kvBadArgument},
      {"no ImageField", embedded(fresh), L"Files", L"", L"ID", L"Field \"\" is not a valid name", kvBadArgument},
      {"a key field that is no name", embedded(fresh), L"Files", L"Data", L"1st", L"Key field \"1st\" is not a valid name",
       kvBadArgument},
      {"a database of another engine", L"DRIVER={SQLite3};Database=" + fresh, L"Files", L"Data", L"ID",
       L"A store is created in the embedded engine only", kvBadArgument},
      {"an unknown keyword", embedded(fresh) + L";Color=red", L"Files", L"Data", L"ID", L"Unknown keyword \"Color\"",
       kvBadArgument},
      {"a folder that does not exist", embedded(folder + L"missing\\store.db"), L"Files", L"Data", L"ID",
       L"The folder of the database file does not exist", kvDatabaseFolderNotFound},
      {"a table that is there without the binary field", embedded(existing), L"Notes", L"Data", L"ID",
       L"no such column: Data", kvNoSuchField},
  };
  const ComPtr<ICInOutFileDB> object = server.create();
  const ComPtr<ICInOutFileDB2> store = extensionOf(object);
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    // A stale error object is put in place first, so the source, GUID and description checks show
    // that the refusal set its own.
    leaveStaleErrorObject();
    const Bstr connection(c.connection), table(c.table), field(c.field), idField(c.idField);
    const HRESULT hr = store->CreateStore(connection.get(), table.get(), field.get(), idField.get());
    // Any failing HRESULT passes; the kind of refusal is told by the error object and
    // LastErrorKind.
    CHECK(FAILED(hr));
    const auto error = takeErrorObject();
    REQUIRE(error);
    CAPTURE(toAnsi(error->description));
    CHECK(error->source == L"Korvane.CInOutFileDB");
    CHECK(IsEqualGUID(error->guid, IID_ICInOutFileDB2));
    CHECK(error->description.find(c.description) != std::wstring::npos);
    // LastError holds the whole description, of which the case's text is only a part.
    CHECK(lastError(object) == error->description);
    CHECK(lastErrorKind(object) == c.kind);
  }
  // No refusal created the new database file or the missing folder.
  CHECK_FALSE(fileExists(fresh));
  CHECK_FALSE(fileExists(folder + L"missing"));
  Database db(embeddedBackend(existing));
  CHECK(db.text(L"SELECT Body FROM Notes") == L"kept");
  // Notes is the only entry, so neither the DROP text nor the case without Data added or removed
  // anything in the existing file.
  CHECK(db.number(L"SELECT COUNT(*) FROM sqlite_master") == 1);

  // Late-bound, the failure reaches the caller as an exception.
  ComPtr<IDispatch> dispatch;
  REQUIRE(object.query(dispatch) == S_OK);
  const Bstr connection(embedded(fresh)), badTable(L"no table"), field(L"Data");
  const LateCall call = invoke(*dispatch.get(), L"CreateStore", {text(connection), text(badTable), text(field)});
  // A refused CreateStore reaches a late-bound caller as DISP_E_EXCEPTION with the text in
  // EXCEPINFO, unlike a failing transfer, which returns false.
  CHECK(call.hr == DISP_E_EXCEPTION);
  CHECK(call.source == L"Korvane.CInOutFileDB");
  CHECK(call.description.find(L"Table \"no table\" is not a valid name") != std::wstring::npos);
}
