#include "TransferCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleInterrupt.h"
#include "FailureAdvice.h"
#include "Korvane_TLB.h"
#include "ProgressDisplay.h"
#include "ProgressSink.h"
#include "ServerObjects.h"
#include "StandardStreamFile.h"
#include "TextStream.h"
#include "support/Bstr.h"
#include "support/Handle.h"
#include "support/KeyLiteral.h"
#include "support/PathNames.h"
#include "support/Variant.h"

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

// One call of the transfer object, with the event sink around it and the
// display fed by the events; Ctrl+C cancels it when `interrupt` is given.
// call makes the method call and returns its result.
template <class Call>
TransferOutcome runTransfer(ICInOutFileDB3& transfer, ProgressDisplay& display, const ConsoleInterrupt* interrupt,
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

// A key as the command line spells it (7, 2.5, 'abc', E'a\tb'); nothing for
// a value that is no key (Empty: the database cannot tell).
std::optional<std::wstring> spelledKey(const VARIANT& value) {
  if (V_VT(&value) == VT_BSTR) return printedKey(std::wstring(Bstr::view(V_BSTR(&value))));
  Variant number;
  if (V_VT(&value) == VT_R4 || V_VT(&value) == VT_R8) {
    if (FAILED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_R8))) return std::nullopt;
    const double real = V_R8(number.get());
    // Whole numbers beyond a Long come as Doubles: they are keys all the same.
    constexpr double wholeLimit = 9007199254740992.0;  // 2^53
    if (real >= -wholeLimit && real <= wholeLimit && real == static_cast<double>(static_cast<std::int64_t>(real))) {
      return spellKeyLiteral(static_cast<std::int64_t>(real));
    }
    return spellKeyLiteral(real);
  }
  switch (V_VT(&value)) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_DECIMAL:
      if (SUCCEEDED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_I8))) {
        return spellKeyLiteral(std::int64_t{V_I8(number.get())});
      }
      // An unsigned 64-bit key above the signed range.
      if (FAILED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_UI8))) return std::nullopt;
      return spellKeyLiteral(wholeKey(V_UI8(number.get())));
    default:
      return std::nullopt;  // Empty, Null: no key
  }
}

// The key of the row that the last write stored into, when the database
// told it.
std::optional<std::wstring> lastKey(ICInOutFileDB3& transfer) {
  Variant key;
  if (FAILED(transfer.get_LastKey(key.put()))) return std::nullopt;
  return spelledKey(*key.get());
}

bool hasWildcard(std::wstring_view name) { return name.find_first_of(L"*?") != std::wstring_view::npos; }

// The files a name with * or ? in its last part matches, in the order of
// their names (letter case aside), with the pattern's folder before each.
std::vector<std::wstring> matchingFiles(const std::wstring& pattern) {
  const std::size_t slash = pattern.find_last_of(L"\\/:");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash + 1);
  if (hasWildcard(folder)) throw CommandError(BadUsage, L"* and ? match file names only, not folders: " + pattern);
  WIN32_FIND_DATAW found{};
  const FindHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  std::vector<std::wstring> names;
  if (search) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
  }
  if (names.empty()) throw CommandError(MethodFailed, L"no file matches " + pattern);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (std::wstring& name : names) name = folder + name;
  return names;
}

// The files of a put, its wildcards expanded; standard input only alone.
std::vector<std::wstring> filesToPut(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> files;
  for (const std::wstring& argument : arguments) {
    if (!hasWildcard(argument)) {
      files.push_back(argument);
      continue;
    }
    const std::vector<std::wstring> matches = matchingFiles(argument);
    files.insert(files.end(), matches.begin(), matches.end());
  }
  const bool standardInput = std::any_of(files.begin(), files.end(), [](const std::wstring& file) {
    return isStandardStream(file);
  });
  if (standardInput && files.size() > 1) {
    throw CommandError(BadUsage, L"standard input (-) is stored alone: give no other file with it");
  }
  return files;
}

// What a transfer of several reports at its end.
struct BatchCount {
  std::size_t succeeded = 0, failed = 0;
  std::uint64_t bytes = 0;
};

