// What the ODBC backend does on MariaDB that no other database needs: the
// server's and the field's limits checked before anything is sent, tables
// that cannot roll back refused, a row stored again unchanged, reads through
// slices copied on the server, a lock held too long and a connection the
// server ends, each told by its kind.
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"

#include <string>
#include <utility>

using namespace korvane::test;
using korvane::Failure;
using korvane::FailureKind;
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
