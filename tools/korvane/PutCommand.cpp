// korvane put: files into a database field, each into a new row or one into
// the row with a key.
#include <chrono>

#include "BatchRun.h"
#include "Commands.h"
#include "FailureAdvice.h"
#include "FileSelection.h"
#include "TransferCalls.h"
#include "TransferFile.h"
#include "support/Bstr.h"
#include "support/Variant.h"

namespace korvane::cli {
namespace {

// One file into its row; answers its size. `interrupt`, when given, cancels
// the write midway (the chunks sent are kept, as the object does).
std::uint64_t putFile(ICInOutFileDB3& transfer, const PutCommand& command, const std::wstring& fileArgument,
                      const ConsoleInterrupt* interrupt) {
  const TransferFile source(fileArgument, standardInputName);
  const ProgressStyle style = progressStyleFor(standardError(), command.options.quiet);
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::uint64_t> fileBytes = source.isStandardStream() ? std::nullopt : fileSize(fileArgument);
  // Standard input's size is known only at its end: its display shows the
  // start and the end, nothing made up between.
  ProgressDisplay display = source.isStandardStream()
                                ? ProgressDisplay::endsOnly(style, standardError(), source.shownName())
                                : ProgressDisplay(style, standardError(), source.shownName(), fileBytes);
  std::uint64_t size = fileBytes.value_or(0);
  if (source.isStandardStream()) {
    // Standard input is stored alone, so with Ctrl+C at hand (filesToPut).
    display.show(0);
    size = copyStandardInput(source.path(), *interrupt);
  }

  const Bstr connection(command.connection), file(source.path()), table(command.table), field(command.field),
      keyField(command.keyField);
  // Left out: a new row.
  const Variant key = command.key ? command.key->forWrite() : Variant::missing();
  const TransferOutcome outcome = runTransfer(transfer, display, interrupt, [&] {
    return transfer.WriteFileToDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
                                        field.get(), keyField.get(), *key.get());
  });

  if (!outcome.succeeded) {
    const CommandSubject subject{command.connection, command.table, command.field, command.keyField,
                                 source.fullName()};
    throw CommandError(MethodFailed, withAdvice(outcome.error.reason, outcome.error.kind, subject));
  }
  const std::optional<std::wstring> stored = lastKey(transfer);
  std::wstring row = L", a new row";
  if (command.key) {
    row = L" where " + command.keyField + L" = " + command.key->spelling();
  } else if (stored) {
    row = L", " + command.keyField + L" = " + *stored;
  }
  const std::wstring target = command.table + L"." + command.field + row;
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"% of " +
                                      source.shownName() + L": the chunks sent before the cancel are saved in " +
                                      target);
  }
  if (command.keysOnly) {
    if (!stored) {
      standardError().write(L"korvane: the database does not tell the key of the row that holds " +
                            source.shownName() + L"\n");
    }
    standardOutput().write(stored.value_or(L"") + L"\n");
    return size;
  }
  summarise(command.options,
            L"Stored " + std::to_wstring(size) + L" bytes of " + source.shownName() + L" in " + target +
                timing(size, secondsSince(started)),
            standardOutput());
  return size;
}

}  // namespace

ExitCode runPut(const PutCommand& command) {
  if (!command.key && (command.update || selectsNamedFiles(command.files, command.recursive))) {
    return runPutByName(command);
  }
  const std::vector<std::wstring> files = filesToPut(command.files);
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  // With --keys-only, every file given has its line: an empty one where no
  // key can be given.
  const auto emptyKeyLine = [&] {
    if (command.keysOnly) standardOutput().write(L"\n");
  };
  return transferEach(
      files, L"Stored", command.options, command.keysOnly ? standardError() : standardOutput(),
      [&](const std::wstring& file, const ConsoleInterrupt* interrupt) {
        return putFile(*transfer.get(), command, file, interrupt);
      },
      emptyKeyLine);
}

}  // namespace korvane::cli