// Transfers `items` in turn with `transferOne`, which throws a CommandError
// for an item that failed: alone, that ends the command; among several, it
// is reported and the next item goes on, a closing line counts them
// ("<verb> 3 of 4 files, ..."), and Ctrl+C stops after the item in
// progress. `notDone` is called for each item that failed or that Ctrl+C
// left out, in its place among the others.
template <class Item, class TransferOne>
ExitCode transferEach(const std::vector<Item>& items, const wchar_t* verb, const TransferOptions& options,
                      const TextStream& summaries, TransferOne transferOne,
                      const std::function<void()>& notDone = [] {}) {
  const ConsoleInterrupt interrupt;
  if (items.size() == 1) {
    try {
      transferOne(items.front(), &interrupt);
    } catch (const CommandError&) {
      notDone();
      throw;
    }
    return Success;
  }
  const auto started = std::chrono::steady_clock::now();
  BatchCount count;
  for (const Item& item : items) {
    if (interrupt.requested()) {
      const std::size_t tried = count.succeeded + count.failed;
      for (std::size_t left = tried; left < items.size(); ++left) notDone();
      throw CommandError(Cancelled, L"stopped by Ctrl+C after " + std::to_wstring(tried) + L" of " +
                                        std::to_wstring(items.size()) + L" files: " +
                                        std::to_wstring(count.succeeded) + L" done, " +
                                        std::to_wstring(count.failed) + L" failed");
    }
    try {
      count.bytes += transferOne(item, nullptr);
      ++count.succeeded;
    } catch (const CommandError& error) {
      standardError().write(L"korvane: " + error.message() + L"\n");
      notDone();
      ++count.failed;
    }
  }
  summarise(options,
            std::wstring(verb) + L" " + std::to_wstring(count.succeeded) + L" of " + std::to_wstring(items.size()) +
                L" files, " + std::to_wstring(count.bytes) + L" bytes" + timing(count.bytes, secondsSince(started)),
            summaries);
  return count.failed == 0 ? Success : MethodFailed;
}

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

// Why `name` cannot be a file of its own in a folder, or nothing when it can.
std::optional<std::wstring> whyNoFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return L"it names no file";
  if (storedFileName(name).size() != name.size()) return L"Windows drops the dots and spaces at the end of a name";
  if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 32 || std::wcschr(L"\\/:*?\"<>|", c); })) {
    return L"it holds a character Windows refuses in a file name";
  }
  if (isReservedDeviceName(name)) return L"Windows takes it for a device";
  return std::nullopt;
}

// A row of a get of several and the file it goes into.
struct RowFile {
  RecordKey key;
  std::wstring file;
};

std::wstring joined(const std::vector<std::wstring>& texts, const wchar_t* separator) {
  std::wstring result;
  for (const std::wstring& text : texts) result += (result.empty() ? L"" : separator) + text;
  return result;
}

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

// Ends the command when a call on a listing the server gave fails.
void require(HRESULT hr, const wchar_t* what) {
  if (FAILED(hr)) throw CommandError(MethodFailed, std::wstring(what) + L" failed: " + resultText(hr));
}

// The rows a listing asks for at a time.
constexpr long listingPage = 1000;

// Element (column, row) of a listing's two-dimensional array.
Variant listingElement(SAFEARRAY* rows, LONG column, LONG row) {
  LONG at[2] = {column, row};  // in the order of the array's dimensions
  Variant value;
  require(SafeArrayGetElement(rows, at, value.put()), L"reading the listing");
  return value;
}

std::int64_t wholeNumber(const Variant& value, const wchar_t* what) {
  Variant whole;
  require(VariantChangeType(whole.get(), const_cast<VARIANT*>(value.get()), 0, VT_I8), what);
  return V_I8(whole.get());
}

// What a listed row holds: its third column; a listing of two columns (a
// server of an earlier version) tells only Null apart from a file.
KorvaneListedKind listedKind(SAFEARRAY* rows, LONG columns, LONG row, const Variant& size) {
  if (columns < 3) return V_VT(size.get()) == VT_NULL ? kvListedNull : kvListedFile;
  return static_cast<KorvaneListedKind>(wholeNumber(listingElement(rows, 2, row), L"reading a row's kind"));
}

// The word after the size that says a row holds no file; none for a file
// and for Null, whose size says it.
const wchar_t* listedMark(KorvaneListedKind kind) {
  switch (kind) {
    case kvListedText: return L"text";
    case kvListedNumber: return L"number";
    case kvListedOther: return L"other";
    case kvListedMissingObject: return L"missing";
    default: return nullptr;
  }
}

