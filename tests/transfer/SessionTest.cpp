#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
#include "transfer/OpenSession.h"

#include <algorithm>
#include <cstring>

using namespace korvane::test;
using korvane::SqlName;

namespace {

// Places `size` bytes of 1 in the session's room and appends them.
void appendBytes(korvane::DatabaseSession& session, std::size_t size) {
  std::memset(session.chunkRoom(size).data(), 1, size);
  session.append(size);
}

// Where appendBytes's bytes come from, for a session that reads them again.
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

TEST_CASE("field values come typed the way ADO types them") {
  struct Column {
    const wchar_t* sqliteType;
    const wchar_t* postgresType;
    const wchar_t* literal;
    VARTYPE expected;
  };
  const Column columns[] = {
      {L"INTEGER", L"integer", L"7", VT_I4},
      {L"SMALLINT", L"smallint", L"7", VT_I2},
      {L"BIGINT", L"bigint", L"7", VT_I8},
      {L"DOUBLE", L"double precision", L"1.5", VT_R8},
      {nullptr, L"real", L"1.5", VT_R4},
      {nullptr, L"numeric(10,2)", L"1.5", VT_DECIMAL},
      {L"TEXT", L"text", L"'x'", VT_BSTR},
      {L"VARCHAR(20)", L"varchar(20)", L"'x'", VT_BSTR},
      {L"TIMESTAMP", L"timestamp", L"'2003-01-02 03:04:05'", VT_DATE},
      {L"BLOB", L"bytea", L"NULL", VT_NULL},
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
      auto session = korvane::openSession(
          backend.connection, korvane::TableRows{SqlName::parse(L"Table", table),
                                                 SqlName::parse(L"ImageField", L"img"),
                                                 SqlName::parse(L"IDField", L"K")});
      REQUIRE_FALSE(session->atEnd());
      const korvane::KeyValue key = session->keyValue();
      const korvane::Variant& value = key.value();
      CHECK(value.type() == c.expected);
      if (c.expected == VT_DATE) {
        SYSTEMTIME time{2003, 1, 0, 2, 3, 4, 5, 0};
        DATE date = 0;
        SystemTimeToVariantTime(&time, &date);
        CHECK(V_DATE(value.get()) == doctest::Approx(date).epsilon(1e-9));
      }
      session->moveNext();
      CHECK(session->atEnd());
      session->close();
    }
  });
}

TEST_CASE("a session ends in a rollback unless commit saved the row") {
  forEachBackend([&](const Backend& backend) {
    TransferFixture t(backend, L"session");
    const korvane::TableRows rows{SqlName::parse(L"Table", t.table), SqlName::parse(L"ImageField", L"img"), {}};
    {
      auto session = korvane::openSession(backend.connection, rows);
      session->addNew();
      Ones ones(10);
      session->beginWrite(10, ones);
      appendBytes(*session, 10);
      session->close();
    }
    {
      auto session = korvane::openSession(backend.connection, rows);
      session->addNew();
      Ones ones(10);
      session->beginWrite(10, ones);
      appendBytes(*session, 10);
    }  // destroyed without close
    CHECK(t.rows() == 0);
    auto session = korvane::openSession(backend.connection, rows);
    session->addNew();
    Ones ones(20);
    session->beginWrite(20, ones);
    appendBytes(*session, 10);
    appendBytes(*session, 10);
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
      auto session = korvane::openSession(backend.connection, rows);
      session->addNew();
      Ones ones(1000);
      session->beginWrite(1000, ones);
      appendBytes(*session, 10);  // 990 bytes still to come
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
