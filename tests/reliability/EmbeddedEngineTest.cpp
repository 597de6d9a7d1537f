// The embedded engine (Provider=Korvane.SQLite) against what a client's
// database may hold and what its Data Source may name: a table's rules that
// read the values written (CHECK constraints, triggers, and the same on the
// other SQL backends, which must agree); a write's memory beside a reader;
// Data Sources that name devices; one database file reached by other names
// (a link, its short name, another letter case), with a client killed in
// the middle of a write through one of them; and CreateStore on what a
// write refuses. Writes that must show their own memory or be killed run
// in a process of their own (embedded_writer_child).
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaseTable.h"
#include "ChildProcess.h"
#include "ErrorObject.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TransferFixture.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Handle.h"

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::UniqueHandle;
using Bytes = std::vector<std::byte>;
using namespace std::chrono_literals;

namespace {

// The embedded engine's backend is taken by position, as the second entry of backends().
const Backend& embedded() { return backends()[1]; }
std::wstring on(const std::wstring& file) { return L"Provider=Korvane.SQLite;Data Source=" + file; }

// A CInOutFileDB of the loaded DLL, each call's outcome as text: "true",
// "false" or "false: " and the error object's description for a transfer,
// "done" or "failed: " and the description for CreateStore.
class Client {
 public:
  // REQUIRE ends the test case at once if the object cannot be made, so later calls never meet an
  // empty object_.
  explicit Client(const ServerModule& server) { REQUIRE(server.create(CLSID_CInOutFileDB, object_) == S_OK); }

  // Into the row whose id is `key`, or a new row.
  std::string write(const std::wstring& connection, const std::wstring& file, const std::wstring& table,
                    std::optional<long> key = 1) {
    const Bstr c(connection), f(file), t(table), img(L"img"), id(L"id");
    // An empty key passes a missing Variant, which asks for a new row instead of the row with that
    // id.
    const Variant row = key ? Variant::integer(*key) : Variant::missing();
    return outcome(object_->WriteFileToDatabase(c.get(), f.get(), 65536, t.get(), img.get(), id.get(), row));
  }
  std::string read(const std::wstring& connection, const std::wstring& file, const std::wstring& table) {
    const Bstr c(connection), f(file), t(table), img(L"img"), id(L"id");
    // A read always targets row 1.
    return outcome(object_->ReadFileFromDatabase(c.get(), f.get(), 65536, t.get(), img.get(), id.get(),
                                                 Variant::integer(1)));
  }
  std::string createStore(const std::wstring& connection, const std::wstring& table) {
    const Bstr c(connection), t(table), img(L"img"), id(L"id");
    // Any success HRESULT counts as done; a failure carries the error object's text.
    return SUCCEEDED(object_->CreateStore(c.get(), t.get(), img.get(), id.get())) ? "done" : "failed: " + errorText();
  }
  long lastErrorKind() {
    KorvaneErrorKind kind = kvNone;
    // kind starts at kvNone, and the call's HRESULT is not checked.
    object_->get_LastErrorKind(&kind);
    return kind;
  }

 private:
  // Only VARIANT_TRUE counts as true. Any other value is a failure, described with the error
  // object's text when there is one.
  static std::string outcome(VARIANT_BOOL result) {
    if (result == VARIANT_TRUE) return "true";
    const std::string message = errorText();
    return message.empty() ? "false" : "false: " + message;
  }

