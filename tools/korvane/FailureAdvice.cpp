#include "FailureAdvice.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "support/ConnectionString.h"

namespace korvane::cli {
namespace {

bool startsWith(std::wstring_view text, std::wstring_view start) { return text.starts_with(start); }
bool contains(std::wstring_view text, std::wstring_view part) { return text.find(part) != std::wstring_view::npos; }

bool isEmbedded(const CommandSubject& subject) {
  return ConnectionString(subject.connection).engine() == ConnectionString::Engine::Embedded;
}

// The messages of the file that a transfer reads or writes (CFileAccess's).
bool isFileMessage(std::wstring_view reason) {
  for (const wchar_t* message : {L"File not found", L"Invalid filename", L"File access denied", L"Too many open files",
                                 L"Disk full", L"Read beyond end of file"}) {
    if (reason == message) return true;
  }
  return startsWith(reason, L"I/O error ");
}

// The folder part of a path, when the path has one and that folder does not
// exist: a file cannot be made there, and the server says only that its
// name is invalid or that it is not found.
std::optional<std::wstring> missingFolder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash == 0) return std::nullopt;
  const std::wstring folder = path.substr(0, slash);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return folder;
}

std::wstring initCommand(const CommandSubject& subject) {
  return L"korvane init \"" + subject.connection + L"\" " + subject.table + L" " + subject.field + L" --key-field " +
         subject.keyField;
}

}  // namespace

std::wstring withAdvice(const std::wstring& reason, const CommandSubject& subject) {
  if (isFileMessage(reason)) {
    const auto folder = missingFolder(subject.file);
    return reason + L": " + subject.file + (folder ? L"\nThe folder " + *folder + L" does not exist." : L"");
  }
  if (startsWith(reason, L"database file not found: ")) {
    return reason + L"\nCreate it, with the table, with: " + initCommand(subject);
  }
  if (startsWith(reason, L"The folder of the database file does not exist: ")) {
    return reason + L"\nMake the folder first: init makes the database file, not its folder.";
  }
  if (contains(reason, L"no such table")) {
    if (isEmbedded(subject)) return reason + L"\nCreate it with: " + initCommand(subject);
    return reason + L"\nCreate the table with the database's own tools (korvane init makes tables in the embedded "
                    L"engine's databases only).";
  }
  if (contains(reason, L"[SQLite]connect failed")) {
    return reason + L"\nThe SQLite ODBC driver cannot open the database file \"" +
           ConnectionString(subject.connection).value(L"Database").value_or(L"") +
           L"\": its folder is missing, or it may not be read or written.";
  }
  return reason;
}

}  // namespace korvane::cli
