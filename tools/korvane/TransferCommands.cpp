#include "TransferCommands.h"

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "ConsoleInterrupt.h"
#include "FailureAdvice.h"
#include "Korvane_TLB.h"
#include "ProgressDisplay.h"
#include "ProgressSink.h"
#include "ServerObjects.h"
#include "StandardStreamFile.h"
#include "TextStream.h"
#include "support/Bstr.h"

namespace korvane::cli {
namespace {

ComPtr<ICInOutFileDB3> createTransferObject() {
  return createServerObject<ICInOutFileDB3>(CLSID_CInOutFileDB, L"Korvane.CInOutFileDB");
}

// Why the object's last call answered false or failed, and the kind of it.
struct LastError {
  std::wstring reason;
  KorvaneErrorKind kind = kvFailed;
};

LastError lastError(ICInOutFileDB3& transfer) {
  LastError error;
  Bstr text;
  if (const HRESULT hr = transfer.get_LastError(text.put()); FAILED(hr)) {
    error.reason = L"the reason cannot be read: " + resultText(hr);
    return error;
  }
  error.reason = text.view();
  if (FAILED(transfer.get_LastErrorKind(&error.kind))) error.kind = kvFailed;
  return error;
}

std::optional<std::uint64_t> fileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring baseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

struct TransferOutcome {
  bool succeeded;
  LastError error;  // after a false: why
  bool cancelled;
  long cancelledAt;  // the last percentage before the cancel
};

// One call of the transfer object, with the event sink and Ctrl+C around it
// and the display fed by the events. call makes the method call and returns
// its result.
template <class Call>
TransferOutcome runTransfer(ICInOutFileDB3& transfer, ProgressDisplay& display, const ConsoleInterrupt& interrupt,
                            Call call) {
  ProgressSink sink(display, interrupt);
  TransferOutcome outcome{};
  {
    const EventConnection connection(transfer, DIID_ICInOutFileDBEvents, sink);
    outcome.succeeded = call() != VARIANT_FALSE;
    if (!outcome.succeeded) outcome.error = lastError(transfer);
  }
  if (outcome.succeeded) {
    display.end();
  } else {
    display.erase();
  }
  outcome.cancelled = sink.cancelled();
  outcome.cancelledAt = sink.percentage();
  return outcome;
}

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// " (0.42 s, 3.6 MiB/s)"
std::wstring timing(std::uint64_t bytes, double seconds) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof *text, L" (%.2f s", seconds);
  std::wstring result = text;
  if (seconds > 0.001) result += L", " + byteSize(static_cast<std::uint64_t>(bytes / seconds)) + L"/s";
  return result + L")";
}

// The summary of a transfer: on standard output, unless that carries the
// bytes read; none when quiet.
void summarise(const TransferOptions& options, const std::wstring& text, const TextStream& stream) {
  if (!options.quiet) stream.write(text + L"\n");
}

// The file named on the command line, as the transfer object gets it and
// as korvane's messages name it: a file of the user's, or "-" for a
// standard stream, which the object reaches through a temporary file.
class TransferFile {
 public:
  TransferFile(const std::wstring& argument, const wchar_t* streamName) : argument_(argument) {
    if (cli::isStandardStream(argument)) {
      temporary_.emplace();
      shownName_ = streamName;
    } else {
      shownName_ = baseName(argument);
    }
  }

  bool isStandardStream() const { return temporary_.has_value(); }
  const std::wstring& path() const { return temporary_ ? temporary_->path() : argument_; }
  // The name in progress and summaries: the file's own name, or the stream's.
  const std::wstring& shownName() const { return shownName_; }
  // The name in failures: the path as given, or the stream's.
  const std::wstring& fullName() const { return temporary_ ? shownName_ : argument_; }

 private:
  std::wstring argument_;
  std::optional<TemporaryFile> temporary_;
  std::wstring shownName_;
};

}  // namespace

