#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
#include "support/Bstr.h"
#include "support/KeyLiteral.h"
#include "support/Text.h"
#include "transfer/Backends.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using namespace korvane::test;
using korvane::SqlName;

namespace {

// Puts a piece of `size` bytes of 1.
void putBytes(korvane::PieceWriter& writer, std::size_t size) {
  const std::vector<std::byte> piece(size, std::byte{1});
  writer.put(piece);
}

// Scratch memory for a writer's finish.
std::span<std::byte> scratch() {
  static std::vector<std::byte> memory(korvane::PieceSize);
  return memory;
}

// Where putBytes's bytes come from, for a session that reads them again.
struct Ones final : korvane::WriteSource {
  std::int64_t size;
  explicit Ones(std::int64_t bytes) : size(bytes) {}
  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) override {
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(size - offset, 0, buffer.size()));
    std::memset(buffer.data(), 1, count);
    return count;
  }
};

}  // namespace

TEST_CASE("a write by key reaches the row that a read with the same key reads") {
  struct Case {
    const char* what;
    const wchar_t* keyType;
    std::vector<const wchar_t*> keys;  // the rows' keys as SQL literals, in the table's order
    Variant (*id)();
    int rowWritten;  // its position among the rows, or -1 for none
    // Whether a read by the key reads it back: not where equal keys leave the
    // first to the database (PostgreSQL answers them in no fixed order).
    bool readBack = true;
    // The row MariaDB writes where it compares otherwise: a number with a
    // text column as numbers ('01' = 1), and texts without letter case
    // under its default collation (utf8mb4_general_ci).
    std::optional<int> rowOnMariaDb = {};
  };
  const Case cases[] = {
      {"a number against text keys, '01' before '1'", L"varchar(10)", {L"'01'", L"'1'"},
       [] { return Variant::integer(1); }, 1, true, 0},
      {"a text that reads as a number, the same", L"varchar(10)", {L"'01'", L"'1'"},
       [] { return Variant::text(L"1"); }, 1, true, 0},
      {"a text in apostrophes is the text inside", L"varchar(10)", {L"'1'", L"'01'"},
       [] { return Variant::text(L"'01'"); }, 1},
      {"a plain text is the key it is", L"varchar(10)", {L"'x5'", L"'Smith'"},
       [] { return Variant::text(L"Smith"); }, 1},
      {"letter case counts", L"varchar(10)", {L"'Smith'"}, [] { return Variant::text(L"SMITH"); }, -1, true, 0},
      {"a real against whole numbers", L"integer", {L"4", L"5"}, [] { return Variant::real(5.0); }, 1},
      {"equal keys: the first", L"integer", {L"7", L"7"}, [] { return Variant::integer(7); }, 0, false},
      {"a key no row has", L"integer", {L"7"}, [] { return Variant::integer(8); }, -1},
  };
  forEachBackend([&](const Backend& backend) {
    for (const Case& c : cases) {
      CAPTURE(c.what);
      const int rowWritten = &backend == &mariadb() ? c.rowOnMariaDb.value_or(c.rowWritten) : c.rowWritten;
      TransferFixture t(backend, L"same_row", L", k " + std::wstring(c.keyType));
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        t.db.insert(t.table, static_cast<int>(i), std::nullopt);
        t.db.execute(L"UPDATE " + t.table + L" SET k = " + c.keys[i] + L" WHERE id = " + std::to_wstring(i));
      }
      writeFile(t.folder + L"in.bin", pattern(300, 7));
      const Variant id = c.id();
      const bool written =
          korvane::writeFileToDatabase(backend.connection, t.folder + L"in.bin", 4096, t.table, L"img", L"k", id,
                                       nullptr);
      CHECK(written == (rowWritten >= 0));
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        CAPTURE(i);
        CHECK(t.stored(static_cast<int>(i)).has_value() == (static_cast<int>(i) == rowWritten));
      }
      // A read by the same key reads what the write stored, where the read
      // takes the key (a plain text it does not).
      if (!written || !c.readBack) continue;
      if (V_VT(&static_cast<const VARIANT&>(id)) == VT_BSTR &&
          !korvane::parseKeyLiteral(korvane::trimmed(korvane::Bstr::view(V_BSTR(&static_cast<const VARIANT&>(id)))))) {
        continue;
      }
      CHECK(korvane::readFileFromDatabase(backend.connection, t.folder + L"out.bin", 4096, t.table, L"img", L"k",
                                          id, nullptr));
      CHECK(readFile(t.folder + L"out.bin") == pattern(300, 7));
    }
  });
}

