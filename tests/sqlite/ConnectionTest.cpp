/*
 * Checks what a Connection to a SQLite database file accepts and refuses, and the failure text it
 * gives. The cases cover opening by access mode, how long a lock is waited for, and a lock held on
 * the same thread. They also cover which final path a file is opened by, Unicode and very long
 * paths, and names refused before any file is made. Each database comes from database(), which
 * deletes and remakes its file in a folder kept apart per bitness. Failures are caught by
 * failureIfAny and compared as whole messages or their starts.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "sqlite/Connection.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

using korvane::sqlite::Connection;
using korvane::test::failureIfAny;
using korvane::test::toAnsi;
using korvane::test::windowsPath;
using namespace std::chrono_literals;
using Access = Connection::Access;

namespace {

std::wstring folder() {
  // Separate folders for 32-bit and 64-bit runs keep them from sharing files; CreateDirectoryW
  // fails harmlessly when the folder exists.
  const std::wstring path = windowsPath(KORVANE_TEST_DATA_DIR) + (sizeof(void*) == 8 ? L"\\connections64" : L"\\connections32");
  CreateDirectoryW(path.c_str(), nullptr);
  return path + L"\\";
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A database with one table, made anew.
std::wstring database(const wchar_t* name) {
  const std::wstring path = folder() + name;
  // Clears a read-only attribute left by an earlier run, so DeleteFileW can remove the file.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  // The temporary Connection is gone at the end of this statement, so the file is closed before
  // the test opens it.
  Connection(path, Access::Create, 0ms).execute(L"CREATE TABLE t (x INTEGER)");
  return path;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_CASE("opening: only an existing database file, unless it is to be created") {
  const std::wstring dir = folder();
  const std::wstring missing = dir + L"missing.db";
  DeleteFileW(missing.c_str());
  const std::wstring readOnly = database(L"readonly.db");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::wstring notDatabase = dir + L"text.db";
  {
    // 62 bytes of text: the file exists and is long enough for a header, but its header is not a
    // database's.
    const HANDLE file = CreateFileW(notDatabase.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "This is a text file, long enough to hold a database header.\r\n", 62, &written, nullptr);
    CloseHandle(file);
  }

  const std::wstring readOnlyAdvice = L". Clear its read-only attribute (attrib -r), or give a copy that may be written";
  struct Case {
    std::wstring path;
    Access access;
    std::wstring message;  // empty: opens
  };
  // E.g. the missing file opened for Read or Write is refused and not made, while the read-only
  // file opens for Read and fails for Write and Create.
  const Case cases[] = {
      {missing, Access::Read, L"database file not found: " + missing},
      {missing, Access::Write, L"database file not found: " + missing},
      {L"", Access::Read, L"The connection string names no database file (Data Source)"},
      {L":memory:", Access::Write, L"database file not found: :memory:"},
      {dir + L"no folder\\new.db", Access::Create, L"The folder of the database file does not exist: " + dir + L"no folder\\"},
      {dir + L"no folder\\old.db", Access::Write, L"The folder of the database file does not exist: " + dir + L"no folder\\"},
      {dir + L"no folder\\old.db", Access::Read, L"The folder of the database file does not exist: " + dir + L"no folder\\"},
      {dir, Access::Read, L"The database file is a folder: " + dir},
      {readOnly, Access::Write, L"The database file is read-only: " + readOnly + readOnlyAdvice},
      {readOnly, Access::Create, L"The database file is read-only: " + readOnly + readOnlyAdvice},
      {readOnly, Access::Read, L""},
      // Devices are refused by name before anything is opened (a serial
      // port may never answer), in any folder, with any extension.
      {L"COM1", Access::Read, L"The Data Source names a device, not a database file: COM1"},
      {dir + L"lpt2.db", Access::Create, L"The Data Source names a device, not a database file: " + dir + L"lpt2.db"},
      {L"\\\\.\\pipe\\korvane", Access::Write, L"The Data Source names a device, not a database file: \\\\.\\pipe\\korvane"},
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.path));
    CAPTURE(int(c.access));
    const auto message = failureIfAny([&] { Connection(c.path, c.access, 0ms).execute(L"SELECT * FROM t"); });
    // value_or(L"") lets the cases that open compare equal to their empty message.
    CHECK(message.value_or(L"") == c.message);
  }
  // Neither Read nor Write made the missing file; only Create below does.
  CHECK_FALSE(exists(missing));

  // The engine's own refusals name it and the file.
  const auto message = failureIfAny([&] { Connection(notDatabase, Access::Read, 0ms).execute(L"SELECT 1 FROM t"); });
  CHECK(message == L"SQLite: file is not a database (" + notDatabase + L")");

  Connection(missing, Access::Create, 0ms).execute(L"CREATE TABLE t (x)");
  CHECK(exists(missing));
  // Clears the attribute again, so the next run's database() can delete the file.
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_CASE("a lock held by another thread is waited for at most the busy timeout, summed over all waits") {
  const std::wstring path = database(L"waits.db");
  // The exclusive lock is held on this thread by a connection with no busy timeout of its own.
  Connection holder(path, Access::Write, 0ms);
  holder.execute(L"BEGIN EXCLUSIVE");

  // The lock goes after 600 ms: the other thread's connection, with 1000 ms,
  // gets it, and has about 400 ms left for the next lock, which is taken
  // again meanwhile.
  std::promise<void> waiting, firstDone, lockedAgain;
  double firstWait = 0, secondWait = 0;
  std::optional<std::wstring> message;
  std::thread waiter([&] {
    Connection connection(path, Access::Write, 1000ms);
    auto start = std::chrono::steady_clock::now();
    // Signalled just after `start` is taken, so the main thread's 600 ms sleep counts from the
    // start of the wait.
    waiting.set_value();
    connection.execute(L"SELECT * FROM t");
    firstWait = millisecondsSince(start);
    firstDone.set_value();
    // Waits until the main thread holds the exclusive lock again before starting the second
    // statement.
    lockedAgain.get_future().wait();
    start = std::chrono::steady_clock::now();
    message = failureIfAny([&] { connection.execute(L"INSERT INTO t VALUES (1)"); });
    secondWait = millisecondsSince(start);
  });
  // Counted from the moment the other thread starts waiting, however late
  // a loaded machine starts it.
  waiting.get_future().wait();
  std::this_thread::sleep_for(600ms);
  holder.execute(L"COMMIT");
  firstDone.get_future().wait();
  // The lock is taken again before the waiter is released, so its INSERT must wait out what is
  // left of its 1000 ms.
  holder.execute(L"BEGIN EXCLUSIVE");
  lockedAgain.set_value();
  waiter.join();
  holder.execute(L"ROLLBACK");

  MESSAGE("waited " << firstWait << " ms, then " << secondWait << " ms");
  // 550 rather than 600 allows for timer slack.
  CHECK(firstWait >= 550);
  CHECK(message == L"SQLite: database is locked by another connection; waited the busy timeout of 1000 ms (" + path + L")");
  // A budget renewed for each wait would give about 600 + 1000 = 1600 ms; a budget shared across
  // waits gives about 1000, under 1300.
  CHECK(firstWait + secondWait < 1300);
}

TEST_CASE("a lock held by a connection of the same thread fails at once and names what holds it") {
  const std::wstring path = database(L"same_thread.db");
  struct Case {
    const wchar_t* outer;  // what the outer connection holds
    const wchar_t* inner;  // what the inner one then tries
    const wchar_t* holder;
  };
  const Case cases[] = {
      {L"BEGIN IMMEDIATE", L"BEGIN IMMEDIATE", L"writing"},
      {L"BEGIN EXCLUSIVE", L"SELECT * FROM t", L"writing"},
      // A reader's shared lock keeps the inner write from committing.
      {L"BEGIN; SELECT * FROM t", L"BEGIN IMMEDIATE; INSERT INTO t VALUES (1); COMMIT", L"reading"},
  };
  for (const Case& c : cases) {
    CAPTURE(toAnsi(c.inner));
    Connection outer(path, Access::Write, 0ms);
    outer.execute(c.outer);
    // A 10000 ms timeout that must not be used: the failure has to come within 1000 ms.
    Connection inner(path, Access::Write, 10000ms);
    const auto start = std::chrono::steady_clock::now();
    const auto message = failureIfAny([&] { inner.execute(c.inner); });
    CHECK(millisecondsSince(start) < 1000);
    CHECK(message == std::wstring(L"SQLite: database is locked by another transfer of this thread, which is ") +
                         c.holder + L" it: a transfer started from its events cannot wait for it to end (" + path + L")");
  }
  // Connections of this thread on other files, or without a transaction, do not count.
  Connection idle(path, Access::Write, 0ms);
  Connection other(database(L"other.db"), Access::Write, 0ms);
  other.execute(L"BEGIN IMMEDIATE");
  // The INSERT succeeds although `idle` is open on the same file and `other` holds a transaction
  // on another one.
  Connection(path, Access::Write, 0ms).execute(L"INSERT INTO t VALUES (2)");
}

TEST_CASE("a file named in another letter case or by its short name is opened by its one final path") {
  const std::wstring path = database(L"final_path_of_a_long_name.db");
  wchar_t shortName[MAX_PATH] = L"";
  GetShortPathNameW(path.c_str(), shortName, MAX_PATH);
  std::wstring upper = path;
  // Only the file name after the last backslash is upper-cased; the folders keep their case.
  const std::size_t name = upper.rfind(L'\\') + 1;
  CharUpperBuffW(upper.data() + name, static_cast<DWORD>(upper.size() - name));
  for (const std::wstring& other : {path, upper, std::wstring(shortName)}) {
    CAPTURE(toAnsi(other));
    const Connection connection(other, Access::Read, 0ms);
    // path() keeps the name as given, while finalPath() is the same long name for all three forms.
    CHECK(connection.path() == other);
    CHECK(connection.finalPath() == path);
  }
  // A file the connection makes is named so too, and said to be made.
  const std::wstring made = folder() + L"made_by_the_connection.db";
  DeleteFileW(made.c_str());
  CHECK(Connection(made, Access::Create, 0ms).createdFile());
  // true only for the call that made the file; the second finds it already there.
  CHECK_FALSE(Connection(made, Access::Create, 0ms).createdFile());
}

TEST_CASE("a database file in a folder of any characters, or beyond MAX_PATH characters, is opened with its journal beside it") {
  // A folder named in non-ASCII letters, made before the deep folders are built below it.
  std::wstring deep = folder() + L"\u0141\u00F3d\u017A \u65E5\u672C";
  CreateDirectoryW(deep.c_str(), nullptr);
  const std::wstring unicode = deep + L"\\\uFF41.db";
  // 100-character folders are added until the path reaches 700 characters, well past MAX_PATH's
  // 260.
  while (deep.size() < 700) {
    deep += L"\\" + std::wstring(100, L'd');
    CreateDirectoryW(deep.c_str(), nullptr);
  }
  const struct {
    const char* what;
    std::wstring path;
  } cases[] = {
      {"Polish, Chinese and fullwidth letters", unicode},
      {"over 700 characters", deep + L"\\\u0391.db"},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    DeleteFileW(c.path.c_str());
    Connection(c.path, Access::Create, 0ms).execute(L"CREATE TABLE t (x INTEGER)");
    Connection connection(c.path, Access::Write, 0ms);
    connection.execute(L"BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
    // The journal is beside the file the client named, in whatever form the
    // engine was given the name.
    CHECK(exists(c.path + L"-journal"));
    connection.execute(L"COMMIT");
    CHECK_FALSE(exists(c.path + L"-journal"));
    // A fresh read connection can prepare a statement on the committed table.
    CHECK(Connection(c.path, Access::Read, 0ms).prepare(L"SELECT x FROM t").get() != nullptr);
  }
}

TEST_CASE("a Data Source that cannot be named as written is refused before anything is made") {
  const std::wstring dir = folder();
  // Folders of 200 characters are appended until the length is near 32700; none of them is made.
  std::wstring beyond = dir;
  while (beyond.size() + 201 < 32700) beyond += std::wstring(200, L'n') + L"\\";
  // The long path is 32767 - 8 = 32759 characters, so adding "-journal" makes 32767; the lone
  // surrogate D800 appears in the message as U+FFFD.
  const struct {
    const char* what;
    std::wstring path;
    std::wstring message;  // how it starts
  } cases[] = {
      {"half of a character", dir + L"half\xD800.db",
       L"The Data Source \"" + dir + L"half\uFFFD.db\" cannot be used: its character "},
      // Its journal's name would be longer than the system takes.
      {"near the system's limit", beyond + std::wstring(32767 - 8 - beyond.size(), L'x'),
       L"The Data Source is longer than the system takes for a file name (32759 characters in its full form): "},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    // Constructing alone is enough to be refused; no statement is run.
    const auto message = failureIfAny([&] { Connection(c.path, Access::Create, 0ms); });
    REQUIRE(message);
    CHECK(message->starts_with(c.message));
  }
  // No file starting with "half" was left in the folder by the refused case.
  CHECK(korvane::test::entriesOf(dir, L"half*").empty());
}
