// What the ODBC backend does on MariaDB that no other database needs: the
// server's and the field's limits checked before anything is sent, tables
// (and views of tables) that cannot roll back refused, a row stored again
// unchanged, rows told apart by identifiers of any type, unsigned keys above
// the signed range, reads through slices copied on the server under names
// no client table has, a lock held too long, a read-only transaction and a
// connection the server ends, each told by its kind.
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"

#include <cstdint>
#include <string>
#include <utility>

using namespace korvane::test;
using korvane::Failure;
using korvane::FailureKind;
using korvane::SqlKey;
using Bytes = std::vector<std::byte>;

// A failure shows its message.
REGISTER_EXCEPTION_TRANSLATOR(const korvane::Failure& failure) { return toAnsi(failure.message()).c_str(); }

namespace {

// The kind and message of the failure `transfer` throws.
template <class Call>
std::pair<FailureKind, std::wstring> failureKindOf(Call transfer) {
  try {
    transfer();
  } catch (const Failure& failure) {
    return {failure.kind(), failure.message()};
  }
  FAIL_CHECK("no failure");
  return {FailureKind::Unclassified, L""};
}

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Ends every other connection of the test's user, as a server that goes
// away would.
void endOtherConnections() {
  Database killer(mariadb());
  std::wstring last = L"0";
  while (const auto id = killer.text(L"SELECT MIN(ID) FROM information_schema.PROCESSLIST WHERE ID <> "
                                     L"CONNECTION_ID() AND USER = 'korvane' AND ID > " + last)) {
    killer.execute(L"KILL CONNECTION " + *id);
    last = *id;
  }
}

}  // namespace

TEST_CASE("MariaDB: a file the server or the field cannot take is refused before anything is sent") {
  struct Case {
    const char* what;
    const wchar_t* type;
    std::int64_t packet;   // the server's max_allowed_packet
    std::int64_t size;     // the file
    bool stored;
    const wchar_t* named;  // in the refusal's message
  };
  const Case cases[] = {
      {"20 MiB against the default 16 MiB packet", L"LONGBLOB", 16 << 20, 20 << 20, false, L"max_allowed_packet"},
      {"exactly the packet", L"LONGBLOB", 2 << 20, 2 << 20, true, L""},
      // Below a piece of 1 MiB and its 7 bytes of header, the packet bounds
      // the piece too: the server takes packets shorter than the limit.
      {"a packet under a piece: as much as one piece's packet holds", L"LONGBLOB", 1 << 20, (1 << 20) - 8, true, L""},
      {"a packet under a piece: one byte more", L"LONGBLOB", 1 << 20, (1 << 20) - 7, false, L"max_allowed_packet"},
      {"one byte over a BLOB", L"BLOB", 16 << 20, 65536, false, L"LONGBLOB"},
      {"exactly a BLOB", L"BLOB", 16 << 20, 65535, true, L""},
      {"one byte over a MEDIUMBLOB", L"MEDIUMBLOB", 1 << 30, (16 << 20), false, L"mediumblob"},
      {"one byte over VARBINARY(100)", L"VARBINARY(100)", 16 << 20, 101, false, L"varbinary(100)"},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    Backend backend = mariadb();
    backend.blobType = c.type;
    const MariaDbPacketLimit packet(c.packet);
    TransferFixture t(backend, L"maria_limits");
    const Bytes old = pattern(50, 1);
    t.db.insert(t.table, 1, old);
    writeSparseFile(t.folder + L"in.bin", c.size);
    if (c.stored) {
      CHECK(t.write(L"in.bin", 1048576, Variant::integer(1), nullptr));
      CHECK(t.db.number(L"SELECT LENGTH(img) FROM " + t.table + L" WHERE id = 1") == c.size);
      continue;
    }
    const auto [kind, message] = failureKindOf([&] { t.write(L"in.bin", 1048576, Variant::integer(1), nullptr); });
    CAPTURE(toAnsi(message));
    CHECK(kind == FailureKind::BadArgument);
    CHECK(contains(message, c.named));
    CHECK(contains(message, std::to_wstring(c.size).c_str()));
    CHECK(t.stored(1) == old);
  }
}

TEST_CASE("MariaDB: a table whose engine cannot roll back is read but not written") {
  Backend backend = mariadb();
  for (const wchar_t* engine : {L"MyISAM", L"Aria"}) {
    CAPTURE(toAnsi(engine));
    TransferFixture t(backend, L"maria_engine");
    t.db.execute(L"ALTER TABLE " + t.table + L" ENGINE=" + engine);
    const Bytes old = pattern(5000, 2);
    t.db.insert(t.table, 1, old);
    writeFile(t.folder + L"in.bin", pattern(100, 3));
    const auto [kind, message] = failureKindOf([&] { t.write(L"in.bin", 4096, Variant::integer(1), nullptr); });
    CAPTURE(toAnsi(message));
    CHECK(kind == FailureKind::BadArgument);
    CHECK(contains(message, engine));
    CHECK(contains(message, L"InnoDB"));
    CHECK(t.stored(1) == old);
    CHECK(t.read(L"out.bin", 4096, 1, nullptr));
    CHECK(readFile(t.folder + L"out.bin") == old);
  }
}

