// Sessions one after another on one connection the caller keeps open, on
// each database an ODBC link serves: writes, reads, listings and deletes,
// with failed and abandoned sessions between them, and a connection the
// server ended, which every later session names as lost.
#include <windows.h>
#include <doctest/doctest.h>

#include "TransferFixture.h"
#include "odbc/Documents.h"
#include "odbc/Link.h"
#include "odbc/Sessions.h"
#include "support/ConnectionString.h"
#include "support/Pieces.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using namespace korvane::test;
using korvane::ConnectionString;
using korvane::FailureKind;
using korvane::SqlName;
using korvane::odbc::Link;

namespace {

// Where a write's bytes come from, for a session that reads them again.
struct Bytes final : korvane::WriteSource {
  const std::vector<std::byte>& content;
  explicit Bytes(const std::vector<std::byte>& bytes) : content(bytes) {}
  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) override {
    const auto count = static_cast<std::size_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(content.size()) - offset, 0, buffer.size()));
    std::memcpy(buffer.data(), content.data() + offset, count);
    return count;
  }
};

// The ODBC databases, each with the statements that name the server's
// process of a connection and end it (none for SQLite, which has no server).
struct LinkedDatabase {
  const Backend& backend;
  const wchar_t* processOfConnection;
  const wchar_t* endProcess;  // the process's number between these two
  const wchar_t* endProcessAfter;
};

std::vector<LinkedDatabase> linkedDatabases() {
  return {{backends()[0], nullptr, nullptr, nullptr},
          {postgres(), L"SELECT pg_backend_pid()", L"SELECT pg_terminate_backend(", L")"},
          {mariadb(), L"SELECT CONNECTION_ID()", L"KILL CONNECTION ", L""}};
}

std::int64_t numberOn(const Link& link, const std::wstring& sql) {
  const korvane::odbc::Statement statement = link.connection().newStatement();
  korvane::odbc::check(SQLExecDirectW(statement.get(), korvane::odbc::sqlText(sql), SQL_NTS), statement);
  korvane::odbc::check(SQLFetch(statement.get()), statement);
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  korvane::odbc::check(SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &value, 0, &indicator), statement);
  return value;
}

// The kind of the Failure `call` throws; Unclassified when it throws none.
template <class Call>
FailureKind kindOf(Call call) {
  try {
    call();
  } catch (const korvane::Failure& failure) {
    return failure.kind();
  }
  FAIL_CHECK("no failure");
  return FailureKind::Unclassified;
}

struct KeptTable {
  Link& link;
  const std::wstring& table;

  korvane::TableRows rows() const {
    return {SqlName::parse(L"Table", table), SqlName::parse(L"Field", L"img"), SqlName::parse(L"Key", L"id"), false};
  }
  korvane::KeyedRow row(int id) const {
    return {SqlName::parse(L"Table", table), SqlName::parse(L"Field", L"img"), SqlName::parse(L"Key", L"id"), id};
  }

  // Writes `content` into row `id` in pieces; commits unless `abandon`,
  // which ends the session after its second piece.
  void write(int id, const std::vector<std::byte>& content, bool abandon = false) {
    auto session = korvane::odbc::openWriteSession(link, rows());
    const Variant key = Variant::integer(id);
    REQUIRE(session->findRow(korvane::WriteKey(*key.get())));
    Bytes source(content);
    korvane::PieceWriter& writer = session->beginWrite(static_cast<std::int64_t>(content.size()), source);
    const std::span<const std::byte> all(content);
    for (std::size_t offset = 0, pieces = 0; offset < all.size(); offset += korvane::PieceSize) {
      writer.put(all.subspan(offset, std::min(korvane::PieceSize, all.size() - offset)));
      if (abandon && ++pieces == 2) return;  // destroyed without its finish or commit
    }
    std::vector<std::byte> scratch(korvane::PieceSize);
    writer.finish(scratch);
    session->commit();
    session->close();
  }

