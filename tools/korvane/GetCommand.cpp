// korvane get: a database field into a file, or the fields of several rows
// into a folder.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "BatchRun.h"
#include "Commands.h"
#include "FailureAdvice.h"
#include "TargetNames.h"
#include "TransferCalls.h"
#include "TransferFile.h"
#include "support/Bstr.h"
#include "support/PathNames.h"
#include "support/Variant.h"

namespace korvane::cli {
namespace {

// A row of a get of several and the file it goes into.
struct RowFile {
  RecordKey key;
  std::wstring file;
};

// The file of each key in the folder of a get of several rows: the key's
// value (a number as SQL writes it, a text without apostrophes) with the
// extension asked for. All are checked before any row is read: a key that
// cannot name a file of its own, keys that would name one file (letter case,
// 01 and 1, dots and spaces at the end), a device, and, unless replacing is
// asked for, a file that exists; each refusal names its keys.
std::vector<RowFile> filesOfRows(const GetCommand& command) {
  std::wstring folder = *command.outDir;
  const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw CommandError(MethodFailed, L"the folder " + folder + L" does not exist: make it first (mkdir)");
  }
  if (!folder.ends_with(L'\\') && !folder.ends_with(L'/')) folder += L'\\';

  std::vector<RowFile> rows;
  std::vector<std::wstring> problems, existing;
  for (const RecordKey& key : command.keys) {
    const std::wstring name = key.valueText() + command.extension;
    std::optional<std::wstring> why = whyNoFileName(name);
    if (!why && isDeviceNamespacePath(fullPathOf(folder + name))) why = L"Windows takes it for a device";
    if (why) {
      problems.push_back(L"the key " + key.spelling() + L" cannot name a file (" + name + L"): " + *why);
      continue;
    }
    const auto same = std::find_if(rows.begin(), rows.end(), [&](const RowFile& row) {
      return sameFileName(row.file.substr(folder.size()), name);
    });
    if (same != rows.end()) {
      problems.push_back(L"the keys " + same->key.spelling() + L" and " + key.spelling() + L" would both be " +
                         folder + name);
      continue;
    }
    if (GetFileAttributesW((folder + name).c_str()) != INVALID_FILE_ATTRIBUTES) {
      existing.push_back(folder + name + L" (the key " + key.spelling() + L")");
    }
    rows.push_back({key, folder + name});
  }
  if (!problems.empty()) {
    throw CommandError(MethodFailed, L"nothing was read: " + joined(problems, L"; ") +
                                         L".\nGet such rows alone, each into a file of your naming.");
  }
  if (!existing.empty() && !command.replace) {
    throw CommandError(MethodFailed, L"nothing was read: " + joined(existing, L", ") +
                                         (existing.size() == 1 ? L" exists" : L" exist") +
                                         L".\nGive --replace to replace them, or another --out-dir.");
  }
  return rows;
}

// One row into its file; answers the file's size. `interrupt`, when given,
// cancels the read midway (the file keeps the chunks read).
std::uint64_t getRow(ICInOutFileDB3& transfer, const GetCommand& command, const RowFile& row,
                     const ConsoleInterrupt* interrupt) {
  const RecordKey& rowKey = row.key;
  const std::wstring& fileArgument = row.file;
  const TransferFile target(fileArgument, standardOutputName);
  const auto started = std::chrono::steady_clock::now();
  // The field's size is known only to the server.
  ProgressDisplay display(progressStyleFor(standardError(), command.options.quiet), standardError(),
                          target.shownName(), std::nullopt);
  const Bstr connection(command.connection), file(target.path()), table(command.table), field(command.field),
      keyField(command.keyField);
  const Variant key = rowKey.forRead();
  const TransferOutcome outcome = runTransfer(transfer, display, interrupt, [&] {
    return transfer.ReadFileFromDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
                                         field.get(), keyField.get(), *key.get());
  });

  if (!outcome.succeeded) {
    const CommandSubject subject{command.connection, command.table, command.field, command.keyField,
                                 target.fullName()};
    throw CommandError(MethodFailed, withAdvice(outcome.error.reason, outcome.error.kind, subject));
  }
  // What was read goes to standard output whole, or up to the cancel, as a
  // file keeps it.
  const std::uint64_t size =
      target.isStandardStream() ? copyToStandardOutput(target.path()) : fileSize(fileArgument).value_or(0);
  const std::wstring source =
      command.table + L"." + command.field + L" where " + command.keyField + L" = " + rowKey.spelling();
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"%: " +
                                      target.shownName() + L" holds the first " + std::to_wstring(size) +
                                      L" bytes of " + source);
  }
  summarise(command.options,
            L"Read " + std::to_wstring(size) + L" bytes of " + source + L" into " + target.shownName() +
                timing(size, secondsSince(started)),
            target.isStandardStream() ? standardError() : standardOutput());
  return size;
}

}  // namespace

ExitCode runGet(const GetCommand& command) {
  if (command.name || command.all) return runGetByName(command);
  const std::vector<RowFile> rows =
      command.outDir ? filesOfRows(command) : std::vector<RowFile>{{command.keys.front(), command.file}};
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  return transferEach(rows, L"Read", command.options, standardOutput(),
                      [&](const RowFile& row, const ConsoleInterrupt* interrupt) {
                        return getRow(*transfer.get(), command, row, interrupt);
                      });
}

}  // namespace korvane::cli
