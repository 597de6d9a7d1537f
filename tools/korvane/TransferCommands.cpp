#include "TransferCommands.h"

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "ConsoleInterrupt.h"
#include "Korvane_TLB.h"
#include "ProgressDisplay.h"
#include "ProgressSink.h"
#include "ServerObjects.h"
#include "TextStream.h"
#include "support/Bstr.h"

namespace korvane::cli {
namespace {

ComPtr<ICInOutFileDB2> createTransferObject() {
  return createServerObject<ICInOutFileDB2>(CLSID_CInOutFileDB, L"Korvane.CInOutFileDB");
}

// Why the object's last call answered false or failed.
std::wstring lastError(ICInOutFileDB2& transfer) {
  Bstr text;
  if (const HRESULT hr = transfer.get_LastError(text.put()); FAILED(hr)) {
    return L"the reason cannot be read: " + resultText(hr);
  }
  return std::wstring(text.view());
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
  std::wstring error;  // after a false: why (LastError)
  bool cancelled;
  long cancelledAt;  // the last percentage before the cancel
  double seconds;
};

// One call of the transfer object, with the progress display, the event sink
// and Ctrl+C around it. call makes the method call and returns its result.
template <class Call>
TransferOutcome runTransfer(ICInOutFileDB2& transfer, const TransferOptions& options, const std::wstring& file,
                            std::optional<std::uint64_t> totalBytes, Call call) {
  ProgressDisplay display(progressStyleFor(standardError(), options.quiet), standardError(), baseName(file),
                          totalBytes);
  const ConsoleInterrupt interrupt;
  ProgressSink sink(display, interrupt);
  TransferOutcome outcome{};
  const auto started = std::chrono::steady_clock::now();
  {
    const EventConnection connection(transfer, DIID_ICInOutFileDBEvents, sink);
    outcome.succeeded = call() != VARIANT_FALSE;
    if (!outcome.succeeded) outcome.error = lastError(transfer);
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (outcome.succeeded) {
    display.end();
  } else {
    display.erase();
  }
  outcome.cancelled = sink.cancelled();
  outcome.cancelledAt = sink.percentage();
  return outcome;
}

// " (0.42 s, 3.6 MiB/s)"
std::wstring timing(std::uint64_t bytes, double seconds) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof *text, L" (%.2f s", seconds);
  std::wstring result = text;
  if (seconds > 0.001) result += L", " + byteSize(static_cast<std::uint64_t>(bytes / seconds)) + L"/s";
  return result + L")";
}

void say(const TransferOptions& options, const std::wstring& text) {
  if (!options.quiet) standardOutput().write(text + L"\n");
}

}  // namespace

ExitCode runInit(const InitCommand& command) {
  const ComPtr<ICInOutFileDB2> store = createTransferObject();
  const Bstr connection(command.connection), table(command.table), field(command.field),
      keyField(command.keyField);
  if (const HRESULT hr = store->CreateStore(connection.get(), table.get(), field.get(), keyField.get()); FAILED(hr)) {
    throw CommandError(MethodFailed, errorDescription(*store.get()).value_or(resultText(hr)));
  }
  standardOutput().write(command.table + L" is ready for put and get: key field " + command.keyField +
                         L", binary field " + command.field + L"\n");
  return Success;
}

ExitCode runPut(const PutCommand& command) {
  const ComPtr<ICInOutFileDB2> transfer = createTransferObject();
  const std::optional<std::uint64_t> size = fileSize(command.file);
  const Bstr connection(command.connection), file(command.file), table(command.table), field(command.field),
      keyField(command.keyField);
  // Left out: a new row.
  const Variant key = command.key ? command.key->forWrite() : Variant::missing();
  const TransferOutcome outcome = runTransfer(*transfer.get(), command.options, command.file, size, [&] {
    return transfer->WriteFileToDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
                                         field.get(), keyField.get(), *key.get());
  });

  if (!outcome.succeeded) throw CommandError(MethodFailed, outcome.error);
  const std::wstring row =
      command.key ? L" where " + command.keyField + L" = " + command.key->spelling() : std::wstring(L", a new row");
  const std::wstring target = command.table + L"." + command.field + row;
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"% of " +
                                      baseName(command.file) + L": the chunks sent before the cancel are saved in " +
                                      target);
  }
  say(command.options, L"Stored " + std::to_wstring(size.value_or(0)) + L" bytes of " + baseName(command.file) +
                           L" in " + target + timing(size.value_or(0), outcome.seconds));
  return Success;
}

ExitCode runGet(const GetCommand& command) {
  const ComPtr<ICInOutFileDB2> transfer = createTransferObject();
  const Bstr connection(command.connection), file(command.file), table(command.table), field(command.field),
      keyField(command.keyField);
  const Variant key = command.key.forRead();
  // The field's size is known only to the server.
  const TransferOutcome outcome = runTransfer(*transfer.get(), command.options, command.file, std::nullopt, [&] {
    return transfer->ReadFileFromDatabase(connection.get(), file.get(), command.options.chunkSize, table.get(),
                                          field.get(), keyField.get(), *key.get());
  });

  if (!outcome.succeeded) throw CommandError(MethodFailed, outcome.error);
  const std::uint64_t size = fileSize(command.file).value_or(0);
  const std::wstring source =
      command.table + L"." + command.field + L" where " + command.keyField + L" = " + command.key.spelling();
  if (outcome.cancelled) {
    throw CommandError(Cancelled, L"cancelled at " + std::to_wstring(outcome.cancelledAt) + L"%: " +
                                      baseName(command.file) + L" holds the first " + std::to_wstring(size) +
                                      L" bytes of " + source);
  }
  say(command.options, L"Read " + std::to_wstring(size) + L" bytes of " + source + L" into " + baseName(command.file) +
                           timing(size, outcome.seconds));
  return Success;
}

}  // namespace korvane::cli
