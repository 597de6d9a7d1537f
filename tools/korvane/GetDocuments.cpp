// korvane get of files by name: one file by its stored name, or the rows
// whose names match (or all) into the tree of their names below a folder.
// Every name is checked before anything is written.
#include <windows.h>

#include <chrono>
#include <cwctype>
#include <map>
#include <set>

#include "Commands.h"
#include "DocumentBatch.h"
#include "DocumentStore.h"
#include "ServerObjects.h"
#include "StandardStreamFile.h"
#include "Summaries.h"
#include "TargetNames.h"
#include "TextStream.h"
#include "TransferCalls.h"
#include "TransferFile.h"
#include "support/Bstr.h"
#include "support/PathNames.h"

namespace korvane::cli {
namespace {

// GetFile of one name into one file, with a progress bar of its own.
ExitCode getOneByName(const DocumentStore& store, const GetCommand& command) {
  const std::wstring& name = *command.name;
  const TransferFile target(command.file, standardOutputName);
  const auto started = std::chrono::steady_clock::now();
  ProgressDisplay display(progressStyleFor(standardError(), command.options.quiet), standardError(), name,
                          std::nullopt);
  const ConsoleInterrupt interrupt;
  const Bstr storedName(name), file(target.path());
  VARIANT_BOOL read = VARIANT_FALSE;
  const auto called = callWithEvents(store.object(), display, &interrupt,
                                     [&] { return store.object().GetFile(storedName.get(), file.get(), &read); });
  if (FAILED(called.result) || read == VARIANT_FALSE) {
    display.erase();
    const DocumentStore::Failure failure = store.failure(called.result, target.fullName());
    if (failure.kind == kvCancelled) {
      throw CommandError(Cancelled, L"cancelled: " + target.fullName() + L" was left as it was");
    }
    throw CommandError(MethodFailed, failure.message);
  }
  display.end();
  const std::uint64_t size =
      target.isStandardStream() ? copyToStandardOutput(target.path()) : fileSize(command.file).value_or(0);
  summarise(command.options,
            L"Read " + std::to_wstring(size) + L" bytes of " + name + L" into " + target.shownName() +
                timing(size, secondsSince(started)),
            target.isStandardStream() ? standardError() : standardOutput());
  return Success;
}

// A stored name as the file system compares names: letter case aside.
std::wstring comparable(const std::wstring& relative) {
  std::wstring text = relative;
  for (wchar_t& c : text) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towupper(c));
  return text;
}

struct RowToRead {
  std::wstring keyText;
  Variant key;
  std::wstring name;
  std::uint64_t bytes;
};

// The rows to restore: those with a file whose names match (all, with
// --all), the highest key of each name, in key order; rows without a name
// are counted.
std::vector<RowToRead> rowsToRead(const DocumentStore& store, const GetCommand& command, std::size_t& withoutName) {
  std::vector<RowToRead> rows;
  std::map<std::wstring, std::size_t> byName;
  store.forEachDocument([&](const StoredDocument& document) {
    if (document.kind != kvListedFile) return true;
    if (!document.name) {
      ++withoutName;
      return true;
    }
    if (command.name && !matchesNamePattern(*document.name, *command.name)) return true;
    RowToRead row{document.keyText, Variant::copyOf(*document.key.get()), *document.name,
                  static_cast<std::uint64_t>(document.bytes.value_or(0))};
    // Later rows of a name hold its later version.
    if (const auto same = byName.find(row.name); same != byName.end()) {
      rows[same->second] = std::move(row);
      return true;
    }
    byName.emplace(row.name, rows.size());
    rows.push_back(std::move(row));
    return true;
  });
  return rows;
}

// The folder of a restore, with a separator at its end.
std::wstring outFolder(const std::wstring& given) {
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw CommandError(MethodFailed, L"the folder " + given + L" does not exist: make it first (mkdir)");
  }
  return given.ends_with(L'\\') || given.ends_with(L'/') ? given : given + L'\\';
}

