/*
 * Turns put's arguments into files in two ways. filesToPut expands only the wildcards in an
 * argument's last part, with one FindFirstFileExW search per pattern, and keeps other arguments as
 * given. namedFilesToPut goes through namedFilesOf. A plain file names itself; any other argument
 * is split by pathParts, the parts before the first wildcard become the base folder, and
 * PatternWalk matches the remaining parts recursively against entriesOf listings. The collected
 * names are then checked for duplicates. All sorting goes through lessByName, which is ordinal and
 * ignores letter case.
 */
#include "FileSelection.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "CommandError.h"
#include "CommandLine.h"
#include "support/Handle.h"
#include "support/PathNames.h"

namespace korvane::cli {
namespace {

// CompareStringOrdinal with TRUE compares ordinally and ignores case. So a2, B.txt and c.txt sort
// in that order, even though B is uppercase.
bool lessByName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// The files a name with * or ? in its last part matches, in the order of
// their names (letter case aside), with the pattern's folder before each.
std::vector<std::wstring> matchingFiles(const std::wstring& pattern) {
  // The colon is included so that C:*.pdf splits at the drive, giving the folder C: and the
  // pattern *.pdf.
  const std::size_t slash = pattern.find_last_of(L"\\/:");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash + 1);
  // Wildcards are refused in the folder part, because this single search matches only the last
  // part.
  if (hasWildcard(folder)) throw CommandError(BadUsage, L"* and ? match file names only, not folders: " + pattern);
  WIN32_FIND_DATAW found{};
  // A failed search leaves an invalid handle, which counts as no matches. Matched folders are
  // skipped.
  const FindHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  std::vector<std::wstring> names;
  if (search) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
  }
  if (names.empty()) throw CommandError(MethodFailed, L"no file matches " + pattern);
  std::sort(names.begin(), names.end(), lessByName);
  // The folder is prefixed after sorting, so the order follows the bare names.
  for (std::wstring& name : names) name = folder + name;
  return names;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ** stands for any depth only when it is a whole path part.
constexpr std::wstring_view anyFolders = L"**";

// The parts of a path between its separators; a drive or a leading separator
// stays with the first part.
std::vector<std::wstring> pathParts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (const wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      parts.push_back(part + L'\\');
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

struct FolderEntry {
  std::wstring name;
  bool folder;
  std::uint64_t bytes;
};

// What a folder holds that `pattern` matches (* for all), in the order of the
// names; neither . nor .., nor links to folders elsewhere.
std::vector<FolderEntry> entriesOf(const std::wstring& folder, const std::wstring& pattern) {
  WIN32_FIND_DATAW found{};
  const std::wstring search = folder + pattern;
  const FindHandle handle(FindFirstFileExW(search.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  std::vector<FolderEntry> entries;
  // A missing folder or no match gives an empty list, not an error; the callers decide what
  // nothing means.
  if (!handle) return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool folderEntry = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // Folders that are reparse points are skipped, so a walk neither leaves the tree through them
    // nor loops.
    if (folderEntry && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The size is joined from its two 32-bit halves. Folder entries carry a size too, but the walk
    // never uses it.
    entries.push_back({name, folderEntry, (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
  } while (FindNextFileW(handle.get(), &found));
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return lessByName(a.name, b.name); });
  return entries;
}

// Walks `folder` (its path ends with a separator, or is empty for the current
// folder) for the parts of a pattern from `next` on, naming what it finds
// after `prefix`.
class PatternWalk {
 public:
  // found_ refers to the caller's vector, which collects the results. parts_ must not be empty,
  // because walk reads parts_[next].
  PatternWalk(std::vector<std::wstring> parts, bool recursive, std::vector<NamedFile>& found)
      : parts_(std::move(parts)), recursive_(recursive), found_(found) {}

  void walk(const std::wstring& folder, const std::wstring& prefix, std::size_t next) {
    const std::wstring& part = parts_[next];
    const bool last = next + 1 == parts_.size();
    if (part == anyFolders) {
      // None, then one or more folders deeper, ** still to match.
      if (!last) walk(folder, prefix, next + 1);
      for (const FolderEntry& entry : entriesOf(folder, L"*")) {
        if (entry.folder) {
          walk(folder + entry.name + L'\\', prefix + entry.name + L'\\', next);
        } else if (last) {
          // A last ** matches every file at every depth.
          found_.push_back({folder + entry.name, prefix + entry.name, entry.bytes});
        }
      }
      return;
    }
    // The part is used as the search pattern, so a part without wildcards that follows one, as in
    // 20*\scans\*.pdf, matches its exact name.
    for (const FolderEntry& entry : entriesOf(folder, part)) {
      if (last && !entry.folder) found_.push_back({folder + entry.name, prefix + entry.name, entry.bytes});
      if (!last && entry.folder) walk(folder + entry.name + L'\\', prefix + entry.name + L'\\', next + 1);
    }
    // With --recursive, the last part is looked for again in each subfolder, with next unchanged
    // and the name growing by the folder's name.
    if (last && recursive_) {
      for (const FolderEntry& entry : entriesOf(folder, L"*")) {
        if (entry.folder) walk(folder + entry.name + L'\\', prefix + entry.name + L'\\', next);
      }
    }
  }

 private:
  std::vector<std::wstring> parts_;
  bool recursive_;
  std::vector<NamedFile>& found_;
};

// The files one argument names.
std::vector<NamedFile> namedFilesOf(const std::wstring& argument, bool recursive) {
  std::vector<NamedFile> found;
  // An argument with no wildcard that is not a folder is taken as a single file.
  if (!hasWildcard(argument) && !isFolder(argument)) {
    const auto bytes = [&]() -> std::optional<std::uint64_t> {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      // If the attributes cannot be read, the argument names nothing, and this is reported below.
      if (!GetFileAttributesExW(argument.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
      return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }();
    if (!bytes) throw CommandError(MethodFailed, L"there is no file or folder " + argument);
    const std::vector<std::wstring> parts = pathParts(argument);
    // The stored name is the last path part; for example, C:\docs\a.pdf is stored as a.pdf.
    found.push_back({argument, parts.back(), *bytes});
    return found;
  }
  std::vector<std::wstring> parts = pathParts(argument);
  // The folder the names start from: the parts before the first wildcard.
  std::wstring base;
  std::size_t first = 0;
  while (first < parts.size() && !hasWildcard(parts[first])) base += parts[first++];
  std::vector<std::wstring> pattern;
  for (std::size_t i = first; i < parts.size(); ++i) {
    std::wstring part = parts[i];
    // The trailing separator is removed, and parts left empty, such as those from doubled
    // separators, are dropped.
    if (part.ends_with(L'\\')) part.pop_back();
    if (!part.empty()) pattern.push_back(part);
  }
  if (pattern.empty()) {
    // A folder: its files, or its whole tree.
    if (!base.empty() && !base.ends_with(L'\\') && !base.ends_with(L'/')) base += L'\\';
    pattern = {recursive ? std::wstring(anyFolders) : L"*"};
  }
  // The names start empty, so each one is relative to the base folder.
  PatternWalk(pattern, recursive, found).walk(base, L"", 0);
  if (found.empty()) throw CommandError(MethodFailed, L"no file matches " + argument);
  return found;
}

}  // namespace

bool hasWildcard(std::wstring_view name) { return name.find_first_of(L"*?") != std::wstring_view::npos; }

std::vector<std::wstring> filesToPut(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> files;
  for (const std::wstring& argument : arguments) {
    // Arguments without wildcards are kept as given, and no check is made here that they exist.
    if (!hasWildcard(argument)) {
      files.push_back(argument);
      continue;
    }
    const std::vector<std::wstring> matches = matchingFiles(argument);
    files.insert(files.end(), matches.begin(), matches.end());
  }
  const bool standardInput = std::any_of(files.begin(), files.end(), [](const std::wstring& file) {
    return isStandardStream(file);
  });
  // This is checked after expansion, so - together with a pattern that matches one file is still
  // refused.
  if (standardInput && files.size() > 1) {
    throw CommandError(BadUsage, L"standard input (-) is stored alone: give no other file with it");
  }
  return files;
}

bool selectsNamedFiles(const std::vector<std::wstring>& arguments, bool recursive) {
  if (recursive) return true;
  return std::any_of(arguments.begin(), arguments.end(), [](const std::wstring& argument) {
    const std::size_t slash = argument.find_last_of(L"\\/");
    // A wildcard only in the last part does not count here; such arguments go through filesToPut.
    const bool wildcardFolder = slash != std::wstring::npos && hasWildcard(argument.substr(0, slash));
    return wildcardFolder || argument.find(anyFolders) != std::wstring::npos || isFolder(argument);
  });
}

std::vector<NamedFile> namedFilesToPut(const std::vector<std::wstring>& arguments, bool recursive) {
  std::vector<NamedFile> files;
  for (const std::wstring& argument : arguments) {
    if (isStandardStream(argument)) {
      throw CommandError(BadUsage, L"standard input (-) has no name: store it alone, without folders or --recursive");
    }
    std::vector<NamedFile> found = namedFilesOf(argument, recursive);
    files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // Two files of one name would be stored over each other: nothing is.
  std::vector<const NamedFile*> byName;
  for (const NamedFile& file : files) byName.push_back(&file);
  std::sort(byName.begin(), byName.end(), [](const NamedFile* a, const NamedFile* b) { return lessByName(a->name, b->name); });
  for (std::size_t i = 1; i < byName.size(); ++i) {
    // Only neighbours in sorted order are compared. For example, folders docs1 and docs2 that both
    // hold x.pdf both give the name x.pdf, and nothing is stored.
    if (sameFileName(byName[i - 1]->name, byName[i]->name)) {
      throw CommandError(BadUsage, L"nothing was stored: " + byName[i - 1]->path + L" and " + byName[i]->path +
                                       L" would both be stored as " + byName[i]->name +
                                       L".\nGive the folders so that each file has a name of its own.");
    }
  }
  return files;
}

}  // namespace korvane::cli