TEST_CASE("MariaDB: a row written again with the bytes it holds") {
  TransferFixture t(mariadb(), L"maria_again");
  const Bytes content = pattern(10000, 4);
  t.db.insert(t.table, 1, content);
  writeFile(t.folder + L"in.bin", content);
  // The UPDATE changes nothing, and MariaDB counts it as no row.
  CHECK(t.write(L"in.bin", 4096, Variant::integer(1), nullptr));
  CHECK(t.stored(1) == content);
}

TEST_CASE("MariaDB: a read takes the field through slices, whole however long, and leaves nothing behind") {
  TransferFixture t(mariadb(), L"maria_slices");
  const std::size_t sizes[] = {1, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 5};
  int id = 0;
  for (const std::size_t size : sizes) {
    CAPTURE(size);
    const Bytes content = pattern(size, ++id);
    t.db.insert(t.table, id, content);
    for (const long bufferSize : {4096L, 1048576L}) {
      CAPTURE(bufferSize);
      RecordingEvents events;
      CHECK(t.read(L"out.bin", bufferSize, id, &events));
      CHECK(events.percentages.back() == 100);
      CHECK(readFile(t.folder + L"out.bin") == content);
    }
  }
  // A table without a row identifier is read as any other database's.
  Backend keyless = mariadb();
  keyless.identity.clear();
  TransferFixture plain(keyless, L"maria_keyless");
  plain.db.insert(plain.table, 1, pattern(3000, 9));
  CHECK(plain.read(L"out.bin", 4096, 1, nullptr));
  CHECK(readFile(plain.folder + L"out.bin") == pattern(3000, 9));
}

TEST_CASE("MariaDB: a row another transaction holds fails as a busy database after the lock wait") {
  Backend backend = mariadb();
  // The driver runs InitStmt when it connects: the session's lock wait.
  backend.connection += L";InitStmt={SET SESSION innodb_lock_wait_timeout = 1}";
  TransferFixture t(backend, L"maria_locked");
  const Bytes old = pattern(300, 5);
  t.db.insert(t.table, 1, old);
  writeFile(t.folder + L"in.bin", pattern(1000, 6));
  t.db.execute(L"START TRANSACTION");
  t.db.execute(L"SELECT id FROM " + t.table + L" WHERE id = 1 FOR UPDATE");
  const auto [kind, message] = failureKindOf([&] { t.write(L"in.bin", 4096, Variant::integer(1), nullptr); });
  CAPTURE(toAnsi(message));
  CHECK(kind == FailureKind::DatabaseBusy);
  t.db.execute(L"ROLLBACK");
  // A read does not wait for the lock.
  t.db.execute(L"START TRANSACTION");
  t.db.execute(L"UPDATE " + t.table + L" SET img = NULL WHERE id = 1");
  CHECK(t.read(L"out.bin", 4096, 1, nullptr));
  CHECK(readFile(t.folder + L"out.bin") == old);
  t.db.execute(L"ROLLBACK");
}

