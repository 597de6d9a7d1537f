// korvane.exe on folders of documents, as a user keeps them: a tree put with
// one command, listed with names and checksums, restored with names,
// subfolders and times, sent again with --update, verified, deleted by key
// and by name; stored names that would leave the target folder refused
// before anything is written. On the embedded engine and PostgreSQL. A
// small tree shows each behaviour; an office's 150 files, a few of them
// large, go through the whole round as one user session.
#include <doctest/doctest.h>
#include <windows.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TransferFixture.h"
#include "support/Sha256.h"
#include "support/UnicodeText.h"

using namespace korvane::test;
using korvane::utf8;

namespace {

// A file of the tree: its name below the tree's folder and its bytes.
struct TreeFile {
  std::wstring name;
  std::vector<std::byte> bytes;
};

// Spaces, accents and Chinese in names and folders, two files called alike
// in two folders, a few KiB to a few MiB.
std::vector<TreeFile> treeFiles() {
  return {
      {L"notes.txt", pattern(3 * 1024, 1)},
      {L"with space \u00e9t\u00e9.txt", pattern(5 * 1024, 2)},
      {L"\u4e2d\u6587\\\u62a5\u544a.pdf", pattern(100 * 1024, 3)},
      {L"a\\same.bin", pattern(7 * 1024, 4)},
      {L"b\\same.bin", pattern(9 * 1024, 5)},
      {L"a\\deep\\x.dat", pattern(10 * 1024, 6)},
      {L"big\\large.bin", pattern(3 * 1024 * 1024 + 17, 7)},
  };
}

// An office's folder of scans as the user keeps it: 150 files in nested
// folders named with spaces, accents and Chinese, mostly of a few KiB, three
// large ones (the largest 20 MiB), and two files called alike in two folders
// with different bytes. Each file's bytes differ from every other's.
std::vector<TreeFile> officeTree() {
  const wchar_t* const folders[] = {L"", L"2023\\", L"2024\\Q1\\", L"contrats sign\u00e9s\\",
                                    L"\u4e2d\u6587\u8d44\u6599\\", L"Archiv \u00fcber\\2019\\"};
  const wchar_t* const stems[] = {L"invoice ", L"re\u00e7u n\u00b0", L"\u53d1\u7968 ", L"scan_"};
  const std::map<std::size_t, std::size_t> largeSizes = {
      {10, 20 * 1024 * 1024}, {77, 6 * 1024 * 1024 + 7}, {140, 1024 * 1024 + 1}};
  std::vector<TreeFile> files;
  for (std::size_t i = 0; i < 148; ++i) {
    const std::size_t size = largeSizes.contains(i) ? largeSizes.at(i) : 1024 + (i * 7919) % (60 * 1024);
    files.push_back({std::wstring(folders[i % 6]) + stems[i % 4] + std::to_wstring(i) + L".pdf",
                     pattern(size, static_cast<std::uint32_t>(100 + i))});
  }
  files.push_back({L"2023\\same name.pdf", pattern(2048, 300)});
  files.push_back({L"2024\\Q1\\same name.pdf", pattern(2048, 301)});
  return files;
}

// Each file's last-write time, distinct and in the past, so that a restored
// file shows whether its time was set.
FILETIME timeOf(std::size_t index) {
  ULARGE_INTEGER time{};
  time.QuadPart = 132000000000000000ULL + index * 864000000001ULL;  // 2019, a day and 100 ns apart
  return {time.LowPart, time.HighPart};
}

std::uint64_t lastWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  REQUIRE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

void setLastWriteTime(const std::wstring& path, const FILETIME& time) {
  const korvane::UniqueHandle file(
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(file);
  REQUIRE(SetFileTime(file.get(), nullptr, nullptr, &time));
}

// The time as the document fields store it: YYYY-MM-DDTHH:MM:SS.fffffffZ.
std::string storedTime(std::uint64_t fileTime) {
  const FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME parts{};
  REQUIRE(FileTimeToSystemTime(&time, &parts));
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%07lluZ", parts.wYear, parts.wMonth, parts.wDay,
                parts.wHour, parts.wMinute, parts.wSecond, static_cast<unsigned long long>(fileTime % 10000000));
  return text;
}

std::string sha256Of(const std::vector<std::byte>& bytes) {
  korvane::Sha256 hash;
  hash.add(bytes);
  return utf8(korvane::sha256Text(hash.finish()));
}

// Empties a folder: its files and subfolders go, whatever an earlier run left.
void emptyFolder(const std::wstring& folder) {
  for (const std::wstring& entry : entriesOf(folder)) {
    const std::wstring path = folder + L"\\" + entry;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      emptyFolder(path);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  }
}

void makeFolders(const std::wstring& path) {
  for (std::size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
}

// Writes the files below `folder` (made anew), each with its time.
void writeTree(const std::wstring& folder, const std::vector<TreeFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::wstring path = folder + files[i].name;
    makeFolders(path);
    writeFile(path, files[i].bytes);
    setLastWriteTime(path, timeOf(i));
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The per-file lines of a put or get ("<outcome>\t<key>\t<name>"): name ->
// (outcome, key).
std::map<std::string, std::pair<std::string, std::string>> outcomesByName(const std::string& output) {
  std::map<std::string, std::pair<std::string, std::string>> outcomes;
  for (const std::string& line : linesOf(output)) {
    const auto fields = fieldsOf(line);
    REQUIRE_MESSAGE(fields.size() == 3, line);
    outcomes[fields[2]] = {fields[0], fields[1]};
  }
  return outcomes;
}

// The files below `folder`, by their names relative to it, with `\\`.
std::set<std::wstring> namesBelow(const std::wstring& folder, const std::wstring& prefix = L"") {
  std::set<std::wstring> names;
  for (const std::wstring& entry : entriesOf(folder)) {
    const std::wstring path = folder + L"\\" + entry;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      names.merge(namesBelow(path, prefix + entry + L"\\"));
    } else {
      names.insert(prefix + entry);
    }
  }
  return names;
}

std::wstring hexOf(const std::vector<std::byte>& bytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (const std::byte b : bytes) {
    text += digits[static_cast<unsigned>(b) >> 4];
    text += digits[static_cast<unsigned>(b) & 15];
  }
  return text;
}

// list --format tsv: name -> its line's fields (key, name, size, time,
// checksum, kind), after checking the header.
std::map<std::string, std::vector<std::string>> tsvListing(const std::string& output) {
  const auto lines = linesOf(output);
  REQUIRE(!lines.empty());
  CHECK(lines[0] == "key\tname\tsize\tmodified\tsha256\tkind");
  std::map<std::string, std::vector<std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) rows[fieldsOf(lines[i])[1]] = fieldsOf(lines[i]);
  CHECK(rows.size() == lines.size() - 1);
  return rows;
}

// A table with the document fields on one backend: made by korvane init on
// the embedded engine, by the test on the others.
struct DocumentTable {
  const Backend& backend;
  std::wstring table;
  std::wstring folder;
  Database db;

