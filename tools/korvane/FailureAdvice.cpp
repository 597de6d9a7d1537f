#include "FailureAdvice.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>

#include "support/ConnectionString.h"

namespace korvane::cli {
namespace {

// Whether the connection string names SQLite's ODBC driver.
bool namesSqliteDriver(const ConnectionString& connection) {
  std::wstring driver = connection.value(L"Driver").value_or(L"");
  std::transform(driver.begin(), driver.end(), driver.begin(), [](wchar_t c) { return std::towlower(c); });
  return driver.find(L"sqlite") != std::wstring::npos;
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

// The command `verb` of korvane on the subject's table, field and key field.
std::wstring commandOnTable(const wchar_t* verb, const CommandSubject& subject) {
  return L"korvane " + std::wstring(verb) + L" \"" + subject.connection + L"\" " + subject.table + L" " +
         subject.field + L" --key-field " + subject.keyField;
}

std::wstring initCommand(const CommandSubject& subject) { return commandOnTable(L"init", subject); }

}  // namespace

std::wstring withAdvice(const std::wstring& reason, KorvaneErrorKind kind, const CommandSubject& subject) {
  const ConnectionString connection(subject.connection);
  switch (kind) {
    case kvFileError: {
      // The server names the file; what it cannot know is a folder that
      // is not there.
      const auto folder = missingFolder(subject.file);
      return reason + (folder ? L"\nThe folder " + *folder + L" does not exist." : L"");
    }
    case kvNoRow:
      return reason + L"\nThe keys there are listed by: " + commandOnTable(L"list", subject);
    case kvDatabaseNotFound:
      return reason + L"\nCreate it, with the table, with: " + initCommand(subject);
    case kvDatabaseFolderNotFound:
      return reason + L"\nMake the folder first: init makes the database file, not its folder.";
    case kvNoSuchTable:
      // The server has said which tables there are: a misspelt name shows.
      if (connection.engine() == ConnectionString::Engine::Embedded) {
        return reason + L"\nIf it is a new table, create it with: " + initCommand(subject);
      }
      return reason + L"\nCreate the table with the database's own tools (korvane init makes tables in the embedded "
                      L"engine's databases only).";
    case kvConnectionFailed:
      if (!namesSqliteDriver(connection)) break;
      return reason + L"\nThe SQLite ODBC driver cannot open the database file \"" +
             connection.value(L"Database").value_or(L"") +
             L"\": its folder is missing, or it may not be read or written.";
    default:
      break;
  }
  return reason;
}

}  // namespace korvane::cli
