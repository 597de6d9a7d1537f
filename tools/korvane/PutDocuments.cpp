// korvane put of files by name: folders and patterns into the document
// store, each file under its name relative to the folder given; with
// --update, a file whose bytes the row of its name holds already is left.
#include "Commands.h"
#include "DocumentBatch.h"
#include "DocumentStore.h"
#include "FileSelection.h"
#include "TransferCalls.h"
#include "support/Bstr.h"

namespace korvane::cli {

ExitCode runPutByName(const PutCommand& command) {
  std::vector<BatchFile> files;
  for (NamedFile& file : namedFilesToPut(command.files, command.recursive)) {
    files.push_back({std::move(file.name), std::move(file.path), file.bytes});
  }
  const DocumentStore store({command.connection, command.table, command.field, command.keyField, L""});
  const BatchSettings settings{{L"added", L"replaced", L"unchanged"}, command.options.quiet, command.keysOnly};
  const VARIANT_BOOL update = command.update ? VARIANT_TRUE : VARIANT_FALSE;
  return runDocumentBatch(store, files, settings,
                          [&](const BatchFile& file, PercentageListener& progress, const ConsoleInterrupt& interrupt) {
                            const Bstr path(file.path), name(file.name);
                            KorvanePutOutcome outcome = kvAdded;
                            const auto called = callWithEvents(store.object(), progress, &interrupt, [&] {
                              return store.object().PutFile(path.get(), name.get(), update, &outcome);
                            });
                            if (FAILED(called.result)) return FileResult{called.result, false, nullptr, L""};
                            const wchar_t* word = outcome == kvReplaced    ? L"replaced"
                                                  : outcome == kvUnchanged ? L"unchanged"
                                                                           : L"added";
                            return FileResult{S_OK, true, word, lastKey(store.object()).value_or(L"")};
                          });
}

}  // namespace korvane::cli