  DocumentTable(const Backend& b, const wchar_t* name)
      : backend(b), table(tableName(name)), folder(scratchFolder(name)), db(b) {
    emptyFolder(folder.substr(0, folder.size() - 1));
    db.execute(L"DROP TABLE IF EXISTS " + table);
    if (b.connection.starts_with(L"Provider=Korvane.SQLite")) {
      REQUIRE(runKorvane({L"init", b.connection, table, L"img", L"--key-field", L"id", L"-q"}).exitCode == 0);
    } else {
      db.execute(L"CREATE TABLE " + table + L" (id serial PRIMARY KEY, img " + b.blobType +
                 L", Name text, Size bigint, Modified text, SHA256 text)");
    }
  }

  std::vector<std::wstring> arguments(const wchar_t* command, std::vector<std::wstring> more) const {
    std::vector<std::wstring> all{command, backend.connection, table, L"img", L"--key-field", L"id"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  SeparateProgramRun run(const wchar_t* command, std::vector<std::wstring> more) const {
    return runKorvane(arguments(command, std::move(more)));
  }
  std::int64_t rows() { return db.number(L"SELECT COUNT(*) FROM " + table); }
  // The key of the row holding the name, as korvane prints it.
  std::string keyOf(const std::wstring& name) {
    return std::to_string(db.number(L"SELECT id FROM " + table + L" WHERE Name = '" + name + L"'"));
  }
};

// The embedded engine and PostgreSQL, each with a table of its own.
template <class Body>
void forEachDocumentBackend(const wchar_t* name, Body body) {
  for (const Backend* backend : {&backends()[1], &postgres()}) {
    const std::string backendName = backend->name;
    CAPTURE(backendName);
    connectionOf(*backend);
    DocumentTable table(*backend, name);
    body(table);
  }
}

}  // namespace

TEST_CASE("a tree put with one command is listed with names and checksums and restored byte for byte with times") {
  const std::vector<TreeFile> files = treeFiles();
  forEachDocumentBackend(L"cli_doc_tree", [&](DocumentTable& t) {
    const std::wstring tree = t.folder + L"tree\\";
    writeTree(tree, files);

    SeparateProgramRun run = t.run(L"put", {tree, L"-r"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    const auto stored = outcomesByName(run.output);
    CHECK(stored.size() == files.size());
    for (const TreeFile& file : files) {
      CAPTURE(utf8(file.name));
      REQUIRE(stored.contains(utf8(file.name)));
      CHECK(stored.at(utf8(file.name)).first == "added");
      CHECK(!stored.at(utf8(file.name)).second.empty());
    }
    CHECK(run.errors.find("Added 7, replaced 0, unchanged 0, failed 0: 7 files, ") != std::string::npos);
    CHECK(t.rows() == 7);

    // tsv: a header, then each row with its name, size, time and checksum.
    run = t.run(L"list", {L"--format", L"tsv"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    const auto lines = linesOf(run.output);
    REQUIRE(lines.size() == files.size() + 1);
    CHECK(lines[0] == "key\tname\tsize\tmodified\tsha256\tkind");
    std::map<std::string, std::vector<std::string>> listed;
    for (std::size_t i = 1; i < lines.size(); ++i) listed[fieldsOf(lines[i])[1]] = fieldsOf(lines[i]);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string name = utf8(files[i].name);
      CAPTURE(name);
      REQUIRE(listed.contains(name));
      const auto& row = listed.at(name);
      CHECK(row[0] == stored.at(name).second);
      CHECK(row[2] == std::to_string(files[i].bytes.size()));
      CHECK(row[3] == storedTime(lastWriteTime(tree + files[i].name)));
      CHECK(row[4] == sha256Of(files[i].bytes));
      CHECK(row[5] == "file");
    }

    // jsonl: the backslash of a name escaped, the Chinese as it is.
    run = t.run(L"list", {L"--format", L"jsonl", L"-q"});
    REQUIRE(run.exitCode == 0);
    CHECK(linesOf(run.output).size() == files.size());
    CHECK(run.output.find("\"name\":\"" + utf8(L"\u4e2d\u6587\\\\\u62a5\u544a.pdf") + "\",\"size\":102400,") !=
          std::string::npos);
    CHECK(run.errors.empty());

    const std::wstring restored = t.folder + L"restored";
    CreateDirectoryW(restored.c_str(), nullptr);
    run = t.run(L"get", {L"--all", L"--out-dir", restored});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    CHECK(run.errors.find("Read 7, failed 0: 7 files, ") != std::string::npos);
    for (std::size_t i = 0; i < files.size(); ++i) {
      CAPTURE(utf8(files[i].name));
      const std::wstring copy = restored + L"\\" + files[i].name;
      CHECK(readFile(copy) == files[i].bytes);
      CHECK(lastWriteTime(copy) == lastWriteTime(tree + files[i].name));
    }

    // Again into the same folder: refused whole, unless replacing is asked for.
    writeFile(restored + L"\\notes.txt", pattern(10, 99));
    run = t.run(L"get", {L"--all", L"--out-dir", restored});
    CHECK(run.exitCode == 1);
    CHECK(run.errors.find("nothing was read: ") != std::string::npos);
    CHECK(readFile(restored + L"\\notes.txt") == pattern(10, 99));
    run = t.run(L"get", {L"--all", L"--out-dir", restored, L"--replace", L"-q"});
    CHECK(run.exitCode == 0);
    CHECK(readFile(restored + L"\\notes.txt") == files[0].bytes);

    // One file by its name, into a file of the user's naming.
    const std::wstring one = t.folder + L"one.pdf";
    run = t.run(L"get", {L"--name", files[2].name, one});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    CHECK(readFile(one) == files[2].bytes);
    CHECK(lastWriteTime(one) == lastWriteTime(tree + files[2].name));
  });
}

TEST_CASE("put --update after three files changed replaces exactly those three in their rows") {
  std::vector<TreeFile> files = treeFiles();
  forEachDocumentBackend(L"cli_doc_update", [&](DocumentTable& t) {
    const std::wstring tree = t.folder + L"tree\\";
    writeTree(tree, files);
    SeparateProgramRun run = t.run(L"put", {tree, L"-r", L"--update", L"-q"});
    REQUIRE(run.exitCode == 0);
    const auto first = outcomesByName(t.run(L"put", {tree, L"-r", L"--update"}).output);
    for (const auto& [name, outcome] : first) CHECK(outcome.first == "unchanged");

    // The same size with other bytes, a longer file, and one in a subfolder.
    std::vector<TreeFile> changed = files;
    changed[0].bytes = pattern(files[0].bytes.size(), 50);
    changed[3].bytes = pattern(files[3].bytes.size() + 1, 51);
    changed[5].bytes = pattern(1, 52);
    for (const std::size_t i : {0u, 3u, 5u}) writeFile(tree + changed[i].name, changed[i].bytes);

    run = t.run(L"put", {tree, L"-r", L"--update"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    const auto second = outcomesByName(run.output);
    std::set<std::string> replaced;
    for (const auto& [name, outcome] : second) {
      CAPTURE(name);
      if (outcome.first == "replaced") replaced.insert(name);
      else CHECK(outcome.first == "unchanged");
      CHECK(outcome.second == first.at(name).second);  // the row it had
    }
    CHECK(replaced == std::set<std::string>{"notes.txt", "a\\same.bin", "a\\deep\\x.dat"});
    CHECK(run.errors.find("Added 0, replaced 3, unchanged 4, failed 0: 7 files, ") != std::string::npos);
    CHECK(t.rows() == 7);

    const std::wstring copy = t.folder + L"same.bin";
    REQUIRE(t.run(L"get", {L"--name", L"a\\same.bin", copy, L"-q"}).exitCode == 0);
    CHECK(readFile(copy) == changed[3].bytes);
  });
}

TEST_CASE("verify reports each row changed behind Korvane's back, and get refuses its bytes") {
  const std::vector<TreeFile> files = treeFiles();
  forEachDocumentBackend(L"cli_doc_verify", [&](DocumentTable& t) {
    const std::wstring tree = t.folder + L"tree\\";
    writeTree(tree, files);
    REQUIRE(t.run(L"put", {tree, L"-r", L"-q"}).exitCode == 0);

    SeparateProgramRun run = t.run(L"verify", {});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    CHECK(run.output.empty());
    CHECK(run.errors.find("Verified 7 rows: 7 match, 0 differ") != std::string::npos);

    // One byte changed in two rows, outside Korvane: their checksums stay.
    const bool postgresql = t.backend.blobType == L"bytea";
    for (const wchar_t* name : {L"notes.txt", L"b\\same.bin"}) {
      t.db.execute(L"UPDATE " + t.table + L" SET img = " + (postgresql ? L"'\\x00'::bytea" : L"X'00'") +
                   L" WHERE Name = '" + name + L"'");
    }
    const std::string changedKey = t.keyOf(L"notes.txt"), keptKey = t.keyOf(L"a\\same.bin");

    run = t.run(L"verify", {});
    CHECK(run.exitCode == 1);
    const auto lines = linesOf(run.output);
    CHECK(std::set<std::string>(lines.begin(), lines.end()) ==
          std::set<std::string>{"mismatch\t" + changedKey + "\tnotes.txt",
                                "mismatch\t" + t.keyOf(L"b\\same.bin") + "\tb\\same.bin"});
    CHECK(run.errors.find("Verified 7 rows: 5 match, 2 differ") != std::string::npos);

    struct Case {
      const char* what;
      std::vector<std::wstring> rows;
      DWORD exitCode;
    };
    const Case cases[] = {
        {"the changed row by its key", {L"--key", fromAnsi(changedKey)}, 1},
        {"a kept row by its key", {L"--key", fromAnsi(keptKey)}, 0},
        {"by name", {L"--name", L"notes.txt"}, 1},
        {"a pattern over kept rows", {L"--name", L"a\\*"}, 0},
    };
    for (const Case& c : cases) {
      CAPTURE(c.what);
      CHECK(t.run(L"verify", c.rows).exitCode == c.exitCode);
    }

    // The target of a get is left as it was when the bytes are not those stored.
    const std::wstring target = t.folder + L"notes.txt";
    writeFile(target, pattern(4, 77));
    run = t.run(L"get", {L"--name", L"notes.txt", target});
    CHECK(run.exitCode == 1);
    CHECK(readFile(target) == pattern(4, 77));
  });
}

TEST_CASE("put by pattern names files from the folder before the first wildcard") {
  const Backend& embedded = backends()[1];
  DocumentTable t(embedded, L"cli_doc_patterns");
  const std::wstring tree = t.folder + L"scans\\";
  writeTree(tree, {{L"2023\\x.pdf", pattern(10, 1)},
                   {L"2024\\y.pdf", pattern(20, 2)},
                   {L"2024\\z.txt", pattern(30, 3)},
                   {L"2024\\q\\w.pdf", pattern(40, 4)},
                   {L"misc\\v.pdf", pattern(50, 5)},
                   {L"top.pdf", pattern(60, 6)}});
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"a wildcard in a folder's part", {tree + L"20*\\*.pdf"}, {"2023\\x.pdf", "2024\\y.pdf"}},
      {"** for any number of folders", {tree + L"**\\*.pdf"},
       {"2023\\x.pdf", "2024\\y.pdf", "2024\\q\\w.pdf", "misc\\v.pdf", "top.pdf"}},
      {"--recursive looks for the last part in subfolders", {tree + L"2024\\*.pdf", L"-r"}, {"y.pdf", "q\\w.pdf"}},
      {"a folder without --recursive: its own files", {tree + L"2024", L"--update"}, {"y.pdf", "z.txt"}},
      {"a file among folders: its own name", {tree + L"misc\\v.pdf", tree + L"2023"}, {"v.pdf", "x.pdf"}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    t.db.execute(L"DELETE FROM " + t.table);
    const SeparateProgramRun run = t.run(L"put", c.arguments);
    CAPTURE(run.errors);
    CHECK(run.exitCode == 0);
    std::set<std::string> names;
    for (const auto& [name, outcome] : outcomesByName(run.output)) names.insert(name);
    CHECK(names == c.names);
  }

  // Two arguments that give one name: nothing is stored.
  t.db.execute(L"DELETE FROM " + t.table);
  SeparateProgramRun run = t.run(L"put", {tree + L"2023", tree + L"misc", tree + L"2023\\x.pdf"});
  CHECK(run.exitCode == 2);
  CHECK(run.errors.find("would both be stored as x.pdf") != std::string::npos);
  CHECK(t.rows() == 0);

  // --keys-only: the key and the name; a file that cannot be read, an empty
  // key with its name, and the others go on.
  const korvane::UniqueHandle locked(CreateFileW((tree + L"2024\\y.pdf").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(locked);
  run = t.run(L"put", {tree + L"20*\\*", L"--keys-only"});
  CAPTURE(run.errors);
  CHECK(run.exitCode == 1);
  const auto lines = linesOf(run.output);
  REQUIRE(lines.size() == 3);
  CHECK(lines[0] == t.keyOf(L"2023\\x.pdf") + "\t2023\\x.pdf");
  CHECK(lines[1] == "\t2024\\y.pdf");
  CHECK(lines[2].ends_with("\t2024\\z.txt"));
  CHECK(run.errors.find("korvane: 2024\\y.pdf: ") != std::string::npos);
  CHECK(t.rows() == 2);
}

TEST_CASE("stored names that would leave the folder are refused before anything is written") {
  const Backend& embedded = backends()[1];
  DocumentTable t(embedded, L"cli_doc_names");
  const std::wstring out = t.folder + L"out";
  CreateDirectoryW(out.c_str(), nullptr);
  struct Case {
    const char* what;
    const wchar_t* name;
  };
  const Case cases[] = {
      {"up out of the folder", L"..\\escaped.txt"},
      {"up from a subfolder", L"sub\\..\\..\\escaped.txt"},
      {"a drive", L"C:\\escaped.txt"},
      {"a drive-relative name", L"C:escaped.txt"},
      {"the root of the drive", L"\\escaped.txt"},
      {"a UNC path", L"\\\\server\\share\\escaped.txt"},
      {"forward slashes up", L"../escaped.txt"},
      {"a device", L"sub\\CON"},
      {"a device with an extension", L"NUL.txt"},
      {"an empty part", L"sub\\\\file.txt"},
      {"a name Windows trims", L"sub\\file.txt."},
      {"a stream", L"file.txt:hidden"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.what);
    t.db.execute(L"DELETE FROM " + t.table);
    t.db.execute(L"INSERT INTO " + t.table + L" (img, Name) VALUES (X'01', 'fine\\first.txt')");
    t.db.execute(L"INSERT INTO " + t.table + L" (img, Name) VALUES (X'02', '" + std::wstring(c.name) + L"')");
    const SeparateProgramRun run = t.run(L"get", {L"--all", L"--out-dir", out});
    CAPTURE(run.errors);
    CHECK(run.exitCode == 1);
    CHECK(run.errors.find("nothing was read: the name " + utf8(c.name)) != std::string::npos);
    CHECK(entriesOf(out).empty());
    CHECK(entriesOf(t.folder, L"escaped*").empty());
  }

  // Names that would be one file, or a file and a folder.
  const std::pair<const wchar_t*, const wchar_t*> clashes[] = {{L"Same.txt", L"same.TXT"}, {L"a", L"a\\b.txt"}};
  for (const auto& [one, other] : clashes) {
    CAPTURE(utf8(one));
    t.db.execute(L"DELETE FROM " + t.table);
    t.db.execute(L"INSERT INTO " + t.table + L" (img, Name) VALUES (X'01', '" + std::wstring(one) + L"')");
    t.db.execute(L"INSERT INTO " + t.table + L" (img, Name) VALUES (X'02', '" + std::wstring(other) + L"')");
    const SeparateProgramRun run = t.run(L"get", {L"--all", L"--out-dir", out});
    CHECK(run.exitCode == 1);
    CHECK(run.errors.find("nothing was read: ") != std::string::npos);
    CHECK(entriesOf(out).empty());
  }
}

TEST_CASE("delete takes a row by its key, or the rows of a name") {
  const Backend& embedded = backends()[1];
  DocumentTable t(embedded, L"cli_doc_delete");
  writeTree(t.folder + L"tree\\", {{L"a.txt", pattern(10, 1)}, {L"b.txt", pattern(10, 2)}});
  REQUIRE(t.run(L"put", {t.folder + L"tree", L"-q"}).exitCode == 0);
  REQUIRE(t.run(L"put", {t.folder + L"tree\\b.txt", t.folder + L"tree\\a.txt", L"-r", L"-q"}).exitCode == 0);
  REQUIRE(t.rows() == 4);
  const std::wstring firstKey = std::to_wstring(t.db.number(L"SELECT MIN(id) FROM " + t.table));

  SeparateProgramRun run = t.run(L"delete", {L"--key", firstKey});
  CHECK(run.exitCode == 0);
  CHECK(t.rows() == 3);
  run = t.run(L"delete", {L"--name", L"b.txt"});
  CHECK(run.exitCode == 0);
  CHECK(run.output.starts_with("Deleted 2 rows of "));
  CHECK(t.rows() == 1);
  for (const auto& rows : {std::vector<std::wstring>{L"--key", firstKey}, std::vector<std::wstring>{L"--name", L"b.txt"}}) {
    run = t.run(L"delete", rows);
    CHECK(run.exitCode == 1);
    CHECK(t.rows() == 1);
  }
}

TEST_CASE("an office's 150 scans: put with one command, listed, restored, synced after three changed, verified") {
  std::vector<TreeFile> files = officeTree();
  forEachDocumentBackend(L"cli_doc_office", [&](DocumentTable& t) {
    const std::wstring tree = t.folder + L"scans\\";
    writeTree(tree, files);

    SeparateProgramRun run = t.run(L"put", {tree, L"-r"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    const auto added = outcomesByName(run.output);
    CHECK(added.size() == files.size());
    std::set<std::string> keys;
    for (const auto& [name, outcome] : added) {
      CAPTURE(name);
      CHECK(outcome.first == "added");
      keys.insert(outcome.second);
    }
    CHECK(keys.size() == files.size());  // a row of its own for each file
    CHECK(run.errors.find("Added 150, replaced 0, unchanged 0, failed 0: 150 files, ") != std::string::npos);
    CHECK(t.rows() == 150);

    run = t.run(L"list", {L"--format", L"tsv", L"-q"});
    REQUIRE(run.exitCode == 0);
    const auto listed = tsvListing(run.output);
    CHECK(listed.size() == files.size());
    for (const TreeFile& file : files) {
      const std::string name = utf8(file.name);
      CAPTURE(name);
      REQUIRE(listed.contains(name));
      const auto& row = listed.at(name);
      CHECK(row[0] == added.at(name).second);
      CHECK(row[2] == std::to_string(file.bytes.size()));
      CHECK(row[3] == storedTime(lastWriteTime(tree + file.name)));
      CHECK(row[4] == sha256Of(file.bytes));
    }

    // The whole tree back into an empty folder: every file and nothing else.
    const std::wstring restored = t.folder + L"restored";
    CreateDirectoryW(restored.c_str(), nullptr);
    run = t.run(L"get", {L"--all", L"--out-dir", restored, L"-q"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    std::set<std::wstring> names;
    for (const TreeFile& file : files) {
      CAPTURE(utf8(file.name));
      names.insert(file.name);
      const std::wstring copy = restored + L"\\" + file.name;
      CHECK(readFile(copy) == file.bytes);
      CHECK(lastWriteTime(copy) == lastWriteTime(tree + file.name));
    }
    CHECK(namesBelow(restored) == names);

    // Three files change: one byte in the middle of the largest (same size),
    // a longer file under a Chinese name, and one of the two files called alike.
    const std::size_t largest = 10, chinese = 16, twin = 149;
    REQUIRE(files[largest].bytes.size() == 20 * 1024 * 1024);
    REQUIRE(files[chinese].name.find(L'\u4e2d') != std::wstring::npos);
    std::vector<TreeFile> changed = files;
    changed[largest].bytes[changed[largest].bytes.size() / 2] ^= std::byte{1};
    changed[chinese].bytes.push_back(std::byte{7});
    changed[twin].bytes = pattern(files[twin].bytes.size(), 302);
    for (const std::size_t i : {largest, chinese, twin}) writeFile(tree + changed[i].name, changed[i].bytes);

    run = t.run(L"put", {tree, L"-r", L"--update"});
    CAPTURE(run.errors);
    REQUIRE(run.exitCode == 0);
    const auto synced = outcomesByName(run.output);
    CHECK(synced.size() == files.size());
    std::set<std::string> replaced;
    for (const auto& [name, outcome] : synced) {
      CAPTURE(name);
      if (outcome.first == "replaced") replaced.insert(name);
      else CHECK(outcome.first == "unchanged");
      CHECK(outcome.second == added.at(name).second);
    }
    CHECK(replaced == std::set<std::string>{utf8(files[largest].name), utf8(files[chinese].name), utf8(files[twin].name)});
    CHECK(run.errors.find("Added 0, replaced 3, unchanged 147, failed 0: 150 files, ") != std::string::npos);
    CHECK(t.rows() == 150);

    // The replaced rows hold the new files' fields; the others are as they were.
    run = t.run(L"list", {L"--format", L"tsv", L"-q"});
    REQUIRE(run.exitCode == 0);
    const auto relisted = tsvListing(run.output);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string name = utf8(files[i].name);
      CAPTURE(name);
      REQUIRE(relisted.contains(name));
      const auto& row = relisted.at(name);
      if (replaced.contains(name)) {
        CHECK(row[0] == listed.at(name)[0]);
        CHECK(row[2] == std::to_string(changed[i].bytes.size()));
        CHECK(row[3] == storedTime(lastWriteTime(tree + files[i].name)));
        CHECK(row[4] == sha256Of(changed[i].bytes));
      } else {
        CHECK(row == listed.at(name));
      }
    }

    // One byte of a row changed outside Korvane, its size and checksum kept:
    // verify reads every row and finds that one alone.
    const std::size_t victim = 33;
    std::vector<std::byte> tampered = files[victim].bytes;
    tampered[tampered.size() / 3] ^= std::byte{0x80};
    const bool postgresql = t.backend.blobType == L"bytea";
    t.db.execute(L"UPDATE " + t.table + L" SET img = " +
                 (postgresql ? L"'\\x" + hexOf(tampered) + L"'::bytea" : L"X'" + hexOf(tampered) + L"'") +
                 L" WHERE id = " + fromAnsi(added.at(utf8(files[victim].name)).second));
    run = t.run(L"verify", {});
    CHECK(run.exitCode == 1);
    CHECK(linesOf(run.output) == std::vector<std::string>{"mismatch\t" + added.at(utf8(files[victim].name)).second +
                                                           "\t" + utf8(files[victim].name)});
    CHECK(run.errors.find("Verified 150 rows: 149 match, 1 differ") != std::string::npos);
  });
}