  ComPtr<ICInOutFileDB3> object_;
};

// Bytes of a file that begin with `head`.
Bytes startingWith(const char* head, std::size_t size, std::uint32_t seed) {
  Bytes bytes = pattern(size, seed);
  // The head's characters overwrite the pattern's first bytes, up to the head's terminating zero.
  // For example, startingWith("MZ", 5004, 2) gives 5004 bytes whose first two are 'M' and 'Z'.
  // size must be at least the head's length, as it is in every call here.
  for (std::size_t i = 0; head[i]; ++i) bytes[i] = std::byte(head[i]);
  return bytes;
}

// "false naming <rule>" for a failure whose message names one of `rules`,
// as each database words it in its own way.
std::string naming(const std::string& outcome, const std::vector<std::string>& rules) {
  // Only failures that carry a message are reduced; "true" and a bare "false" pass through
  // unchanged.
  if (outcome.rfind("false: ", 0) != 0) return outcome;
  for (const std::string& rule : rules) {
    // The first rule found in the message wins, and the database's own wording is dropped. "false:
    // ... no_executables ..." becomes "false naming no_executables".
    if (outcome.find(rule) != std::string::npos) return "false naming " + rule;
  }
  return outcome;
}

bool isPostgres(const Backend& backend) { return &backend == &postgres(); }

// A table whose rules read the values written, spelt in each SQL backend's
// own SQL (SQLite's, PostgreSQL's, MariaDB's): the CHECK no_executables
// refuses a value that starts with "MZ", a BEFORE UPDATE trigger refuses one
// that starts with "PK" with "no archives by update", and AFTER INSERT and
// AFTER UPDATE triggers record each value written in a history table.
struct RulesTable {
  // The CHECK clause goes to TransferFixture as extra table SQL. It uses PostgreSQL's bytea
  // syntax, or the hex-literal syntax shared by SQLite and MariaDB.
  explicit RulesTable(const Backend& backend)
      : fixture(backend, L"rules",
                isPostgres(backend) ? L", CONSTRAINT no_executables CHECK (substring(img from 1 for 2) <> '\\x4d5a'::bytea)"
                                    : L", CONSTRAINT no_executables CHECK (substr(img, 1, 2) <> x'4d5a')"),
        history(tableName(L"rules_history")) {
    Database& db = fixture.db;
    const std::wstring& table = fixture.table;
    // The history table is dropped first, so CREATE TABLE cannot fail on one left from before.
    db.execute(L"DROP TABLE IF EXISTS " + history);
    db.execute(L"CREATE TABLE " + history + L" (id integer, img " + backend.blobType + L")");
    // In SQLite, RAISE(ABORT) inside the BEFORE UPDATE trigger fails the statement with the
    // message. One AFTER trigger per event copies NEW.img into the history.
    if (isSqlite(backend)) {
      db.execute(L"CREATE TRIGGER " + table + L"_refuse BEFORE UPDATE ON " + table +
                 L" WHEN substr(NEW.img, 1, 2) = x'504b' BEGIN SELECT RAISE(ABORT, 'no archives by update'); END");
      for (const wchar_t* event : {L"INSERT", L"UPDATE"}) {
        db.execute(L"CREATE TRIGGER " + table + L"_record_" + event + L" AFTER " + event + L" ON " + table +
                   L" BEGIN INSERT INTO " + history + L" (id, img) VALUES (NEW.id, NEW.img); END");
      }
      // This return keeps SQLite from reaching the MariaDB and PostgreSQL branches below.
      return;
    }
    if (!isPostgres(backend)) {  // MariaDB
      // MariaDB signals SQLSTATE 45000 with the same message, so naming() finds the same text
      // whichever backend raised it.
      db.execute(L"CREATE TRIGGER " + table + L"_refuse BEFORE UPDATE ON " + table +
                 L" FOR EACH ROW BEGIN IF substr(NEW.img, 1, 2) = x'504b' THEN "
                 L"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no archives by update'; END IF; END");
      for (const wchar_t* event : {L"INSERT", L"UPDATE"}) {
        db.execute(L"CREATE TRIGGER " + table + L"_record_" + event + L" AFTER " + event + L" ON " + table +
                   L" FOR EACH ROW INSERT INTO " + history + L" (id, img) VALUES (NEW.id, NEW.img)");
      }
      return;
    }
    // PostgreSQL triggers call functions. The refusing function raises the message, and the
    // recording one returns NULL, which a row-level AFTER trigger's result does not use.
    db.execute(L"CREATE OR REPLACE FUNCTION " + table + L"_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               L"IF substring(NEW.img from 1 for 2) = '\\x504b'::bytea THEN RAISE EXCEPTION 'no archives by update'; "
               L"END IF; RETURN NEW; END $$");
    // In PostgreSQL, trigger names belong to their table, so the short names refuse and record
    // need no table prefix.
    db.execute(L"CREATE TRIGGER refuse BEFORE UPDATE ON " + table + L" FOR EACH ROW EXECUTE FUNCTION " + table +
               L"_refuse()");
    db.execute(L"CREATE OR REPLACE FUNCTION " + table + L"_record() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               L"INSERT INTO " + history + L" (id, img) VALUES (NEW.id, NEW.img); RETURN NULL; END $$");
    db.execute(L"CREATE TRIGGER record AFTER INSERT OR UPDATE ON " + table + L" FOR EACH ROW EXECUTE FUNCTION " +
               table + L"_record()");
  }

  // Row 1 with `old`, and an empty history.
  void reset(const Bytes& old) {
    // The order matters: the AFTER INSERT trigger records the insert of row 1, so the history is
    // emptied only after that insert.
    fixture.db.execute(L"DELETE FROM " + fixture.table);
    fixture.db.insert(fixture.table, 1, old);
    fixture.db.execute(L"DELETE FROM " + history);
  }

  // The rows and the history as they came out, with `file` the file written
  // and `old` row 1's value before.
  std::string state(const Bytes& file, const Bytes& old) {
    Database& db = fixture.db;
    std::string text;
    const std::int64_t rows = fixture.rows();
    // The checks run in order: one row unchanged; one row replaced; row 1 unchanged beside a
    // second row whose Null id holds the file. Anything else is reported with the row count.
    if (rows == 1 && fixture.stored(1) == old) {
      text = "the row as it was";
    } else if (rows == 1 && fixture.stored(1) == file) {
      text = "the row holds the file";
    } else if (rows == 2 && fixture.stored(1) == old &&
               db.bytes(L"SELECT img FROM " + fixture.table + L" WHERE id IS NULL") == file) {
      text = "a new row holds the file";
    } else {
      text = std::to_string(rows) + " rows, row 1 changed";
    }
    const std::int64_t recorded = db.number(L"SELECT COUNT(*) FROM " + history);
    // A refused write must leave no history, and an accepted one exactly one entry that equals the
    // file.
    if (recorded == 0) return text + ", no history";
    if (recorded == 1 && db.bytes(L"SELECT img FROM " + history) == file) return text + ", the history holds the file";
    return text + ", the history holds " + std::to_string(recorded) + " other values";
  }

  TransferFixture fixture;
  std::wstring history;
};

}  // namespace

TEST_CASE("the table's rules hold for every write, on every SQL backend") {
  ServerModule server;
  Client client(server);
  // Each file starts with the two letters a rule looks at: MZ for the CHECK, PK for the update
  // trigger, AB for neither, and OL for row 1's old value.
  const Bytes old = startingWith("OL", 300, 1), executable = startingWith("MZ", 5004, 2),
              archive = startingWith("PK", 5004, 3), allowed = startingWith("AB", 5004, 4);
  forEachBackend([&](const Backend& backend) {
    CaseGroup group("the table's rules (" + std::string(backend.name) + ")");
    RulesTable rules(backend);
    const TransferFixture& t = rules.fixture;
    const std::vector<std::string> named = {"no_executables", "no archives by update"};
    struct Case {
      const char* what;
      const Bytes& file;
      std::optional<long> key;
      const char* expected;
    };
    // The archive is refused only by key, because the refusing trigger fires before UPDATE and a
    // new row is an INSERT.
    const Case cases[] = {
        {"by key, a file the CHECK refuses", executable, 1,
         "false naming no_executables, the row as it was, no history"},
        {"into a new row, a file the CHECK refuses", executable, std::nullopt,
         "false naming no_executables, the row as it was, no history"},
        {"by key, a file the BEFORE UPDATE trigger refuses", archive, 1,
         "false naming no archives by update, the row as it was, no history"},
        {"into a new row, that file, which no rule of new rows refuses", archive, std::nullopt,
         "true, a new row holds the file, the history holds the file"},
        {"by key, a file every rule lets in", allowed, 1, "true, the row holds the file, the history holds the file"},
        {"into a new row, a file every rule lets in", allowed, std::nullopt,
         "true, a new row holds the file, the history holds the file"},
    };
    for (const Case& c : cases) {
      group.row(c.what, c.expected, [&] {
        // Each row resets row 1 and the history and writes its own file, so the cases do not
        // depend on their order.
        rules.reset(old);
        writeFile(t.folder + L"in.bin", c.file);
        // The rule's name replaces each backend's wording, so one expected text serves every
        // backend.
        const std::string outcome = naming(client.write(backend.connection, t.folder + L"in.bin", t.table, c.key), named);
        return outcome + ", " + rules.state(c.file, old);
      });
    }
  });
}

TEST_CASE("the embedded engine writes a table whose rules read values in one statement") {
  ServerModule server;
  Client client(server);
  CaseGroup group("the embedded engine: rules that read values");
  Database db(embedded());
  const std::wstring folder = scratchFolder(L"embedded_rules");
  const Bytes old = startingWith("OL", 300, 11), other = startingWith("OT", 400, 12), file = startingWith("AB", 70000, 13);
  writeFile(folder + L"in.bin", file);
  writeFile(folder + L"other.bin", other);
  const std::wstring table = tableName(L"embedded_rules");
  // The table anew with `columns` and `more` SQL after it, rows 1 (old) and 2 (other).
  const auto make = [&](const std::wstring& columns, const std::wstring& more = L"") {
    db.execute(L"DROP TABLE IF EXISTS " + table);
    db.execute(L"CREATE TABLE " + table + L" (" + columns + L")");
    db.insert(table, 1, old);
    db.insert(table, 2, other);
    if (!more.empty()) db.execute(more);
  };
  const auto row1 = [&]() -> std::string {
    const auto stored = db.bytes(L"SELECT img FROM " + table + L" WHERE id = 1");
    return stored == old ? "the row as it was" : stored == file ? "the row holds the file" : "the row changed";
  };
  // The outcome of writing `written` into row 1, then row 1 as it came out.
  const auto write = [&](const wchar_t* written) {
    // The write always goes into row 1, through Client::write's default key.
    const std::string outcome = client.write(embedded().connection, folder + written, table);
    return outcome + ", " + row1();
  };

  group.row("a CHECK that refuses a value starting with a zero byte, and a file that does not",
            "true, the row holds the file", [&] {
              // The file starts with 'A', so this CHECK, which reads the value being written, must
              // let it in.
              make(L"id integer, img BLOB CHECK (substr(img, 1, 1) <> x'00')");
              return write(L"in.bin");
            });
  group.row("a UNIQUE field, and the file another row holds", "false: UNIQUE constraint failed, the row as it was",
            [&] {
              make(L"id integer, img BLOB UNIQUE");
              // other.bin holds the same bytes as row 2, so writing it into row 1 breaks UNIQUE.
              std::string outcome = client.write(embedded().connection, folder + L"other.bin", table);
              // SQLite's message names the table and column. A match is shortened to the expected
              // text, and any other message stays as it came.
              if (outcome.find("UNIQUE constraint failed: " + toAnsi(table) + ".img") != std::string::npos) {
                outcome = "false: UNIQUE constraint failed";
              }
              return outcome + ", " + row1();
            });
  group.row("a UNIQUE field, and a file no other row holds", "true, the row holds the file", [&] {
    make(L"id integer, img BLOB UNIQUE");
    return write(L"in.bin");
  });
  group.row("a stored column computed from the field", "true, the row holds the file, computed from it", [&] {
    // head is computed from img's first four bytes and stored, so after the write it must equal
    // the file's first four bytes.
    make(L"id integer, img BLOB, head BLOB GENERATED ALWAYS AS (substr(img, 1, 4)) STORED");
    std::string outcome = write(L"in.bin");
    const auto head = db.bytes(L"SELECT head FROM " + table + L" WHERE id = 1");
    return outcome + (head == Bytes(file.begin(), file.begin() + 4) ? ", computed from it" : ", computed from another");
  });
  group.row("a trigger that ignores every change",
            "false: The row was not written: a trigger of table " + toAnsi(table) + " ignored the change, the row as it was",
            [&] {
              // RAISE(IGNORE) drops the UPDATE without any error, so the write itself has to
              // notice that nothing changed.
              make(L"id integer, img BLOB", L"CREATE TRIGGER " + table + L"_ignore BEFORE UPDATE ON " + table +
                                                L" BEGIN SELECT RAISE(IGNORE); END");
              return write(L"in.bin");
            });
}

namespace {

// A read transaction of another connection on a database file, held from
// the constructor until `holdFor` has passed or the holder goes.
class Reader {
 public:
  Reader(const std::wstring& file, std::chrono::milliseconds holdFor) {
    std::promise<void> held;
    // The thread copies file and holdFor but uses held by reference. That stays valid because the
    // constructor waits on held's future before it returns.
    thread_ = std::thread([&, file, holdFor] {
      korvane::sqlite::Connection connection(file, korvane::sqlite::Connection::Access::Read, 0ms);
      // Reading the schema inside BEGIN makes the transaction actually read the file before held
      // is set, so the write meets a reader that is already there.
      connection.execute(L"BEGIN; SELECT COUNT(*) FROM sqlite_schema");
      held.set_value();
      // The reader waits for holdFor or for the destructor's set_value, whichever comes first,
      // then commits.
      release_.get_future().wait_for(holdFor);
      connection.execute(L"COMMIT");
    });
    held.get_future().wait();
  }
  ~Reader() {
    // Setting release_ ends the wait early. Destroying a Reader before holdFor passes therefore
    // commits at once and joins the thread.
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

struct Measured {
  std::string outcome;
  // The peak is the child's second output line, converted from bytes to MiB.
  double peakMiB = 0;
  double seconds = 0;  // of a listing
};

// A call of the child process, with its outcome and peak working set.
Measured measuredChild(const std::vector<std::wstring>& arguments) {
  // The child prints, one per line, its outcome, its peak working set in bytes and, for a listing,
  // the seconds taken.
  const SeparateProgramRun run = runProgramSeparately(programBesideThisOne(L"embedded_writer_child.exe"), arguments);
  std::istringstream lines(run.output);
  Measured measured;
  std::string peak;
  std::getline(lines, measured.outcome);
  std::getline(lines, peak);
  // For example, 67108864 bytes becomes 64.0 MiB.
  measured.peakMiB = std::strtod(peak.c_str(), nullptr) / 1048576.0;
  std::string seconds;
  // Only a listing prints a third line; for a write, seconds stays 0.
  if (std::getline(lines, seconds)) measured.seconds = std::strtod(seconds.c_str(), nullptr);
  // A nonzero exit code replaces the outcome with the code and the child's error output, so the
  // row fails showing them.
  if (run.exitCode != 0) measured.outcome = "the child ended with " + std::to_string(run.exitCode) + ": " + run.errors;
  return measured;
}

Measured measuredWrite(const std::wstring& connection, const std::wstring& table, const std::wstring& file) {
  // The child gets the mode, the connection string, the table, the file to write and row key 1.
  return measuredChild({L"measure", connection, table, file, L"1"});
}

}  // namespace

TEST_CASE("a write's memory beside a reader, and into a table with rules") {
  const std::wstring folder = scratchFolder(L"embedded_memory");
  const std::wstring file = folder + L"memory.db";
  // 64 << 20 is 67108864 bytes.
  constexpr std::size_t size = 64 << 20;
  // Not a zero in front: the CHECK below refuses a value that starts with one.
  const Bytes content = startingWith("AB", size, 21);
  writeFile(folder + L"in.bin", content);
  const std::wstring plain = L"plain", checked = L"checked", documents = L"documents";
  {
    // Each connection closes at the end of its scope, before any child opens the file.
    Database db({"SQLite (embedded)", on(file), L"BLOB", L"length", L"", L"rowid"});
    db.execute(L"CREATE TABLE plain (id integer, img BLOB)");
    db.execute(L"CREATE TABLE checked (id integer, img BLOB CHECK (substr(img, 1, 1) <> x'00'))");
    db.insert(L"plain", 1, pattern(10));
    db.insert(L"checked", 1, pattern(10));
  }
  {
    // A store as korvane init makes it: the document fields filled by every
    // write, in the write's one pass.
    const ServerModule server;
    // CreateStore runs in this process on its own ServerModule, before any measured child starts.
    REQUIRE(Client(server).createStore(on(file), documents) == "done");
    // Row 1 is inserted because every measured write goes into row 1.
    Database({"SQLite (embedded)", on(file), L"BLOB", L"length", L"", L"rowid"}).insert(documents, 1, pattern(10));
  }
  // Each check opens a new connection, so it sees what the child committed.
  const auto stored = [&](const std::wstring& table) {
    return Database({"SQLite (embedded)", on(file), L"BLOB", L"length", L"", L"rowid"})
               .bytes(L"SELECT img FROM " + table + L" WHERE id = 1") == content
               ? ", the row holds the file"
               : ", the row does not hold the file";
  };

  CaseGroup group("the embedded engine: memory of a 64 MiB write");
  Measured alone;
  group.row("into a plain table, no reader", "true, the row holds the file, a working set smaller than the file",
            [&] {
              // The lone write sets the peak that the rows beside a reader compare with, so it
              // must run first.
              alone = measuredWrite(on(file), plain, folder + L"in.bin");
              return alone.outcome + stored(plain) +
                     (alone.peakMiB < 64 ? ", a working set smaller than the file" : ", a working set as large as the file");
            });
  // Beside a reader, the working set may exceed the write's alone by a few
  // pieces, not by the file.
  const auto asAlone = [&](const Measured& measured) {
    // Up to 16 MiB above the lone write counts as the same. With 20.0 alone, 35.5 passes, and 40.0
    // is reported as larger by 20 MiB.
    return measured.peakMiB <= alone.peakMiB + 16 ? ", the working set as without a reader"
                                                  : ", a working set larger by " +
                                                        std::to_string(int(measured.peakMiB - alone.peakMiB)) + " MiB";
  };
  Measured throughout, brief;
  group.row("beside a reader that reads longer than the busy timeout (1 s)",
            "false: SQLite: database is locked by another connection; waited the busy timeout of 1000 ms (" +
                toAnsi(file) + "), the working set as without a reader",
            [&] {
              // The reader could hold for 60 s, far beyond the Timeout of 1000 ms, so the write
              // must give up. The Reader's destructor ends the hold when the row returns.
              const Reader reader(file, 60s);
              throughout = measuredWrite(on(file) + L";Timeout=1000", plain, folder + L"in.bin");
              return throughout.outcome + asAlone(throughout);
            });
  group.row("beside a reader that ends within the busy timeout", "true, the working set as without a reader", [&] {
    const Reader reader(file, 1s);
    // The reader lets go after 1 s, inside the Timeout of 30000 ms, so the write is expected to
    // wait and then succeed.
    brief = measuredWrite(on(file) + L";Timeout=30000", plain, folder + L"in.bin");
    return brief.outcome + asAlone(brief);
  });
  Measured ruled;
  group.row("into a table with a CHECK on the field", "true, the row holds the file", [&] {
    ruled = measuredWrite(on(file), checked, folder + L"in.bin");
    return ruled.outcome + stored(checked);
  });
  Measured documented;
  group.row("into a store with document fields, made by CreateStore",
            "true, the row holds the file, the working set as into a plain table", [&] {
              // This peak is compared with the plain table's lone write; the document fields must
              // add no more than 16 MiB.
              documented = measuredWrite(on(file), documents, folder + L"in.bin");
              return documented.outcome + stored(documents) +
                     (documented.peakMiB <= alone.peakMiB + 16 ? ", the working set as into a plain table"
                                                               : ", a working set larger by " +
                                                                     std::to_string(int(documented.peakMiB - alone.peakMiB)) +
                                                                     " MiB");
            });
  // A row that threw before its assignment prints 0 for that measurement.
  std::printf("reliability embedded engine, peak working set of a 64 MiB write: %.1f MiB alone, %.1f MiB beside a "
              "reader throughout, %.1f MiB beside a reader of 1 s, %.1f MiB into a table with a CHECK, %.1f MiB into "
              "a store with document fields\n",
              alone.peakMiB, throughout.peakMiB, brief.peakMiB, ruled.peakMiB, documented.peakMiB);
}

TEST_CASE("a listing of a 900 MiB row reads none of it, through the embedded engine and SQLite's ODBC driver") {
  const std::wstring folder = scratchFolder(L"embedded_listing");
  const std::wstring file = folder + L"large.db";
  DeleteFileW(file.c_str());
  // 900 << 20 is 943718400 bytes.
  constexpr std::int64_t size = std::int64_t{900} << 20;
  {
    // zeroblob() makes the row without a file of its size.
    Database db({"SQLite (embedded)", on(file), L"BLOB", L"length", L"", L"rowid"});
    db.execute(L"CREATE TABLE large (id integer, img BLOB)");
    db.execute(L"INSERT INTO large VALUES (1, zeroblob(" + std::to_wstring(size) + L"))");
    db.execute(L"CREATE TABLE small (id integer, img BLOB)");
    db.execute(L"INSERT INTO small VALUES (1, zeroblob(10))");
  }
  // The drive letter and colon are dropped and backslashes become slashes, so Z:\tmp\x\large.db
  // becomes /tmp/x/large.db for the ODBC driver.
  std::wstring unixFile = file.substr(2);  // Z:\... is the Unix root
  std::replace(unixFile.begin(), unixFile.end(), L'\\', L'/');
  const struct {
    const char* what;
    std::wstring connection;
  } engines[] = {{"the embedded engine", on(file)}, {"SQLite through ODBC", L"DRIVER={SQLite3};Database=" + unixFile}};

  CaseGroup group("the embedded engine: memory of a listing of a 900 MiB row");
  // The same process listing a row of 10 bytes, for comparison.
  std::vector<Measured> large, small;
  for (const auto& engine : engines) {
    // The small listing runs outside the row, so it is measured even if the large one throws.
    small.push_back(measuredChild({L"list", engine.connection, L"small"}));
    // The expected text is the row's size in bytes followed by 0, as the child prints them for
    // this listing.
    group.row(engine.what, std::to_string(size) + " 0, a working set far below the row", [&] {
      const Measured measured = measuredChild({L"list", engine.connection, L"large"});
      large.push_back(measured);
      return measured.outcome + (measured.peakMiB < 100 ? ", a working set far below the row"
                                                        : ", a working set of " + std::to_string(int(measured.peakMiB)) +
                                                              " MiB");
    });
  }
  // large is padded to one entry per engine, in case a row threw before its push_back, so the
  // printing below never reads past its end.
  large.resize(std::size(engines));
  for (std::size_t i = 0; i < std::size(engines); ++i) {
    std::printf("reliability embedded engine, a listing of a 900 MiB row (of a 10-byte row), %s: peak working set "
                "%.1f MiB (%.1f MiB), %.3f s (%.3f s)\n",
                engines[i].what, large[i].peakMiB, small[i].peakMiB, large[i].seconds, small[i].seconds);
  }
  // The 900 MiB database file is deleted at the end.
  DeleteFileW(file.c_str());
}

TEST_CASE("a Data Source that names a device is refused at once, by every call") {
  ServerModule server;
  const std::wstring folder = scratchFolder(L"embedded_devices");
  // The names folder as a Windows path, with a backslash to join names onto.
  const std::wstring names = windowsPath(KORVANE_NAMES_FOLDER) + L"\\";
  writeFile(folder + L"in.bin", pattern(1000));
  // The list covers reserved device names bare, inside file names, with a trailing space or a
  // colon, and with a superscript digit. It also covers device, extended and forward-slash path
  // forms, pipes, and the names folder's device.db and fifo.db.
  const std::wstring devices[] = {
      L"COM1", folder + L"COM1.db", folder + L"com1 .db", L"COM1:", L"LPT1", L"NUL", L"CON", L"AUX",
      folder + L"nul.txt", folder + L"COM\u00B9.db", L"\\\\.\\COM1", L"\\\\?\\COM1", L"//./COM1",
      L"\\\\.\\pipe\\korvane-no-such-pipe", L"\\\\server\\pipe\\korvane", names + L"device.db", names + L"fifo.db",
  };
  CaseGroup group("the embedded engine: devices");
  bool hung = false;
  for (const std::wstring& device : devices) {
    const std::string refused = "The Data Source names a device, not a database file: " + toAnsi(device);
    // Both transfers must fail with the same text and LastErrorKind 6; CreateStore reports the
    // text alone.
    const std::string transfer = "false: " + refused + " (LastErrorKind 6)";
    group.row(toAnsi(device) + ": a write, a read, CreateStore",
              transfer + "; " + transfer + "; failed: " + refused, [&] {
                // A call that does not return is a failure to report, not to
                // wait for: the calls run on a thread of their own.
                std::promise<std::string> done;
                std::future<std::string> outcome = done.get_future();
                // The promise moves into the detached thread. The thread sets the value itself
                // when its three calls return, even after the row has given up waiting.
                std::thread([&, done = std::move(done)]() mutable {
                  ComApartment apartment;
                  Client client(server);
                  const auto withKind = [&](const std::string& outcome) {
                    return outcome + " (LastErrorKind " + std::to_string(client.lastErrorKind()) + ")";
                  };
                  std::string calls = withKind(client.write(on(device), folder + L"in.bin", L"Files"));
                  calls += "; " + withKind(client.read(on(device), folder + L"out.bin", L"Files"));
                  done.set_value(calls + "; " + client.createStore(on(device), L"Files"));
                }).detach();
                // The wait lasts at most 20 s. If the calls hang, the row fails with that text,
                // and hung stops the loop after this device.
                if (outcome.wait_for(20s) == std::future_status::ready) return outcome.get();
                hung = true;
                std::printf("reliability the embedded engine: devices: a call on %s did not return within 20 s\n",
                            toAnsi(device).c_str());
                std::fflush(stdout);
                return std::string("a call did not return within 20 s");
              });
    if (hung) break;
  }
  // The thread that hangs inside the DLL would hang the test's end: end here.
  if (hung) TerminateProcess(GetCurrentProcess(), 1);
}

TEST_CASE("one database file reached by other names keeps one journal, also when a writer is killed") {
  ServerModule server;
  Client client(server);
  const std::wstring names = windowsPath(KORVANE_NAMES_FOLDER) + L"\\";
  const std::wstring real = names + L"real_database_file.db";
  const std::wstring folder = scratchFolder(L"embedded_other_names");
  const std::wstring table = L"files";
  // Row 1, the killed write and the later write use different sizes and seeds (1 MiB, 16 MiB,
  // 300000 bytes), so each outcome can be told apart.
  const Bytes old = pattern(1 << 20, 31), killed = pattern(16 << 20, 32), after = pattern(300000, 33);
  writeFile(folder + L"killed.bin", killed);
  writeFile(folder + L"after.bin", after);
  // fresh deletes the database and every journal in the names folder, then recreates row 1, so a
  // row never meets a journal left by the previous kill.
  const auto fresh = [&] {
    DeleteFileW(real.c_str());
    for (const std::wstring& journal : entriesOf(names, L"*-journal")) DeleteFileW((names + journal).c_str());
    Database db({"SQLite (embedded)", on(real), L"BLOB", L"length", L"", L"rowid"});
    db.execute(L"CREATE TABLE files (id integer, img BLOB)");
    db.insert(L"files", 1, old);
  };
  fresh();
  wchar_t shortName[MAX_PATH] = L"";
  // An empty result, or one equal to real, means no short name; the loop skips that case.
  GetShortPathNameW(real.c_str(), shortName, MAX_PATH);

  struct Name {
    const char* what;
    std::wstring path;
  };
  const Name others[] = {
      {"a symbolic link to the file", names + L"link.db"},
      {"a symbolic link to its folder", names + L"linked folder\\real_database_file.db"},
      {"the file's short name", shortName},
      {"another letter case", names + L"REAL_DATABASE_FILE.DB"},
  };
  CaseGroup group("the embedded engine: one file, other names");
  for (const Name& name : others) {
    // The label ends with the last path part of the name, for example link.db.
    const std::string what = std::string(name.what) + " (" + toAnsi(name.path.substr(name.path.rfind(L'\\') + 1)) + ")";
    if (name.path.empty() || name.path == real) {
      group.skip(what, "the file system gives the file no short name");
      continue;
    }
    group.row(what,
              "killed mid-write, a journal beside the real name only, the next write through the real name true, "
              "read back through the other name, integrity_check ok",
              [&] {
                fresh();
                // The event name carries this process's id, so parallel runs do not share it. The
                // child signals the event halfway through its write.
                const std::wstring eventName = L"korvane-names-" + std::to_wstring(GetCurrentProcessId());
                // The event resets manually and starts unsignalled.
                const UniqueHandle halfway(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
                const UniqueHandle child = startWithHandles(programBesideThisOne(L"embedded_writer_child.exe"),
                                                            {L"hang", on(name.path), table, folder + L"killed.bin", L"1",
                                                             eventName},
                                                            {});
                // The wait for halfway lasts up to 60 s, and the child is killed either way.
                std::string outcome = WaitForSingleObject(halfway.get(), 60000) == WAIT_OBJECT_0
                                          ? "killed mid-write"
                                          : "the child did not get halfway";
                TerminateProcess(child.get(), 9);
                exitCodeOf(child);
                // Exactly one journal may remain, named after the real file. One under another
                // name would mean the engine kept two journals for one file.
                const std::vector<std::wstring> journals = entriesOf(names, L"*-journal");
                outcome += journals == std::vector<std::wstring>{L"real_database_file.db-journal"}
                               ? ", a journal beside the real name only"
                               : ", journals: " + std::to_string(journals.size());
                // This write meets the journal the killed write left behind, and must still
                // succeed.
                outcome += ", the next write through the real name " + client.write(on(real), folder + L"after.bin", table);
                const std::string read = client.read(on(name.path), folder + L"out.bin", table);
                outcome += read != "true" ? ", read through the other name: " + read
                           : readFile(folder + L"out.bin") == after ? ", read back through the other name"
                                                                    : ", another value read through the other name";
                Database db({"SQLite (embedded)", on(real), L"BLOB", L"length", L"", L"rowid"});
                // integrity_check returns ok for a sound file; "none" stands for no row returned.
                return outcome + ", integrity_check " + toAnsi(db.text(L"PRAGMA integrity_check").value_or(L"none"));
              });
  }
}

// How many writes race the name's changes; KORVANE_RACE_TRIES sets it.
int raceTries() {
  // A missing, zero, negative or non-numeric setting falls back to 80 tries.
  const char* setting = std::getenv("KORVANE_RACE_TRIES");
  const int count = setting ? std::atoi(setting) : 0;
  return count > 0 ? count : 80;
}

// Moves `from` to `to`, again and again while an open handle keeps it where
// it is.
void moveWhenFree(const std::wstring& from, const std::wstring& to) {
  while (!MoveFileExW(from.c_str(), to.c_str(), 0)) std::this_thread::sleep_for(100us);
}

TEST_CASE("a write never lands in a read-only database file, whatever the name led to when it was looked at") {
  ServerModule server;
  Client client(server);
  const std::wstring folder = scratchFolder(L"embedded_read_only_race");
  const std::wstring name = folder + L"files.db", writable = folder + L"writable.db",
                     readOnly = folder + L"read-only.db";
  const Bytes old = pattern(5000, 51), written = pattern(70000, 52);
  writeFile(folder + L"in.bin", written);
  // Both databases get the same row 1. writable.db is deleted on each pass, so no file from an
  // earlier run blocks the moves.
  for (const std::wstring& path : {name, readOnly}) {
    // The attribute is cleared first, because a read-only file left by an earlier run cannot be
    // deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    DeleteFileW(writable.c_str());
    Database db({"SQLite (embedded)", on(path), L"BLOB", L"length", L"", L"rowid"});
    db.execute(L"CREATE TABLE files (id integer, img BLOB)");
    db.insert(L"files", 1, old);
  }
  // The attribute is set only after both files are built.
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);

  // The name leads to the writable file and to the read-only one in turn.
  std::atomic<bool> racing = true;
  // The flipper swaps the two files under one name in four moves and holds each state for 200 µs.
  // Each move retries while an open handle keeps the file in place.
  std::thread flipper([&] {
    while (racing) {
      moveWhenFree(name, writable);
      moveWhenFree(readOnly, name);
      std::this_thread::sleep_for(200us);
      moveWhenFree(name, readOnly);
      moveWhenFree(writable, name);
      std::this_thread::sleep_for(200us);
    }
  });
  int stored = 0, refusedAsReadOnly = 0;
  const int tries = raceTries();
  // A write counts as stored or as refused read-only. One that fails in any other way counts as
  // neither.
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::string outcome = client.write(on(name), folder + L"in.bin", L"files");
    if (outcome == "true") ++stored;
    if (client.lastErrorKind() == kvDatabaseReadOnly) ++refusedAsReadOnly;
  }
  // The flipper checks racing only between full rounds, so after join each file is back under its
  // own name.
  racing = false;
  flipper.join();
  // The attribute is cleared so the next run can delete the file.
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  INFO(stored << " of " << tries << " writes stored, " << refusedAsReadOnly << " refused as read-only");
  Database db({"SQLite (embedded)", on(readOnly), L"BLOB", L"length", L"", L"rowid"});
  // Whatever the name led to during the race, read-only.db must still hold its old row 1.
  CHECK(db.bytes(L"SELECT img FROM files WHERE id = 1") == old);
  // At least one write must be stored or refused as read-only, so a run in which every write
  // failed otherwise does not pass.
  CHECK(stored + refusedAsReadOnly > 0);
}

TEST_CASE("CreateStore refuses what a write refuses, and leaves no file it made") {
  ServerModule server;
  Client client(server);
  const std::wstring folder = scratchFolder(L"embedded_create_store");
  const std::wstring created = folder + L"new.db";
  CaseGroup group("the embedded engine: CreateStore");
  // After each row, no file starting with new.db may remain in the folder: neither the new
  // database nor a journal beside it.
  group.afterEach = [&] { return entriesOf(folder, L"new.db*").empty() ? "" : std::string("a new file left"); };

  struct Refused {
    const char* what;
    std::wstring table;
    std::string expected;
  };
  const std::string path = " (" + toAnsi(created) + ")";
  // Names reach SQL as written: keywords, a three-part name and an unknown schema fail with
  // SQLite's own message and the file's path. A temporary table is refused with a message of its
  // own.
  const Refused names[] = {
      {"a table name that SQL reads as a keyword (SELECT)", L"SELECT",
       "failed: SQLite: near \"SELECT\": syntax error" + path},
      {"a table name that SQL reads as a keyword (order)", L"order", "failed: SQLite: near \"order\": syntax error" + path},
      {"a name of three parts", L"`a`.`b`.`c`", "failed: SQLite: near \".\": syntax error" + path},
      {"a name in a schema the database does not have", L"other.Files", "failed: SQLite: unknown database other" + path},
      {"a temporary table", L"temp.Files",
       "failed: Table temp.Files is a temporary table, gone as soon as the call ends: a store is a table of the "
       "database file"},
  };
  for (const Refused& c : names) {
    group.row(std::string(c.what) + ", into a new database file", c.expected,
              [&] { return client.createStore(on(created), c.table); });
  }

  const std::wstring existing = folder + L"existing.db";
  // Each call opens a new Database, so a check sees the file as the last call left it.
  const auto database = [&] { return Database({"SQLite (embedded)", on(existing), L"BLOB", L"length", L"", L"rowid"}); };
  {
    Database db({"SQLite (embedded)", on(existing), L"BLOB", L"length", L"", L"rowid"});
    // owner and added are NOT NULL with no default, so a new row that sets only img cannot be
    // written.
    db.execute(L"CREATE TABLE owned (id integer, img BLOB, owner text NOT NULL, added text NOT NULL)");
    // A text primary key declared NOT NULL gets no value in a new row, unlike an integer primary
    // key, which numbers the rows.
    db.execute(L"CREATE TABLE keyed (id text NOT NULL PRIMARY KEY, img BLOB)");
    // id numbers the rows, owner has a default, and head is computed, with coalesce so it is never
    // Null. A new row thus gets a value for every NOT NULL column.
    db.execute(L"CREATE TABLE defaults (id integer PRIMARY KEY NOT NULL, img BLOB, owner text NOT NULL DEFAULT 'me', "
               L"head BLOB NOT NULL GENERATED ALWAYS AS (coalesce(substr(img, 1, 1), x'')) STORED)");
  }
  writeFile(folder + L"in.bin", pattern(3000, 41));
  group.row("an existing table whose other columns a new row leaves Null although NOT NULL",
            "failed: Table owned cannot take a file in a new row: columns owner, added are NOT NULL without a default "
            "value, and a new row gets a value for img only",
            [&] { return client.createStore(on(existing), L"owned"); });
  group.row("an existing table whose key a new row leaves Null although NOT NULL",
            "failed: Table keyed cannot take a file in a new row: column id is NOT NULL without a default value, and "
            "a new row gets a value for img only",
            [&] { return client.createStore(on(existing), L"keyed"); });
  group.row("an existing table whose NOT NULL columns have defaults, are computed or number the rows",
            "done, a new row written", [&] {
              const std::string outcome = client.createStore(on(existing), L"defaults");
              return outcome + (client.write(on(existing), folder + L"in.bin", L"defaults", std::nullopt) == "true"
                                    ? ", a new row written"
                                    : ", no new row");
            });
  group.row("a read-only database file",
            "failed: The database file is read-only: " + toAnsi(existing) + ". Clear its read-only attribute (attrib -r), or give a copy that may be written, no table added",
            [&] {
              // The attribute is set only for this call and cleared before the table check, so the
              // later rows can still write to the file.
              SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_READONLY);
              const std::string outcome = client.createStore(on(existing), L"Files");
              SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_NORMAL);
              return outcome + (database().tableExists(L"Files") ? ", a table added" : ", no table added");
            });
  // The last row makes new.db on purpose, so the check for leftover files is switched off before
  // it.
  group.afterEach = nullptr;
  group.row("a new database file, and the table in it", "done, written into", [&] {
    const std::string outcome = client.createStore(on(created), L"Files");
    return outcome + (client.write(on(created), folder + L"in.bin", L"Files", std::nullopt) == "true" ? ", written into"
                                                                                                        : ", not written");
  });
}