// Every name checked before anything is written: a name that would leave
// the folder or cannot be a file, two names of one file, a file where a
// folder must go and the other way round, and files that exist (unless
// replacing is asked for). Answers the files to read.
std::vector<BatchFile> checkedTargets(const std::vector<RowToRead>& rows, const std::wstring& folder, bool replace) {
  std::vector<std::wstring> problems, existing;
  std::set<std::wstring> files, folders;
  std::map<std::wstring, const RowToRead*> named;
  std::vector<BatchFile> targets;
  for (const RowToRead& row : rows) {
    std::optional<std::wstring> why = whyNotBelowFolder(row.name);
    const std::wstring path = folder + row.name;
    if (!why && isDeviceNamespacePath(fullPathOf(path))) why = L"Windows takes it for a device";
    if (why) {
      problems.push_back(L"the name " + row.name + L" (the key " + row.keyText + L"): " + *why);
      continue;
    }
    const std::wstring same = comparable(row.name);
    if (const auto other = named.find(same); other != named.end()) {
      problems.push_back(L"the names " + other->second->name + L" and " + row.name + L" would both be " + path);
      continue;
    }
    named.emplace(same, &row);
    files.insert(same);
    for (std::size_t slash = same.find(L'\\'); slash != std::wstring::npos; slash = same.find(L'\\', slash + 1)) {
      folders.insert(same.substr(0, slash));
    }
    targets.push_back({row.name, path, row.bytes});
  }
  for (const std::wstring& both : folders) {
    if (files.contains(both)) problems.push_back(L"the name " + named[both]->name + L" is a file and a folder of others");
  }
  for (const BatchFile& target : targets) {
    const DWORD attributes = GetFileAttributesW(target.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      problems.push_back(target.path + L" is a folder, where " + target.name + L" would go");
    } else {
      existing.push_back(target.path);
    }
  }
  if (!problems.empty()) {
    throw CommandError(MethodFailed, L"nothing was read: " + joined(problems, L"; ") +
                                         L".\nGet such rows alone, each into a file of your naming.");
  }
  if (!existing.empty() && !replace) {
    throw CommandError(MethodFailed, L"nothing was read: " + joined(existing, L", ") +
                                         (existing.size() == 1 ? L" exists" : L" exist") +
                                         L".\nGive --replace to replace them, or another --out-dir.");
  }
  return targets;
}

// The folders below `folder` that the file's name goes through.
void makeFoldersFor(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  const std::vector<std::wstring> parts = storedNameParts(name);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path += parts[i];
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw CommandError(MethodFailed, L"the folder " + path + L" cannot be made: " +
                                           systemErrorText(static_cast<long>(GetLastError())));
    }
    path += L'\\';
  }
}

ExitCode getTreeByName(const DocumentStore& store, const GetCommand& command) {
  const std::wstring folder = outFolder(*command.outDir);
  std::size_t withoutName = 0;
  const std::vector<RowToRead> rows = rowsToRead(store, command, withoutName);
  if (withoutName && !command.options.quiet) {
    standardError().write(L"korvane: " + counted(withoutName, L"row holds", L"rows hold") +
                          L" a file without a name; get it by its key (korvane get ... --out-dir DIR KEY)\n");
  }
  if (rows.empty()) {
    throw CommandError(MethodFailed, command.name ? L"no stored name matches " + *command.name
                                                  : std::wstring(L"the table holds no file with a name"));
  }
  const std::vector<BatchFile> targets = checkedTargets(rows, folder, command.replace);
  for (const BatchFile& target : targets) makeFoldersFor(folder, target.name);
  std::map<std::wstring, const RowToRead*> rowOf;
  for (const RowToRead& row : rows) rowOf.emplace(row.name, &row);
  const BatchSettings settings{{L"read"}, command.options.quiet, false};
  return runDocumentBatch(store, targets, settings,
                          [&](const BatchFile& file, PercentageListener& progress, const ConsoleInterrupt& interrupt) {
                            const RowToRead& row = *rowOf.at(file.name);
                            const Bstr path(file.path);
                            VARIANT_BOOL read = VARIANT_FALSE;
                            const auto called = callWithEvents(store.object(), progress, &interrupt, [&] {
                              return store.object().GetFileByKey(*row.key.get(), path.get(), &read);
                            });
                            const bool done = SUCCEEDED(called.result) && read != VARIANT_FALSE;
                            return FileResult{called.result, done, L"read", row.keyText};
                          });
}

}  // namespace

ExitCode runGetByName(const GetCommand& command) {
  const DocumentStore store({command.connection, command.table, command.field, command.keyField, command.file});
  return command.outDir ? getTreeByName(store, command) : getOneByName(store, command);
}

}  // namespace korvane::cli