TEST_CASE("MariaDB: a connection the server ends mid-transfer fails as a lost connection") {
  const Bytes old = pattern(300, 7), content = pattern(3 * (1 << 20), 8);
  for (const bool write : {true, false}) {
    CAPTURE(write);
    TransferFixture t(mariadb(), L"maria_lost");
    t.db.insert(t.table, 1, write ? old : content);
    writeFile(t.folder + L"in.bin", content);
    RecordingEvents events;
    events.onPercent = [&](long percent, VARIANT_BOOL*) {
      if (percent == 10) endOtherConnections();
    };
    const auto [kind, message] = failureKindOf([&] {
      if (write) t.write(L"in.bin", 4096, Variant::integer(1), &events);
      else t.read(L"out.bin", 4096, 1, &events);
    });
    CAPTURE(toAnsi(message));
    CHECK(kind == FailureKind::ConnectionLost);
    CHECK(message.starts_with(L"The connection to the database server was lost"));
    // The fixture's own connection went too.
    Database after(mariadb());
    CHECK(after.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 1") == (write ? old : content));
  }
}

TEST_CASE("MariaDB: a write through a view is refused where a table the view reads cannot roll back") {
  struct Case {
    const char* what;
    const wchar_t* engine;  // of the table under the views
    int views;              // views over it, each over the one before
    bool refused;
  };
  const Case cases[] = {
      {"a view of a MyISAM table", L"MyISAM", 1, true},
      {"a view of a view of an Aria table", L"Aria", 2, true},
      {"a view of an InnoDB table", L"InnoDB", 1, false},
  };
  for (const Case& c : cases) {
    CAPTURE(std::string(c.what));
    TransferFixture t(mariadb(), L"maria_view_base");
    t.db.execute(L"ALTER TABLE " + t.table + L" ENGINE=" + c.engine);
    const Bytes old = pattern(200, 20);
    t.db.insert(t.table, 1, old);
    std::wstring view = t.table;
    for (int level = 1; level <= 3; ++level) {
      t.db.execute(L"DROP VIEW IF EXISTS " + tableName(L"maria_view") + std::to_wstring(level));
    }
    for (int level = 1; level <= c.views; ++level) {
      const std::wstring next = tableName(L"maria_view") + std::to_wstring(level);
      t.db.execute(L"CREATE VIEW " + next + L" AS SELECT id, img FROM " + view);
      view = next;
    }
    writeFile(t.folder + L"in.bin", pattern(70000, 21));
    const auto write = [&](const VARIANT& id) {
      return korvane::writeFileToDatabase(t.backend.connection, t.folder + L"in.bin", 4096, view, L"img", L"id", id,
                                          nullptr);
    };
    if (!c.refused) {
      CHECK(write(Variant::missing()));
      CHECK(t.rows() == 2);
      continue;
    }
    // A new row, and a row by key (which a view without a key of its own
    // could not take anyway): refused for the engine before anything else.
    const Variant ids[] = {Variant::missing(), Variant::integer(1)};
    for (const Variant& id : ids) {
      CAPTURE(id.type());
      const auto [kind, message] = failureKindOf([&] { write(id); });
      CAPTURE(toAnsi(message));
      CHECK(kind == FailureKind::BadArgument);
      CHECK(contains(message, c.engine));
      CHECK(contains(message, t.table.c_str()));
      CHECK(t.rows() == 1);
      CHECK(t.stored(1) == old);
    }
  }
}

TEST_CASE("MariaDB: a row identified by bytes, a real, an unsigned number or any other type is written and read") {
  struct Case {
    const wchar_t* type;  // of the primary key k
    const wchar_t* key;   // the row's k, as SQL
    const wchar_t* other; // another row's k
  };
  const Case cases[] = {
      // Bytes that are no valid text (and a zero, a quote, a backslash).
      {L"BINARY(16)", L"X'FFFE00C3280A0D5C27224D6172696121'", L"X'00000000000000000000000000000001'"},
      {L"VARBINARY(8)", L"X'80'", L"X'8000'"},
      // Reals that their text does not give back exactly.
      {L"FLOAT", L"1.1", L"16777217"},
      {L"DOUBLE", L"0.1", L"0.30000000000000004"},
      {L"BIGINT UNSIGNED", L"18446744073709551615", L"9223372036854775808"},
      {L"DECIMAL(30,10)", L"12345678901234567890.0123456789", L"12345678901234567890.012345679"},
      {L"DATETIME(6)", L"'2024-02-29 12:34:56.789012'", L"'2024-02-29 12:34:56.789013'"},
      {L"VARCHAR(20)", L"'Gr\u00fc\u00dfe \u00e6\u00f8'", L"'Grusse'"},
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.type));
    Backend backend = mariadb();
    backend.identity = L"k " + std::wstring(c.type) + L" PRIMARY KEY, ";
    backend.order = L"k";
    TransferFixture t(backend, L"maria_identity");
    const Bytes content = pattern(2 * (1 << 20) + 3, 24);
    t.db.execute(L"INSERT INTO " + t.table + L" (k, id, img) VALUES (" + c.key + L", 1, X'0102'), (" + c.other +
                 L", 2, X'0304')");
    writeFile(t.folder + L"in.bin", content);
    CHECK(t.write(L"in.bin", 65536, Variant::integer(1), nullptr));
    CHECK(t.stored(1) == content);
    CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 2") == Bytes{std::byte{3}, std::byte{4}});
    CHECK(t.read(L"out.bin", 65536, 1, nullptr));
    CHECK(readFile(t.folder + L"out.bin") == content);
    // The same bytes again: an UPDATE that changes nothing, which MariaDB
    // counts as no row, still reached its row.
    CHECK(t.write(L"in.bin", 1048576, Variant::integer(1), nullptr));
    CHECK(t.stored(1) == content);
  }
}

