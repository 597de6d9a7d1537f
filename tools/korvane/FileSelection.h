// The files a put names: wildcards expanded as Windows programs do, and
// folders and patterns over folders walked for the document store.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

bool hasWildcard(std::wstring_view name);

// The files of a put, its wildcards (* and ? in a file's name) expanded, in
// the order of their names (letter case aside) with the pattern's folder
// before each; standard input only alone. Throws a CommandError for a
// pattern that matches nothing.
std::vector<std::wstring> filesToPut(const std::vector<std::wstring>& arguments);

// A file to store under a name: its path as found, and its name relative to
// the folder the argument started from, with \ between the parts.
struct NamedFile {
  std::wstring path;
  std::wstring name;
  std::uint64_t bytes;
};

// Whether the arguments ask for files by name in a folder: a folder, a
// pattern with ** or with * or ? in a folder's part, or --recursive.
bool selectsNamedFiles(const std::vector<std::wstring>& arguments, bool recursive);

// The files the arguments name, each with its name:
// - a folder: the files in it (with --recursive, in its subfolders too),
//   named relative to it;
// - a pattern (C:\scans\20*\*.pdf, docs\**\*.txt): the files it matches,
//   named relative to the folder before its first wildcard; ** matches any
//   number of folders, none included; with --recursive the last part is
//   looked for in every subfolder too;
// - a file: named by its last part.
// In argument order, each argument's files in the order of their names.
// Links to other folders are not followed. Throws a CommandError for an
// argument that names nothing, and for two files that would have one name.
std::vector<NamedFile> namedFilesToPut(const std::vector<std::wstring>& arguments, bool recursive);

}  // namespace korvane::cli
