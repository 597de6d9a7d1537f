// StagedFile: a read's target replaced only by a kept temporary file
// beside it, created where nothing was and held open until it is renamed, so
// that no other file can take its place; targets that are written directly;
// names checked before anything is created.
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "TestSupport.h"
#include "file/StagedFile.h"
#include "support/Handle.h"

using korvane::StagedFile;
using namespace korvane::test;

namespace {

// Views the characters as bytes without copying, so the text must outlive the span. The literals
// used here do.
std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Name sources that force StagedFile to pick a temporary name the test has already planted.
std::wstring plantedName() { return L"planted.tmp"; }
std::wstring danglingName() { return L"dangling.tmp"; }

// The folder the test's fixture prepared from the Unix side: victim.bin, a
// link planted.tmp -> victim.bin, and a link dangling.tmp -> missing.bin.
std::wstring linkFolder() {
  // The macro holds a slash-separated path. It becomes a backslash path on drive Z: with a
  // trailing separator, so names can be appended directly.
  std::wstring folder = L"Z:" + fromAnsi(KORVANE_STAGED_LINKS_DIR);
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  return folder + L"\\";
}

// Takes its argument by value and sorts the copy.
std::vector<std::wstring> sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_CASE("a kept staged file replaces its target; one not kept leaves the target as it was") {
  for (bool targetExists : {true, false}) {
    for (bool keep : {true, false}) {
      CAPTURE(targetExists);
      CAPTURE(keep);
      // A new folder for each of the four combinations, so the entry counts see only this round's
      // files.
      TempFolder folder;
      const std::wstring target = folder / L"target.bin";
      if (targetExists) writeFileContent(target, "old content");
      {
        StagedFile file(target);
        // The temporary file exists from construction onward. With a target present, the folder
        // holds 2 entries.
        CHECK(folder.entries().size() == (targetExists ? 2u : 1u));  // the temporary file beside it
        file.write(bytesOf("new "));
        file.write(bytesOf("content"));
        // Until keep, the writes touch only the temporary file, and the target keeps its old
        // state.
        CHECK((targetExists ? fileContent(target) == "old content" : !fileExists(target)));
        file.close();
        if (keep) file.keep();
      }
      if (keep) {
        CHECK(fileContent(target) == "new content");
      } else if (targetExists) {
        CHECK(fileContent(target) == "old content");
      } else {
        CHECK_FALSE(fileExists(target));
      }
      // Builds a vector of zero or one "target.bin". In every combination the temporary file is
      // gone, and the folder is empty only when nothing was kept and no target existed before.
      CHECK(folder.entries() == std::vector<std::wstring>(keep || targetExists ? 1 : 0, L"target.bin"));
    }
  }
}

TEST_CASE("until it is kept, others may read the temporary file but neither replace, write, rename nor delete it") {
  TempFolder folder;
  const std::wstring target = folder / L"target.bin", foreign = folder / L"foreign.bin";
  writeFileContent(target, "old content");
  StagedFile file(target);
  file.write(bytesOf("the read's data"));
  file.close();
  // Read after close, while the object still holds the file open.
  const std::wstring temporary = file.temporaryName();
  // This probe grants every kind of sharing itself. A refusal therefore comes from the sharing
  // allowed by StagedFile's own handle.
  const auto opened = [&](DWORD access, DWORD disposition) {
    const korvane::UniqueHandle handle(CreateFileW(temporary.c_str(), access,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return bool(handle);
  };
  const struct {
    const char* what;
    std::function<bool()> attempt;
  } attempts[] = {
      {"another file moved over it",
       [&] { return MoveFileExW(foreign.c_str(), temporary.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; }},
      {"deleted", [&] { return DeleteFileW(temporary.c_str()) != FALSE; }},
      {"renamed away", [&] { return MoveFileExW(temporary.c_str(), (folder / L"away.bin").c_str(), 0) != FALSE; }},
      {"opened for writing", [&] { return opened(GENERIC_WRITE, OPEN_EXISTING); }},
      {"made anew", [&] { return opened(GENERIC_WRITE, CREATE_ALWAYS); }},
      {"opened for deleting", [&] { return opened(DELETE, OPEN_EXISTING); }},
  };
  for (const auto& a : attempts) {
    CAPTURE(a.what);
    // Rewritten before each attempt, so the move attempt always has a source file.
    writeFileContent(foreign, "foreign");
    CHECK_FALSE(a.attempt());
  }
  // Reading is the one access the staged file still allows.
  CHECK(opened(GENERIC_READ, OPEN_EXISTING));
  file.keep();
  CHECK(fileContent(target) == "the read's data");
  // After keep the temporary name is gone and the foreign file is left alone.
  CHECK(sorted(folder.entries()) == std::vector<std::wstring>{L"foreign.bin", L"target.bin"});
}

TEST_CASE("writes of any size arrive whole and in order, however the file layer splits them") {
  TempFolder folder;
  const std::wstring target = folder / L"target.bin";
  // Sizes one below, at and one above 65536, plus three blocks and five bytes, so a split at that
  // boundary would show.
  for (const size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{3} * 65536 + 5}) {
    CAPTURE(size);
    std::string bytes(size, '\0');
    // The i / 65536 term makes each 64 KiB block differ, so swapped blocks would not compare
    // equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xFF);
    StagedFile file(target);
    // A first write of 7 bytes makes the second start at an unaligned offset.
    file.write(bytesOf(std::string_view(bytes).substr(0, 7)));
    file.write(bytesOf(std::string_view(bytes).substr(7)));
    file.close();
    file.keep();
    CHECK(fileContent(target) == bytes);
  }
}

TEST_CASE("a temporary file that is not put in place is gone once its object goes") {
  SUBCASE("not kept") {
    TempFolder folder;
    {
      StagedFile file(folder / L"target.bin");
      file.write(bytesOf("never kept"));
      file.close();
    }
    CHECK(folder.entries().empty());
  }
  SUBCASE("the rename refused: the target held open by another, deletion allowed") {
    TempFolder folder;
    const std::wstring target = folder / L"target.bin";
    writeFileContent(target, "old content");
    {
      StagedFile file(target);
      file.write(bytesOf("new content"));
      file.close();
      const korvane::UniqueHandle holder(CreateFileW(target.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      REQUIRE(holder);
      // The holder allows deletion, yet the rename over the target is still refused. keep throws
      // here and the destructor runs next.
      CHECK(outcomeOf([&] { file.keep(); }) == "5: File access denied");
    }
    CHECK(fileContent(target) == "old content");
    // Even after the failed keep, the destructor removed the temporary file.
    CHECK(folder.entries() == std::vector<std::wstring>{L"target.bin"});
  }
}

TEST_CASE("two staged files beside one target get names of their own") {
  TempFolder folder;
  const std::wstring target = folder / L"target.bin";
  // Both are made before either writes, so their two temporary files exist side by side.
  StagedFile first(target), second(target);
  CHECK(first.temporaryName() != second.temporaryName());
  first.write(bytesOf("first"));
  second.write(bytesOf("second"));
  first.keep();
  second.keep();
  // Each keep replaces the target, so the later keep wins.
  CHECK(fileContent(target) == "second");
  CHECK(folder.entries() == std::vector<std::wstring>{L"target.bin"});
}

TEST_CASE("whatever exists under the temporary name makes staging fail, and stays untouched") {
  SUBCASE("a planted file") {
    TempFolder folder;
    writeFileContent(folder / L"planted.tmp", "planted");
    writeFileContent(folder / L"target.bin", "target");
    // Staging fails instead of opening or overwriting the existing file.
    CHECK(outcomeOf([&] { StagedFile file(folder / L"target.bin", &plantedName); }) == "80: I/O error 80");
    CHECK(fileContent(folder / L"planted.tmp") == "planted");
    CHECK(fileContent(folder / L"target.bin") == "target");
    CHECK(sorted(folder.entries()) == std::vector<std::wstring>{L"planted.tmp", L"target.bin"});
  }
  SUBCASE("planted links, to a file and to nothing") {
    const std::wstring folder = linkFolder();
    REQUIRE(fileContent(folder + L"victim.bin") == "victim");
    // One link points to a file and one to nothing. Following either would change victim.bin or
    // create missing.bin, which the checks below rule out.
    for (const StagedFile::NameSource link : {&plantedName, &danglingName}) {
      CAPTURE(toAnsi(link()));
      CHECK(outcomeOf([&] { StagedFile file(folder + L"target.bin", link); }) == "80: I/O error 80");
    }
    CHECK(fileContent(folder + L"victim.bin") == "victim");
    CHECK_FALSE(fileExists(folder + L"missing.bin"));
    // The target is not created either, so the failure comes before the target is touched.
    CHECK_FALSE(fileExists(folder + L"target.bin"));
  }
}

TEST_CASE("a target is checked before anything is created") {
  TempFolder folder;
  // A folder named sub serves as the target that is a directory.
  CreateDirectoryW((folder / L"sub").c_str(), nullptr);
  const std::wstring prefix = folder.path() + L"\\";
  const struct {
    const char* what;
    std::wstring name;
    const char* outcome;
  } cases[] = {
      {"a zero character inside", prefix + std::wstring(L"victim.bin\0junk", 15), "3: Invalid filename"},
      {"half of a character", prefix + L"victim.bin\xD800", "3: Invalid filename"},
      {"longer than the system takes", prefix + std::wstring(40000, L'x'), "3: Invalid filename"},
      {"a folder", folder / L"sub", "5: File access denied"},
      {"in a missing folder", folder / L"missing\\target.bin", "3: Invalid filename"},
      {"a name the system does not take", folder / L"what?.bin", "123: I/O error 123"},
      {"held open by another without sharing", folder / L"victim.bin", "32: I/O error 32"},
  };
  writeFileContent(folder / L"victim.bin", "victim");
  // Held open with no sharing at all, for the case that expects the open to be refused.
  const korvane::UniqueHandle holder(CreateFileW((folder / L"victim.bin").c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(holder);
  for (const auto& c : cases) {
    CAPTURE(c.what);
    CHECK(outcomeOf([&] { StagedFile file(c.name); }) == c.outcome);
    // After each failed case the folder holds exactly what the test put there.
    CHECK(sorted(folder.entries()) == std::vector<std::wstring>{L"sub", L"victim.bin"});
  }
  // The temporary name is held to the system's limit too: beyond it, the
  // name the system sees would be what is left of it.
  const StagedFile::NameSource beyondTheLimit = [] { return std::wstring(40000, L'x'); };
  CHECK(outcomeOf([&] { StagedFile file(folder / L"target.bin", beyondTheLimit); }) == "3: Invalid filename");
  CHECK(sorted(folder.entries()) == std::vector<std::wstring>{L"sub", L"victim.bin"});
}

TEST_CASE("a target at or beyond MAX_PATH characters, or named outside the code page, is staged and kept") {
  TempFolder folder;
  // A deep folder and a short file name, together MAX_PATH - 1 characters,
  // the longest name the ordinary form takes; the temporary name is longer.
  std::wstring deep = folder.path();
  // Adds folders of up to 60 characters until the path reaches MAX_PATH - 20 = 240. The last step
  // adds "\" plus the remainder, so the loop ends at 240 or 241 characters.
  while (deep.size() < MAX_PATH - 20) {
    deep += L"\\" + std::wstring(std::min<size_t>(60, MAX_PATH - 20 - deep.size()), L'd');
    REQUIRE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  std::wstring deeper = deep;
  while (deeper.size() < 500) {
    deeper += L"\\" + std::wstring(100, L'd');
    REQUIRE(CreateDirectoryW(deeper.c_str(), nullptr));
  }
  // Pads the file name to reach exactly 259 characters. For example, a 241-character folder gets
  // 258 - 241 = 17 t's.
  const std::wstring atTheLimit = deep + L"\\" + std::wstring(MAX_PATH - 2 - deep.size(), L't');
  REQUIRE(atTheLimit.size() == MAX_PATH - 1);
  const struct {
    const char* what;
    std::wstring target;
  } cases[] = {
      {"MAX_PATH - 1 characters", atTheLimit},
      {"over 500 characters", deeper + L"\\target.bin"},
      {"Polish, Chinese and fullwidth letters", folder / L"\u0141\u00F3d\u017A \u65E5 \uFF41.bin"},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    StagedFile file(c.target);
    // The "\\?\" form lifts the MAX_PATH limit. The temporary name is longer than the target, so
    // it needs this form even in the first case.
    CHECK(file.temporaryName().starts_with(L"\\\\?\\"));
    file.write(bytesOf(c.what));
    file.keep();
    CHECK(fileContent(c.target) == c.what);
  }
}

TEST_CASE("devices are written directly, as the empty name is") {
  TempFolder folder;
  // Covers the bare device name, a device name with an extension inside a real folder, and the
  // device path form.
  for (const std::wstring& device : {std::wstring(L"NUL"), folder / L"nul.txt", std::wstring(L"\\\\.\\NUL")}) {
    CAPTURE(toAnsi(device));
    StagedFile file(device);
    // An empty temporary name means the device is written directly.
    CHECK(file.temporaryName().empty());
    file.write(bytesOf("into nothing"));
    file.close();
    file.keep();
    // No file named nul.txt appears, so the name inside the folder was also treated as the device.
    CHECK(folder.entries().empty());
  }
}