  // Reads row `id` whole, or only its first piece when `abandon`.
  std::vector<std::byte> read(int id, bool abandon = false) {
    auto session = korvane::odbc::openReadSession(link, row(id));
    std::vector<std::byte> content(static_cast<std::size_t>(session->field().bytes));
    for (std::size_t offset = 0; offset < content.size();) {
      const std::size_t wanted = std::min(korvane::PieceSize, content.size() - offset);
      const std::size_t got = session->read(std::span(content).subspan(offset, wanted)).value_or(0);
      REQUIRE(got > 0);
      offset += got;
      if (abandon) return {};
    }
    session->close();
    return content;
  }
};

}  // namespace

TEST_CASE("a kept link serves one session after another, failed and abandoned ones between them") {
  for (const LinkedDatabase& database : linkedDatabases()) {
    const Backend& backend = database.backend;
    CAPTURE(std::string(backend.name));
    TransferFixture t(backend, L"kept_link");
    for (int id = 0; id < 3; ++id) t.db.insert(t.table, id, std::nullopt);
    Link link(ConnectionString(connectionOf(backend)));
    KeptTable kept{link, t.table};
    const korvane::DocumentTable documents{SqlName::parse(L"Table", t.table), SqlName::parse(L"Field", L"img"),
                                           SqlName::parse(L"Key", L"id"), {}};

    for (int id = 0; id < 3; ++id) {
      CAPTURE(id);
      // Pieces enough for the work tables a database keeps for a connection
      // (PostgreSQL's staged pieces, MariaDB's slices).
      const std::vector<std::byte> content = pattern(2 * korvane::PieceSize + 1000, static_cast<std::uint32_t>(id + 1));
      kept.write(id, content);
      CHECK(kept.read(id) == content);

      // A session that fails, one abandoned mid-write and one mid-read:
      // each leaves the row as it was and the link ready for the next.
      const korvane::TableRows missing{SqlName::parse(L"Table", t.table + L"_missing"),
                                       SqlName::parse(L"Field", L"img"), SqlName::parse(L"Key", L"id"), false};
      CHECK(kindOf([&] { korvane::odbc::openWriteSession(link, missing); }) == FailureKind::NoSuchTable);
      kept.write(id, pattern(2 * korvane::PieceSize + 1000, 99), true);
      kept.read(id, true);
      CHECK(kept.read(id) == content);
      CHECK(t.stored(id) == content);

      const korvane::StoredFilesPage page = korvane::odbc::listStoredFiles(
          link, {SqlName::parse(L"Table", t.table), SqlName::parse(L"Field", L"img"), SqlName::parse(L"Key", L"id"),
                 std::nullopt, 10});
      CHECK(page.files.size() == static_cast<std::size_t>(3 - id));
      CHECK(korvane::odbc::openDocumentRows(link, documents)->deleteKeyed(id) == 1);
      CHECK(t.rows() == 2 - id);
    }
  }
}

TEST_CASE("a kept link whose connection the server ended says so in the session that meets it and every later one") {
  for (const LinkedDatabase& database : linkedDatabases()) {
    if (!database.endProcess) continue;
    const Backend& backend = database.backend;
    CAPTURE(std::string(backend.name));
    TransferFixture t(backend, L"kept_link_lost");
    t.db.insert(t.table, 1, pattern(1000));
    Link link(ConnectionString(connectionOf(backend)));
    KeptTable kept{link, t.table};
    CHECK(kept.read(1) == pattern(1000));
    const std::int64_t process = numberOn(link, database.processOfConnection);
    t.db.execute(database.endProcess + std::to_wstring(process) + database.endProcessAfter);
    CHECK(kindOf([&] { kept.read(1); }) == FailureKind::ConnectionLost);
    const std::wstring message = failureOf([&] { kept.write(1, pattern(10)); });
    CHECK(message.find(L"connect again") != std::wstring::npos);
    CHECK(kindOf([&] { kept.write(1, pattern(10)); }) == FailureKind::ConnectionLost);
  }
}
