// What korvane.exe is asked to do, read from its command line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "RecordKey.h"
#include "support/Pieces.h"

namespace korvane::cli {

// The key field that the transfer object takes when none is named.
inline constexpr const wchar_t* defaultKeyField = L"ID";

struct TransferOptions {
  long chunkSize = 4096;
  bool quiet = false;  // no progress and no summary
};

// A file argument of "-" is standard input for put, standard output for get.
inline bool isStandardStream(const std::wstring& file) { return file == L"-"; }

// One file or several, as given: wildcards in a file's name (* and ?) are
// expanded when the command runs, as Windows programs do.
struct PutCommand {
  std::wstring connection, table, field;
  std::vector<std::wstring> files;
  std::wstring keyField = defaultKeyField;
  std::optional<RecordKey> key;  // none: each file into a new row
  bool keysOnly = false;         // standard output carries only each stored row's key
  bool recursive = false;        // folders' subfolders too
  bool update = false;           // a file replaces the row of its name when its bytes differ
  TransferOptions options;
};

// One row into `file`, or several rows, each into a file of the folder
// `outDir` named after its key (with `extension` added), where files that
// exist are replaced only when `replace` says so. By name: the row holding
// `name` into `file`; or with `outDir`, the rows whose names match `name`
// (or `all` of them), each into the file of its name below outDir.
struct GetCommand {
  std::wstring connection, table, field, keyField;
  std::vector<RecordKey> keys;
  std::wstring file;
  std::optional<std::wstring> outDir;
  std::wstring extension;
  TransferOptions options;
  bool replace = false;
  std::optional<std::wstring> name;
  bool all = false;
};

enum class ListFormat { Text, Tsv, JsonLines };

struct ListCommand {
  std::wstring connection, table, field;
  std::wstring keyField = defaultKeyField;
  bool quiet = false;  // no closing count
  ListFormat format = ListFormat::Text;
};

// A row named by its key, or the rows holding a name.
struct RowChoice {
  std::optional<RecordKey> key;
  std::optional<std::wstring> name;
};

struct DeleteCommand {
  std::wstring connection, table, field;  // no field: the store is opened without one
  std::wstring keyField = defaultKeyField;
  RowChoice rows;
  bool quiet = false;  // no line saying what was deleted
};

// One row, the rows holding a name, or (neither given) every row.
struct VerifyCommand {
  std::wstring connection, table, field;
  std::wstring keyField = defaultKeyField;
  RowChoice rows;
  bool quiet = false;  // no closing count
};

struct InitCommand {
  std::wstring connection, table, field;
  std::wstring keyField = defaultKeyField;
  bool quiet = false;  // no line saying that the table is ready
};

struct RegValuesCommand {
  std::wstring keyPath;
};

struct ComputerNameCommand {};

struct HelpRequest {
  std::wstring command;  // empty: the general help
};

struct VersionRequest {};

using Command = std::variant<InitCommand, PutCommand, GetCommand, ListCommand, DeleteCommand, VerifyCommand,
                             RegValuesCommand, ComputerNameCommand, HelpRequest, VersionRequest>;

// The arguments after the program's name: the command word and its
// arguments in order, with the options anywhere among them (before the
// command too), as "--name value" or "--name=value"; "--" ends the options.
// Throws a CommandError with exit code BadUsage that says what is wrong.
Command parseCommandLine(const std::vector<std::wstring_view>& arguments);

}  // namespace korvane::cli