TEST_CASE("MariaDB: an unsigned key above the signed 64-bit range keeps its value both ways") {
  Database db(mariadb());
  const std::wstring table = tableName(L"maria_unsigned");
  db.execute(L"DROP TABLE IF EXISTS " + table);
  db.execute(L"CREATE TABLE " + table + L" (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, img LONGBLOB) "
             L"AUTO_INCREMENT = 9223372036854775813");
  const std::wstring folder = scratchFolder(L"maria_unsigned");
  const Bytes first = pattern(5000, 25), second = pattern(6000, 26);
  writeFile(folder + L"first.bin", first);
  writeFile(folder + L"second.bin", second);
  const std::uint64_t key = 9223372036854775813u;  // 2^63 + 5
  const auto write = [&](const wchar_t* file, const VARIANT& id) {
    return korvane::writeFileToDatabase(mariadb().connection, folder + file, 4096, table, L"img", L"id", id, nullptr);
  };
  const korvane::TransferResult added = write(L"first.bin", Variant::missing());
  CHECK(added);
  CHECK(added.storedKey() == SqlKey(key));

  // The key as a client hands it back: an unsigned 64-bit integer, a Decimal
  // (what LastKey gives a script), the digits as a text.
  Variant unsignedKey, decimalKey;
  V_VT(unsignedKey.get()) = VT_UI8;
  V_UI8(unsignedKey.get()) = key;
  REQUIRE(SUCCEEDED(VarDecFromUI8(key, &V_DECIMAL(decimalKey.get()))));
  V_VT(decimalKey.get()) = VT_DECIMAL;
  for (const Variant* id : {&unsignedKey, &decimalKey}) {
    CAPTURE(id->type());
    const korvane::TransferResult byKey = write(L"second.bin", *id);
    CHECK(byKey);
    CHECK(byKey.storedKey() == SqlKey(key));
    CHECK(korvane::readFileFromDatabase(mariadb().connection, folder + L"out.bin", 4096, table, L"img", L"id", *id,
                                        nullptr));
    CHECK(readFile(folder + L"out.bin") == second);
  }
  CHECK(korvane::readFileFromDatabase(mariadb().connection, folder + L"out.bin", 4096, table, L"img", L"id",
                                      Variant::text(L"9223372036854775813"), nullptr));
  CHECK(db.number(L"SELECT COUNT(*) FROM " + table) == 1);

  // The listing, and a page after it.
  const korvane::StoredFiles files =
      korvane::listStoredFiles(mariadb().connection, table, L"img", L"id", Variant::missing(), 10).files;
  REQUIRE(files.size() == 1);
  CHECK(files[0].key == SqlKey(key));
  CHECK(files[0].bytes == 6000);
  CHECK(korvane::listStoredFiles(mariadb().connection, table, L"img", L"id", decimalKey, 10).files.empty());
  // The digits as a text, in a field of numbers, are that number.
  CHECK(korvane::listStoredFiles(mariadb().connection, table, L"img", L"id", Variant::text(L"9223372036854775813"), 10)
            .files.empty());
  db.execute(L"DROP TABLE " + table);
}

TEST_CASE("MariaDB: a table named as Korvane's work tables once were is written and read") {
  for (const wchar_t* name : {L"korvane_slices", L"korvane_seq"}) {
    CAPTURE(toAnsi(name));
    Database db(mariadb());
    db.execute(std::wstring(L"DROP TABLE IF EXISTS ") + name);
    db.execute(std::wstring(L"CREATE TABLE ") + name + L" (rid INTEGER AUTO_INCREMENT PRIMARY KEY, id integer, "
               L"img LONGBLOB)");
    db.insert(name, 1, pattern(10, 27));
    const std::wstring folder = scratchFolder(L"maria_work_tables");
    const Bytes content = pattern(3 * (1 << 20) + 5, 28);
    writeFile(folder + L"in.bin", content);
    CHECK(korvane::writeFileToDatabase(mariadb().connection, folder + L"in.bin", 65536, name, L"img", L"id",
                                       Variant::integer(1), nullptr));
    CHECK(korvane::readFileFromDatabase(mariadb().connection, folder + L"out.bin", 65536, name, L"img", L"id",
                                        Variant::integer(1), nullptr));
    CHECK(readFile(folder + L"out.bin") == content);
    db.execute(std::wstring(L"DROP TABLE ") + name);
  }
}

TEST_CASE("MariaDB: a write in a read-only transaction fails as a read-only database") {
  Backend backend = mariadb();
  backend.connection += L";InitStmt={SET SESSION TRANSACTION READ ONLY}";
  TransferFixture t(mariadb(), L"maria_read_only");
  const Bytes old = pattern(300, 29);
  t.db.insert(t.table, 1, old);
  writeFile(t.folder + L"in.bin", pattern(1000, 30));
  const auto [kind, message] = failureKindOf([&] {
    korvane::writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, t.table, L"img", L"id",
                                 Variant::integer(1), nullptr);
  });
  CAPTURE(toAnsi(message));
  CHECK(kind == FailureKind::DatabaseReadOnly);
  CHECK(t.stored(1) == old);
}