ExitCode runInit(const InitCommand& command) {
  const ComPtr<ICInOutFileDB3> store = createTransferObject();
  const Bstr connection(command.connection), table(command.table), field(command.field),
      keyField(command.keyField);
  if (const HRESULT hr = store->CreateStore(connection.get(), table.get(), field.get(), keyField.get()); FAILED(hr)) {
    const std::wstring reason = errorDescription(*store.get()).value_or(resultText(hr));
    const CommandSubject subject{command.connection, command.table, command.field, command.keyField, L""};
    throw CommandError(MethodFailed, withAdvice(reason, lastError(*store.get()).kind, subject));
  }
  if (!command.quiet) {
    standardOutput().write(command.table + L" is ready for put and get: key field " + command.keyField +
                           L", binary field " + command.field + L"\n");
  }
  return Success;
}

ExitCode runPut(const PutCommand& command) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  const TransferFile source(command.file, standardInputName);
  const ProgressStyle style = progressStyleFor(standardError(), command.options.quiet);
  const ConsoleInterrupt interrupt;
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::uint64_t> fileBytes =
      source.isStandardStream() ? std::nullopt : fileSize(command.file);
  // Standard input's size is known only at its end: its display shows the
  // start and the end, nothing made up between.
  ProgressDisplay display = source.isStandardStream()
                                ? ProgressDisplay::endsOnly(style, standardError(), source.shownName())
                                : ProgressDisplay(style, standardError(), source.shownName(), fileBytes);
  std::uint64_t size = fileBytes.value_or(0);
  if (source.isStandardStream()) {
    display.show(0);
    size = copyStandardInput(source.path(), interrupt);
  }

  const Bstr connection(command.connection), file(source.path()), table(command.table), field(command.field),
      keyField(command.keyField);
  // Left out: a new row.
  const Variant key = command.key ? command.key->forWrite() : Variant::missing();
  const TransferOutcome outcome = runTransfer(*transfer.get(), display, interrupt, [&] {
    return transfer->WriteFileToDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
                                         field.get(), keyField.get(), *key.get());
  });

  if (!outcome.succeeded) {
    const CommandSubject subject{command.connection, command.table, command.field, command.keyField,
                                 source.fullName()};
    throw CommandError(MethodFailed, withAdvice(outcome.error.reason, outcome.error.kind, subject));
  }
  const std::wstring row =
      command.key ? L" where " + command.keyField + L" = " + command.key->spelling() : std::wstring(L", a new row");
  const std::wstring target = command.table + L"." + command.field + row;
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"% of " +
                                      source.shownName() + L": the chunks sent before the cancel are saved in " +
                                      target);
  }
  summarise(command.options,
            L"Stored " + std::to_wstring(size) + L" bytes of " + source.shownName() + L" in " + target +
                timing(size, secondsSince(started)),
            standardOutput());
  return Success;
}

ExitCode runGet(const GetCommand& command) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  const TransferFile target(command.file, standardOutputName);
  const ConsoleInterrupt interrupt;
  const auto started = std::chrono::steady_clock::now();
  // The field's size is known only to the server.
  ProgressDisplay display(progressStyleFor(standardError(), command.options.quiet), standardError(),
                          target.shownName(), std::nullopt);
  const Bstr connection(command.connection), file(target.path()), table(command.table), field(command.field),
      keyField(command.keyField);
  const Variant key = command.key.forRead();
  const TransferOutcome outcome = runTransfer(*transfer.get(), display, interrupt, [&] {
    return transfer->ReadFileFromDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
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
      target.isStandardStream() ? copyToStandardOutput(target.path()) : fileSize(command.file).value_or(0);
  const std::wstring source =
      command.table + L"." + command.field + L" where " + command.keyField + L" = " + command.key.spelling();
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"%: " +
                                      target.shownName() + L" holds the first " + std::to_wstring(size) +
                                      L" bytes of " + source);
  }
  summarise(command.options,
            L"Read " + std::to_wstring(size) + L" bytes of " + source + L" into " + target.shownName() +
                timing(size, secondsSince(started)),
            target.isStandardStream() ? standardError() : standardOutput());
  return Success;
}

}  // namespace korvane::cli
