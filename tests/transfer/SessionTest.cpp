#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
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

TEST_CASE("key field values come typed the way ADO types them") {
  struct Column {
    const wchar_t* sqliteType;
    const wchar_t* postgresType;
    const wchar_t* literal;
    VARTYPE expected;
    Variant (*key)();  // a key equal to the literal, of the expected type
  };
  const Column columns[] = {
      {L"INTEGER", L"integer", L"7", VT_I4, [] { return Variant::integer(7); }},
      {L"SMALLINT", L"smallint", L"7", VT_I2, [] { return Variant::integer(7); }},
      {L"BIGINT", L"bigint", L"7", VT_I8, [] { return Variant::integer(7); }},
      {L"DOUBLE", L"double precision", L"1.5", VT_R8, [] { return Variant::real(1.5); }},
      {nullptr, L"real", L"1.5", VT_R4, [] { return Variant::real(1.5); }},
      {nullptr, L"numeric(10,2)", L"1.5", VT_DECIMAL, nullptr},
      {L"TEXT", L"text", L"'x'", VT_BSTR, [] { return Variant::text(L"x"); }},
      {L"VARCHAR(20)", L"varchar(20)", L"'x'", VT_BSTR, [] { return Variant::text(L"x"); }},
      // The embedded engine's dates come from julianday() and may differ from
      // the exact date in their last bits, which a key compares: not tried.
      {L"TIMESTAMP", L"timestamp", L"'2003-01-02 03:04:05'", VT_DATE, nullptr},
      {L"BLOB", L"bytea", L"NULL", VT_NULL, nullptr},
  };
  forEachBackend([&](const Backend& backend) {
    const bool sqlite = isSqlite(backend);
    Database db(backend);
    const std::wstring table = tableName(L"typed");
    for (const Column& c : columns) {
      const wchar_t* type = sqlite ? c.sqliteType : c.postgresType;
      if (!type) continue;
      CAPTURE(toAnsi(type));
      db.execute(L"DROP TABLE IF EXISTS " + table);
      db.execute(L"CREATE TABLE " + table + L" (" + backend.identity + L"k " + type + L", img " +
                 backend.blobType + L")");
      db.execute(L"INSERT INTO " + table + L" (k) VALUES (" + c.literal + L")");
      CHECK(keyTypeOf(backend, table, L"K") == c.expected);
      if (!c.key) continue;
      auto session = korvane::openWriteSession(
          backend.connection, korvane::TableRows{SqlName::parse(L"Table", table),
                                                 SqlName::parse(L"ImageField", L"img"),
                                                 SqlName::parse(L"IDField", L"K")});
      CHECK(session->findRow(c.key()));
      session->close();
    }
  });
}

TEST_CASE("a session ends in a rollback unless commit saved the row") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"session");
    const korvane::TableRows rows{SqlName::parse(L"Table", t.table), SqlName::parse(L"ImageField", L"img"), {}};
    for (bool closed : {true, false}) {
      auto session = korvane::openWriteSession(backend.connection, rows);
      session->addRow();
      Ones ones(10);
      korvane::PieceWriter& writer = session->beginWrite(10, ones);
      putBytes(writer, 10);
      writer.finish(scratch());
      if (closed) session->close();
    }  // destroyed without commit, closed or not
    CHECK(t.rows() == 0);
    auto session = korvane::openWriteSession(backend.connection, rows);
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
    const korvane::TableRows rows{SqlName::parse(L"Table", t.table), SqlName::parse(L"ImageField", L"img"), {}};
    for (bool closed : {true, false}) {
      CAPTURE(closed);
      auto session = korvane::openWriteSession(backend.connection, rows);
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
    const std::vector<std::byte> content = pattern(3000, 5);
    t.db.insert(t.table, 1, content);
    t.db.insert(t.table, 2, std::nullopt);
    t.db.insert(t.table, 3, std::vector<std::byte>{});
    const auto open = [&](std::int64_t key) {
      return korvane::openReadSession(backend.connection,
                                      korvane::KeyedRow{SqlName::parse(L"Table", t.table),
                                                        SqlName::parse(L"ImageField", L"img"),
                                                        SqlName::parse(L"IDField", L"id"), key});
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
