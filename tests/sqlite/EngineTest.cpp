/*
 * Checks the SQLite engine that the tests call directly, below the transfer layer. It checks the
 * compile options the engine reports and round-trips a zeroblob-sized value through incremental
 * BLOB handles in chunks. It also checks that Korvane.dll exports only its four entry points.
 * freshDatabase gives each test its own empty database file in the test data folder, named by
 * pointer width. exportedNames walks the export table of a module that LoadLibraryW has mapped.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "sqlite/Connection.h"
#include "support/Failure.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

using korvane::sqlite::Blob;
using korvane::sqlite::Connection;
using korvane::test::windowsPath;

namespace {

// The names a module exports, read from its export directory.
std::set<std::string> exportedNames(HMODULE module) {
  // The header offsets and the name addresses are relative to the module's load address, which is
  // what LoadLibraryW returns.
  const auto base = reinterpret_cast<const BYTE*>(module);
  const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  // A module without an export directory yields an empty set.
  if (entry.Size == 0) return names;
  const auto directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto nameAddresses = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + nameAddresses[i]));
  }
  return names;
}

std::wstring freshDatabase(const wchar_t* name) {
  // The 64 or 32 suffix keeps 64-bit and 32-bit test runs from sharing one file.
  const std::wstring path = windowsPath(KORVANE_TEST_DATA_DIR) + L"\\" + name + (sizeof(void*) == 8 ? L"64.db" : L"32.db");
  // A failed delete when no file exists is ignored, so the connection opened with Access::Create
  // always starts from a new file.
  DeleteFileW(path.c_str());
  return path;
}

}  // namespace

TEST_CASE("the engine runs with the compile options the build chose") {
  // THREADSAFE=2 is SQLite's multi-thread mode, confirmed again by sqlite3_threadsafe.
  // MAX_LENGTH=2147483647 is the limit the embedded tests refuse files above.
  for (const char* option : {"THREADSAFE=2", "MAX_LENGTH=2147483647", "OMIT_LOAD_EXTENSION", "OMIT_SHARED_CACHE",
                             "DQS=0", "DEFAULT_MEMSTATUS=0", "OMIT_DEPRECATED", "ENABLE_COLUMN_METADATA", "DEFAULT_PAGE_SIZE=65536", "TEMP_STORE=1"}) {
    CAPTURE(option);
    CHECK(sqlite3_compileoption_used(option) == 1);
  }
  CHECK(sqlite3_threadsafe() == 2);

  Connection db(freshDatabase(L"options"), Connection::Access::Create, std::chrono::milliseconds(0));
  // A value of -1 reads the current limit without changing it.
  CHECK(sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, -1) == 2147483647);
  // A double-quoted word is a name: a missing column, not the text "nosuch".
  db.execute(L"CREATE TABLE t (img BLOB)");
  try {
    db.prepare(L"SELECT \"nosuch\" FROM t");
    FAIL("a missing quoted column was taken");
  } catch (const korvane::Failure& failure) {
    CHECK(failure.message().starts_with(L"SQLite: no such column: nosuch"));
  }
}

TEST_CASE("a value sized with zeroblob is written and read back through BLOB handles") {
  Connection db(freshDatabase(L"blob"), Connection::Access::Create, std::chrono::milliseconds(0));
  db.execute(L"CREATE TABLE files (id INTEGER PRIMARY KEY, img BLOB)");
  // 3 * 65536 + 17 = 196625 bytes: three full 64 KiB chunks and a 17-byte tail, so the last write
  // is short.
  constexpr int size = 3 * 65536 + 17;
  db.execute(L"INSERT INTO files (img) VALUES (zeroblob(" + std::to_wstring(size) + L"))");
  const sqlite3_int64 row = sqlite3_last_insert_rowid(db.get());

  std::vector<unsigned char> written(size);
  // Each byte depends on its offset, so a chunk written or read at the wrong offset would show in
  // the comparison.
  for (int i = 0; i < size; ++i) written[i] = static_cast<unsigned char>(i * 7 + i / 251);
  {
    Blob blob;
    // Flag 1 opens the handle for writing. The handle closes at the end of the block, before it is
    // reopened read-only. A BLOB handle cannot change a value's size, so the size was set by
    // zeroblob beforehand.
    db.check(sqlite3_blob_open(db.get(), "main", "files", "img", row, 1, blob.put()));
    for (int offset = 0; offset < size; offset += 65536) {
      db.check(sqlite3_blob_write(blob.get(), written.data() + offset, std::min(65536, size - offset), offset));
    }
  }
  Blob blob;
  db.check(sqlite3_blob_open(db.get(), "main", "files", "img", row, 0, blob.put()));
  CHECK(sqlite3_blob_bytes(blob.get()) == size);
  std::vector<unsigned char> read(size);
  // Reading in 4096-byte chunks, unlike the 65536-byte writes, tests chunk boundaries that differ.
  // 196625 = 48 * 4096 + 17, so the last read is also 17 bytes.
  for (int offset = 0; offset < size; offset += 4096) {
    db.check(sqlite3_blob_read(blob.get(), read.data() + offset, std::min(4096, size - offset), offset));
  }
  CHECK(read == written);
}

TEST_CASE("Korvane.dll exports its four entry points and nothing of the engine") {
  const HMODULE module = LoadLibraryW(korvane::test::dllPath().c_str());
  REQUIRE(module != nullptr);
  // Exact equality: any further exported name, including one of the engine's sqlite3_ functions,
  // fails the test.
  CHECK(exportedNames(module) ==
        std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"});
  FreeLibrary(module);
}