std::wstring counted(std::uint64_t count, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

// What list has seen, for its closing line.
class ListingCount {
 public:
  void add(KorvaneListedKind kind, std::int64_t size) {
    ++rows_;
    ++kinds_[kind];
    if (kind == kvListedFile && size > 0) bytes_ += static_cast<std::uint64_t>(size);
  }
  void withoutKey(std::int64_t rows) { withoutKey_ += rows; }

  // "5 rows, 20014 bytes stored", with what the rows hold when some are no
  // file, and the rows no key reaches.
  std::wstring summary() const {
    std::wstring line = counted(rows_, L"row", L"rows") + L", " + std::to_wstring(bytes_) + L" bytes stored";
    if (kind(kvListedFile) != rows_) {
      const struct {
        KorvaneListedKind kind;
        const wchar_t *one, *many;
      } parts[] = {{kvListedFile, L"file", L"files"},       {kvListedNull, L"Null", L"Null"},
                   {kvListedText, L"text", L"texts"},        {kvListedNumber, L"number", L"numbers"},
                   {kvListedOther, L"other value", L"other values"},
                   {kvListedMissingObject, L"missing large object", L"missing large objects"}};
      std::wstring held;
      for (const auto& part : parts) {
        if (kind(part.kind)) held += (held.empty() ? L"" : L", ") + counted(kind(part.kind), part.one, part.many);
      }
      line += L" (" + held + L")";
    }
    if (withoutKey_) {
      line += L"; not listed: " + counted(static_cast<std::uint64_t>(withoutKey_), L"row", L"rows") +
              L" whose key is Null, which no key reaches";
    }
    return line + L"\n";
  }

 private:
  std::uint64_t kind(KorvaneListedKind which) const {
    const auto found = kinds_.find(which);
    return found == kinds_.end() ? 0 : found->second;
  }

  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;  // the files'
  std::map<KorvaneListedKind, std::uint64_t> kinds_;
  std::int64_t withoutKey_ = 0;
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

ExitCode runGet(const GetCommand& command) {
  const std::vector<RowFile> rows =
      command.outDir ? filesOfRows(command) : std::vector<RowFile>{{command.keys.front(), command.file}};
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  return transferEach(rows, L"Read", command.options, standardOutput(),
                      [&](const RowFile& row, const ConsoleInterrupt* interrupt) {
                        return getRow(*transfer.get(), command, row, interrupt);
                      });
}

ExitCode runList(const ListCommand& command) {
  const ComPtr<ICInOutFileDB3> transfer = createTransferObject();
  const Bstr connection(command.connection), table(command.table), field(command.field),
      keyField(command.keyField);
  Variant after = Variant::missing();
  ListingCount count;
  for (;;) {
    Variant page;
    if (const HRESULT hr = transfer->ListStoredFiles(connection.get(), table.get(), field.get(), keyField.get(),
                                                     *after.get(), listingPage, page.put());
        FAILED(hr)) {
      const std::wstring reason = errorDescription(*transfer.get()).value_or(resultText(hr));
      const CommandSubject subject{command.connection, command.table, command.field, command.keyField, L""};
      throw CommandError(MethodFailed, withAdvice(reason, lastError(*transfer.get()).kind, subject));
    }
    if (V_VT(page.get()) != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(V_ARRAY(page.get())) != 2) {
      throw CommandError(MethodFailed, L"ListStoredFiles answered no listing (variant type " +
                                           std::to_wstring(V_VT(page.get())) + L")");
    }
    SAFEARRAY* rows = V_ARRAY(page.get());
    LONG lastColumn = -1, last = -1;
    require(SafeArrayGetUBound(rows, 1, &lastColumn), L"reading the listing");
    require(SafeArrayGetUBound(rows, 2, &last), L"reading the listing");
    std::wstring lines;
    for (LONG row = 0; row <= last; ++row) {
      const Variant key = listingElement(rows, 0, row), size = listingElement(rows, 1, row);
      const KorvaneListedKind kind = listedKind(rows, lastColumn + 1, row, size);
      if (kind == kvListedRowsWithoutKey) {
        count.withoutKey(wholeNumber(size, L"reading a count"));
        continue;
      }
      const std::int64_t bytes = V_VT(size.get()) == VT_NULL ? 0 : wholeNumber(size, L"reading a size");
      count.add(kind, bytes);
      lines += spelledKey(*key.get()).value_or(L"?") + L"\t" +
               (V_VT(size.get()) == VT_NULL ? L"Null" : std::to_wstring(bytes));
      if (const wchar_t* mark = listedMark(kind)) lines += std::wstring(L"\t") + mark;
      lines += L"\n";
    }
    standardOutput().write(lines);
    // A full page may end a run of equal keys past listingPage rows; the
    // next starts after its last key, which is a row's.
    if (last + 1 < listingPage) break;
    after = Variant::copyOf(*listingElement(rows, 0, last).get());
  }
  if (!command.quiet) standardError().write(count.summary());
  return Success;
}

}  // namespace korvane::cli