TEST_CASE("a row is changed through its identifier whatever the identifier's value") {
  forEachBackend([&](const Backend& backend) {
    // Negative whole numbers, and the ends of a 32-bit field: a driver that
    // took them for unsigned would reach no row.
    for (const wchar_t* identifier : {L"-5", L"-2147483648", L"2147483647"}) {
      CAPTURE(korvane::test::toAnsi(identifier));
      TransferFixture t(backend, L"identifier_values");
      const std::vector<std::byte> neighbour = pattern(100, 8), content = pattern(5000, 9);
      t.db.insert(t.table, 1, pattern(50, 7));
      t.db.insert(t.table, 2, neighbour);
      t.db.execute(L"UPDATE " + t.table + L" SET " + backend.order + L" = " + identifier + L" WHERE id = 1");
      writeFile(t.folder + L"in.bin", content);
      CHECK(t.write(L"in.bin", 4096, Variant::integer(1), nullptr));
      CHECK(t.db.bytes(L"SELECT img FROM " + t.table + L" WHERE id = 1") == content);
      CHECK(t.stored(2) == neighbour);
      CHECK(t.read(L"out.bin", 4096, 1, nullptr));
      CHECK(readFile(t.folder + L"out.bin") == content);
    }
  });
}

TEST_CASE("a session ends in a rollback unless commit saved the row") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"session");
    const auto database = korvane::openDatabase(backend.connection);
    const korvane::TableRows rows{SqlName::parse(L"Table", t.table), SqlName::parse(L"Field", L"img"), {}, true};
    for (bool closed : {true, false}) {
      auto session = database->openWriteSession(rows);
      session->addRow();
      Ones ones(10);
      korvane::PieceWriter& writer = session->beginWrite(10, ones);
      putBytes(writer, 10);
      writer.finish(scratch());
      if (closed) session->close();
    }  // destroyed without commit, closed or not
    CHECK(t.rows() == 0);
    auto session = database->openWriteSession(rows);
    session->addRow();
    Ones ones(20);
    korvane::PieceWriter& writer = session->beginWrite(20, ones);
    putBytes(writer, 10);
    putBytes(writer, 10);
    writer.finish(scratch());
    session->commit();
    session->close();
    CHECK(t.db.number(L"SELECT " + backend.lengthOf + L"(img) FROM " + t.table) == 20);
  });
}

TEST_CASE("a session closed while the driver waits for the field's data leaves no transaction behind") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"session_waiting");
    const auto database = korvane::openDatabase(backend.connection);
    const korvane::TableRows rows{SqlName::parse(L"Table", t.table), SqlName::parse(L"Field", L"img"), {}, true};
    for (bool closed : {true, false}) {
      CAPTURE(closed);
      auto session = database->openWriteSession(rows);
      session->addRow();
      Ones ones(1000);
      putBytes(session->beginWrite(1000, ones), 10);  // 990 bytes still to come
      if (closed) {
        session->close();
      } else {
        session.reset();
      }
      // A transaction left open would keep the table locked: the change
      // below would wait, here at most two seconds, and fail.
      Backend waitingTwoSeconds = backend;
      waitingTwoSeconds.connection += L";Timeout=2000";
      Database other(waitingTwoSeconds);
      if (std::string(backend.name) == "PostgreSQL") other.execute(L"SET lock_timeout = '2s'");
      CHECK_NOTHROW(other.execute(L"ALTER TABLE " + t.table + L" ADD COLUMN extra" + std::to_wstring(closed) +
                                  L" integer"));
      CHECK(t.rows() == 0);
    }
  });
}

TEST_CASE("a read session tells what the field holds and reads it in order") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"session_read");
    const auto database = korvane::openDatabase(backend.connection);
    const std::vector<std::byte> content = pattern(3000, 5);
    t.db.insert(t.table, 1, content);
    t.db.insert(t.table, 2, std::nullopt);
    t.db.insert(t.table, 3, std::vector<std::byte>{});
    const auto open = [&](std::int64_t key) {
      return database->openReadSession(korvane::KeyedRow{SqlName::parse(L"Table", t.table),
                                                        SqlName::parse(L"Field", L"img"),
                                                        SqlName::parse(L"Key field", L"id"), key});
    };
    using State = korvane::StoredField::State;
    struct Case {
      std::int64_t key;
      State state;
      std::int64_t bytes;
    };
    for (const Case& c : {Case{1, State::Value, 3000}, Case{2, State::Null, 0}, Case{3, State::Value, 0},
                          Case{4, State::NoRow, 0}}) {
      CAPTURE(c.key);
      auto session = open(c.key);
      const korvane::StoredField stored = session->field();
      CHECK(stored.state == c.state);
      CHECK(stored.bytes == c.bytes);
      session->close();
    }
    auto session = open(1);
    REQUIRE(session->field().bytes == 3000);
    std::vector<std::byte> read(4096);
    CHECK(session->read(std::span(read).first(1000)) == 1000u);
    CHECK(session->read(std::span(read).subspan(1000)) == 2000u);  // fewer than asked: the end
    read.resize(3000);
    CHECK(read == content);
    session->close();
  });
}
