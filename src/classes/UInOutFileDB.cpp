#include "classes/UInOutFileDB.h"

#include "database/Listing.h"
#include "database/RecordKeys.h"
#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/KeyLiteral.h"
#include "support/UnicodeText.h"
#include "support/Variant.h"
#include "transfer/ProgressEvents.h"
#include "transfer/Transfers.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// Hands each progress step of a transfer to the client's sink as
// OnPercentComplete(Percentage, Cancel). The sink is looked up at every event,
// so one connected or disconnected by a handler counts from the next event.
class TCInOutFileDB::PercentCompleteEvents final : public ProgressEvents {
 public:
  explicit PercentCompleteEvents(TCInOutFileDB& object) : object_(object) {}

  void percentComplete(long percentage, VARIANT_BOOL* cancel) override {
    VARIANTARG arguments[2]{};  // by position, in reverse order
    V_VT(&arguments[0]) = VT_BOOL | VT_BYREF;
    V_BOOLREF(&arguments[0]) = cancel;
    V_VT(&arguments[1]) = VT_I4;
    V_I4(&arguments[1]) = percentage;
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    object_.sendEvent(DISPID_OnPercentComplete, parameters);
  }

 private:
  TCInOutFileDB& object_;
};

namespace {

// A late-bound client may pass ID by reference (a script passes its variables
// so): the key is the value referred to. A VARIANT that is not well formed is
// refused before anything reads it, and so is an array, which is never a key
// (and would be copied whole).
Variant keyValue(const VARIANT& id) {
  if (!isWellFormed(id)) {
    throw Failure(FailureKind::BadArgument,
                  L"ID is not a valid VARIANT (variant type " + std::to_wstring(V_VT(&id)) + L")");
  }
  if (V_VT(&id) & VT_ARRAY) {
    throw Failure(FailureKind::BadArgument, L"ID is an array; a key is a number or a text");
  }
  Variant value;
  throwIfFailed(VariantCopyInd(value.get(), const_cast<VARIANT*>(&id)), L"Reading ID");
  return value;
}

// A write's key as messages show it: a text in apostrophes as SQL writes
// it, any other value as it reads in the invariant locale.
std::wstring writtenKey(const VARIANT& key) {
  if (V_VT(&key) == VT_BSTR) return spellKeyLiteral(std::wstring(Bstr::view(V_BSTR(&key))));
  Variant text;
  throwIfFailed(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(&key), LOCALE_INVARIANT, VARIANT_ALPHABOOL,
                                    VT_BSTR),
                L"Showing ID");
  return std::wstring(Bstr::view(V_BSTR(text.get())));
}

// The row a transfer was asked for, named as the client named it.
struct RequestedRow {
  std::wstring_view table, imageField, idField;
  std::wstring key;  // as SQL writes it
};

// Why a transfer had nothing to move: what was missing and, where there is
// one, what to do about it.
std::wstring nothingToTransfer(TransferResult::Nothing why, const RequestedRow& row, bool writing) {
  const std::wstring condition = std::wstring(row.idField) + L" = " + row.key;
  const std::wstring field =
      std::wstring(row.imageField) + L" of the row of " + std::wstring(row.table) + L" where " + condition;
  switch (why) {
    case TransferResult::Nothing::NoRow:
      return L"No row of " + std::wstring(row.table) + L" has " + condition +
             (writing ? L": add the row first, or leave ID out to store the file in a new row" : L"");
    case TransferResult::Nothing::NullField:
      return field + L" is Null: no file has been stored there";
    case TransferResult::Nothing::EmptyField:
      return field + L" is empty: the file stored there had no bytes";
    case TransferResult::Nothing::NotBytes:
      break;
  }
  return field + L" holds no binary data: give the table's binary field (BLOB, bytea, ...)";
}

KorvaneErrorKind nothingKind(TransferResult::Nothing why) {
  switch (why) {
    case TransferResult::Nothing::NoRow: return kvNoRow;
    case TransferResult::Nothing::NullField: return kvNullField;
    case TransferResult::Nothing::EmptyField: return kvEmptyField;
    case TransferResult::Nothing::NotBytes: break;
  }
  return kvNotBinary;
}

KorvaneErrorKind errorKindOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unclassified: break;
    case FailureKind::BadArgument: return kvBadArgument;
    case FailureKind::FileError: return kvFileError;
    case FailureKind::FileInUse: return kvFileInUse;
    case FailureKind::DatabaseNotFound: return kvDatabaseNotFound;
    case FailureKind::DatabaseFolderNotFound: return kvDatabaseFolderNotFound;
    case FailureKind::DatabaseBusy: return kvDatabaseBusy;
    case FailureKind::NoSuchTable: return kvNoSuchTable;
    case FailureKind::NoSuchField: return kvNoSuchField;
    case FailureKind::NotBinary: return kvNotBinary;
    case FailureKind::ConnectionFailed: return kvConnectionFailed;
    case FailureKind::ConnectionLost: return kvConnectionLost;
    case FailureKind::DatabaseReadOnly: return kvDatabaseReadOnly;
    case FailureKind::ChecksumMismatch: return kvChecksumMismatch;
    case FailureKind::Cancelled: return kvCancelled;
    case FailureKind::NoChecksum: return kvNoChecksum;
  }
  return kvFailed;
}

// The kind of a failed call: its Failure's, or kvFailed for any other fault.
KorvaneErrorKind failureKind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& caught) {
    return errorKindOf(caught.kind());
  } catch (...) {
    return kvFailed;
  }
}

// A Decimal (VT_DECIMAL) that `convert` makes, given where it goes.
template <class Convert>
Variant decimalOf(Convert convert) {
  Variant value;
  // The DECIMAL covers the whole VARIANT, its type field too: the type goes
  // in last.
  throwIfFailed(convert(&V_DECIMAL(value.get())), L"Converting a key");
  V_VT(value.get()) = VT_DECIMAL;
  return value;
}

// A key or a size as automation carries it: a whole number as a Long where
// it fits, else as a Double where that holds it exactly, else as a Decimal
// (a script has no 64-bit integer type, but holds a Decimal, compares and
// computes with it, and hands it back as an ID for the same row); a real as
// a Double; a text as a String.
Variant automationValueOf(const KeyLiteral& value) {
  constexpr std::int64_t exactInDouble = std::int64_t{1} << 53;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    if (*whole >= LONG_MIN && *whole <= LONG_MAX) return Variant::integer(static_cast<long>(*whole));
    if (*whole >= -exactInDouble && *whole <= exactInDouble) return Variant::real(static_cast<double>(*whole));
    return decimalOf([&](DECIMAL* decimal) { return VarDecFromI8(*whole, decimal); });
  }
  if (const auto* above = std::get_if<std::uint64_t>(&value)) {
    return decimalOf([&](DECIMAL* decimal) { return VarDecFromUI8(*above, decimal); });
  }
  if (const auto* real = std::get_if<double>(&value)) return Variant::real(*real);
  return Variant::text(std::get<std::wstring>(value));
}

KorvaneListedKind listedKindOf(StoredKind kind) {
  switch (kind) {
    case StoredKind::File: break;
    case StoredKind::Null: return kvListedNull;
    case StoredKind::Text: return kvListedText;
    case StoredKind::Number: return kvListedNumber;
    case StoredKind::Other: return kvListedOther;
    case StoredKind::MissingObject: return kvListedMissingObject;
  }
  return kvListedFile;
}

// A listing as automation carries it, as ADO's GetRows does: a
// two-dimensional array of VARIANTs, Rows(0, i) the key, Rows(1, i) the
// size (Null for a Null field) and Rows(2, i) the KorvaneListedKind of the
// i-th row. The rows no key reaches come first, as one row: key Null, their
// number, kvListedRowsWithoutKey.
// Rows as automation carries a listing, as ADO's GetRows does: a
// two-dimensional array of VARIANTs, Rows(column, i) of the i-th row.
Variant arrayOfRows(const std::vector<std::vector<Variant>>& rows, ULONG columns) {
  SAFEARRAYBOUND bounds[2] = {{columns, 0}, {static_cast<ULONG>(rows.size()), 0}};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (!array) throw std::bad_alloc();
  Variant result;
  V_VT(result.get()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(result.get()) = array;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (LONG column = 0; column < static_cast<LONG>(rows[row].size()); ++column) {
      // The indices go in the order of the bounds given to SafeArrayCreate.
      LONG at[2] = {column, static_cast<LONG>(row)};
      throwIfFailed(SafeArrayPutElement(array, at, const_cast<VARIANT*>(rows[row][column].get())), L"Listing a row");
    }
  }
  return result;
}

Variant sizeOrNull(const std::optional<std::int64_t>& bytes) {
  return bytes ? automationValueOf(KeyLiteral(*bytes)) : Variant::null();
}

Variant textOrNull(const std::optional<std::wstring>& text) { return text ? Variant::text(*text) : Variant::null(); }

// ListStoredFiles' rows: Rows(0, i) the key, Rows(1, i) the size (Null for
// a Null field) and Rows(2, i) the KorvaneListedKind of the i-th row. The
// rows no key reaches come first, as one row: key Null, their number,
// kvListedRowsWithoutKey.
Variant listingArray(const StoredFilesPage& page) {
  std::vector<std::vector<Variant>> rows;
  rows.reserve(page.files.size() + 1);
  if (page.rowsWithoutKey > 0) {
    rows.push_back({});
    rows.back().push_back(Variant::null());
    rows.back().push_back(automationValueOf(KeyLiteral(page.rowsWithoutKey)));
    rows.back().push_back(Variant::integer(kvListedRowsWithoutKey));
  }
  for (const StoredFile& file : page.files) {
    rows.push_back({});
    rows.back().push_back(automationValueOf(file.key));
    rows.back().push_back(sizeOrNull(file.bytes));
    rows.back().push_back(Variant::integer(listedKindOf(file.kind)));
  }
  return arrayOfRows(rows, 3);
}

// ListFiles' rows: Rows(0, i) the key, (1, i) the name, (2, i) the size the
// document fields hold (Null where the row or the table has none), (3, i)
// the last-write time, (4, i) the SHA-256, (5, i) the KorvaneListedKind.
// The rows no key reaches come first, as one row counted in (2, 0).
Variant documentListingArray(const StoredFilesPage& page) {
  std::vector<std::vector<Variant>> rows;
  rows.reserve(page.files.size() + 1);
  if (page.rowsWithoutKey > 0) {
    rows.push_back({});
    for (int column = 0; column < 2; ++column) rows.back().push_back(Variant::null());
    rows.back().push_back(automationValueOf(KeyLiteral(page.rowsWithoutKey)));
    for (int column = 3; column < 5; ++column) rows.back().push_back(Variant::null());
    rows.back().push_back(Variant::integer(kvListedRowsWithoutKey));
  }
  for (const StoredFile& file : page.files) {
    rows.push_back({});
    std::vector<Variant>& row = rows.back();
    row.push_back(automationValueOf(file.key));
    row.push_back(textOrNull(file.document.name));
    row.push_back(sizeOrNull(file.document.size));
    row.push_back(textOrNull(file.document.modified));
    row.push_back(textOrNull(file.document.sha256));
    row.push_back(Variant::integer(listedKindOf(file.kind)));
  }
  return arrayOfRows(rows, 6);
}

}  // namespace

void TCInOutFileDB::LastOutcome::succeeded(std::optional<KeyLiteral> storedKey) noexcept {
  nothingDone_ = {kvNone, {}};
  failure_ = nullptr;
  storedKey_ = std::move(storedKey);
}

void TCInOutFileDB::LastOutcome::nothingDone(NothingDone nothing) noexcept {
  nothingDone_ = std::move(nothing);
  failure_ = nullptr;
  storedKey_.reset();
}

void TCInOutFileDB::LastOutcome::failed(std::exception_ptr failure) noexcept {
  nothingDone_ = {kvNone, {}};
  failure_ = std::move(failure);
  storedKey_.reset();
}

std::wstring TCInOutFileDB::LastOutcome::description() const {
  return failure_ ? failureDescription(failure_) : nothingDone_.why;
}

KorvaneErrorKind TCInOutFileDB::LastOutcome::kind() const {
  return failure_ ? failureKind(failure_) : nothingDone_.kind;
}

// The outcome is kept when the call ends, so that a call the client makes
// from inside an event of this one is followed by this one's outcome.
template <class Call>
bool TCInOutFileDB::keepingOutcome(Call call) {
  try {
    CallResult result = call();
    if (!result.nothingDone) {
      lastOutcome_.succeeded(std::move(result.storedKey));
      return true;
    }
    lastOutcome_.nothingDone(std::move(*result.nothingDone));
    return false;
  } catch (...) {
    lastOutcome_.failed(std::current_exception());
    throw;
  }
}

TCInOutFileDB::CallResult TCInOutFileDB::transferOutcome(const TransferResult& result, bool writing,
                                                         std::wstring_view table, std::wstring_view imageField,
                                                         std::wstring_view idField, const VARIANT& key) {
  lastSha256_ = result.sha256();
  const auto why = result.nothing();
  if (!why) return {std::nullopt, result.storedKey()};
  // A read's key is spelled as the database compared it.
  const std::wstring keyText = writing ? writtenKey(key) : spellKeyLiteral(parseSqlKey(key));
  const RequestedRow row{table, imageField, idField, keyText};
  return {NothingDone{nothingKind(*why), nothingToTransfer(*why, row, writing)}, std::nullopt};
}

VARIANT_BOOL TCInOutFileDB::transfer(Direction direction, BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                     BSTR ImageField, BSTR IDField, const VARIANT& ID) {
  const bool writing = direction == Direction::FileToDatabase;
  const auto alive = keepAlive();
  return reportingBool([&] {
    return keepingOutcome([&]() -> CallResult {
      lastSha256_.clear();
      PercentCompleteEvents events(*this);
      const Variant key = keyValue(ID);
      const DocumentTransfer documents{fieldNames_, std::nullopt, allOrNothing_, false};
      using ByString = TransferResult (*)(std::wstring_view, std::wstring_view, long, std::wstring_view,
                                          std::wstring_view, std::wstring_view, const VARIANT&, ProgressEvents*,
                                          const DocumentTransfer&);
      const ByString run = writing ? ByString(writeFileToDatabase) : ByString(readFileFromDatabase);
      const TransferResult result = run(
          Bstr::view(ConStr), Bstr::view(FileName), BufferSize, Bstr::view(Table), Bstr::view(ImageField),
          Bstr::view(IDField), *key.get(), &events, documents);
      return transferOutcome(result, writing, Bstr::view(Table), Bstr::view(ImageField), Bstr::view(IDField),
                             *key.get());
    });
  });
}

VARIANT_BOOL TCInOutFileDB::WriteFileToDatabase(BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                                BSTR ImageField, BSTR IDField, VARIANT ID) {
  return transfer(Direction::FileToDatabase, ConStr, FileName, BufferSize, Table, ImageField, IDField, ID);
}

VARIANT_BOOL TCInOutFileDB::ReadFileFromDatabase(BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                                 BSTR ImageField, BSTR IDField, VARIANT ID) {
  return transfer(Direction::DatabaseToFile, ConStr, FileName, BufferSize, Table, ImageField, IDField, ID);
}

HRESULT TCInOutFileDB::CreateStore(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField) {
  return reportingHResult(IID_ICInOutFileDB2, [&] {
    keepingOutcome([&]() -> CallResult {
      createStore(Bstr::view(ConStr), Bstr::view(Table), Bstr::view(ImageField), Bstr::view(IDField), fieldNames_);
      return {};
    });
  });
}

HRESULT TCInOutFileDB::get_LastError(BSTR* Value) {
  return reportingHResult(IID_ICInOutFileDB2, [&] {
    requirePointer(Value);
    *Value = nullptr;  // and so it stays when the copy cannot be made
    *Value = Bstr(lastOutcome_.description()).release();
  });
}

HRESULT TCInOutFileDB::get_LastErrorKind(KorvaneErrorKind* Value) {
  return reportingHResult(IID_ICInOutFileDB3, [&] {
    requirePointer(Value);
    *Value = lastOutcome_.kind();
  });
}

HRESULT TCInOutFileDB::get_LastKey(VARIANT* Value) {
  return reportingHResult(IID_ICInOutFileDB3, [&] {
    requirePointer(Value);
    VariantInit(Value);
    if (const auto& key = lastOutcome_.storedKey()) *Value = automationValueOf(*key).release();
  });
}

HRESULT TCInOutFileDB::ListStoredFiles(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField, VARIANT AfterKey,
                                       long MaxRows, VARIANT* Rows) {
  return reportingHResult(IID_ICInOutFileDB3, [&] {
    requirePointer(Rows);
    VariantInit(Rows);
    keepingOutcome([&]() -> CallResult {
      const Variant after = keyValue(AfterKey);
      const StoredFilesPage page = listStoredFiles(Bstr::view(ConStr), Bstr::view(Table), Bstr::view(ImageField),
                                                   Bstr::view(IDField), *after.get(), MaxRows);
      *Rows = listingArray(page).release();
      return {};
    });
  });
}

DocumentStore& TCInOutFileDB::openStore() {
  if (!store_) {
    throw Failure(FailureKind::BadArgument,
                  L"No store is open: call OpenStore with the connection string, the table and its fields first");
  }
  return *store_;
}

template <class Call>
HRESULT TCInOutFileDB::documentCall(Call call) {
  const auto alive = keepAlive();
  return reportingHResult(IID_ICInOutFileDB4, [&] { keepingOutcome(call); });
}

HRESULT TCInOutFileDB::OpenStore(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField) {
  return documentCall([&]() -> CallResult {
    store_.reset();
    store_.emplace(std::wstring(Bstr::view(ConStr)), Bstr::view(Table), Bstr::view(ImageField), Bstr::view(IDField),
                   fieldNames_);
    return {};
  });
}

HRESULT TCInOutFileDB::CloseStore() {
  return documentCall([&]() -> CallResult {
    store_.reset();
    return {};
  });
}

HRESULT TCInOutFileDB::PutFile(BSTR FileName, BSTR Name, VARIANT_BOOL Update, KorvanePutOutcome* Outcome) {
  return documentCall([&]() -> CallResult {
    requirePointer(Outcome);
    lastSha256_.clear();
    PercentCompleteEvents events(*this);
    const PutResult put = openStore().put(Bstr::view(FileName), Bstr::view(Name), Update != VARIANT_FALSE,
                                          allOrNothing_, &events);
    lastSha256_ = put.sha256;
    *Outcome = put.outcome == PutOutcome::Added      ? kvAdded
               : put.outcome == PutOutcome::Replaced ? kvReplaced
                                                     : kvUnchanged;
    return {std::nullopt, put.key};
  });
}

HRESULT TCInOutFileDB::GetFile(BSTR Name, BSTR FileName, VARIANT_BOOL* Read) {
  return documentCall([&]() -> CallResult {
    requirePointer(Read);
    *Read = VARIANT_FALSE;
    lastSha256_.clear();
    PercentCompleteEvents events(*this);
    const TransferResult result = openStore().get(Bstr::view(Name), Bstr::view(FileName), allOrNothing_, &events);
    lastSha256_ = result.sha256();
    if (result.nothing()) {
      return {NothingDone{nothingKind(*result.nothing()),
                          L"No row holds the name " + shown(Bstr::view(Name)) + L": ListFiles shows the names stored"},
              std::nullopt};
    }
    *Read = VARIANT_TRUE;
    return {};
  });
}

HRESULT TCInOutFileDB::GetFileByKey(VARIANT ID, BSTR FileName, VARIANT_BOOL* Read) {
  return documentCall([&]() -> CallResult {
    requirePointer(Read);
    *Read = VARIANT_FALSE;
    lastSha256_.clear();
    DocumentStore& store = openStore();
    PercentCompleteEvents events(*this);
    const Variant key = keyValue(ID);
    const TransferResult result = store.getByKey(*key.get(), Bstr::view(FileName), allOrNothing_, &events);
    const StoreNames names = store.names();
    CallResult outcome = transferOutcome(result, false, names.table, names.imageField, names.idField, *key.get());
    *Read = outcome.nothingDone ? VARIANT_FALSE : VARIANT_TRUE;
    return outcome;
  });
}

HRESULT TCInOutFileDB::DeleteFile(VARIANT ID, VARIANT_BOOL* Deleted) {
  return documentCall([&]() -> CallResult {
    requirePointer(Deleted);
    *Deleted = VARIANT_FALSE;
    DocumentStore& store = openStore();
    const Variant key = keyValue(ID);
    if (store.remove(*key.get()) == 0) {
      return {NothingDone{kvNoRow, L"No row of " + store.names().table + L" has " + store.names().idField + L" = " +
                                       spellKeyLiteral(parseSqlKey(*key.get()))},
              std::nullopt};
    }
    *Deleted = VARIANT_TRUE;
    return {};
  });
}

HRESULT TCInOutFileDB::DeleteFileByName(BSTR Name, long* Deleted) {
  return documentCall([&]() -> CallResult {
    requirePointer(Deleted);
    *Deleted = 0;
    const std::int64_t removed = openStore().removeNamed(Bstr::view(Name));
    *Deleted = static_cast<long>(std::min<std::int64_t>(removed, LONG_MAX));
    return {};
  });
}

HRESULT TCInOutFileDB::ListFiles(VARIANT AfterKey, long MaxRows, VARIANT* Rows) {
  return documentCall([&]() -> CallResult {
    requirePointer(Rows);
    VariantInit(Rows);
    DocumentStore& store = openStore();
    const Variant after = keyValue(AfterKey);
    *Rows = documentListingArray(store.list(*after.get(), MaxRows)).release();
    return {};
  });
}

HRESULT TCInOutFileDB::VerifyFile(VARIANT ID, VARIANT_BOOL* Matches) {
  return documentCall([&]() -> CallResult {
    requirePointer(Matches);
    *Matches = VARIANT_FALSE;
    lastSha256_.clear();
    DocumentStore& store = openStore();
    const Variant key = keyValue(ID);
    try {
      const TransferResult result = store.verify(*key.get());
      const StoreNames names = store.names();
      CallResult outcome = transferOutcome(result, false, names.table, names.imageField, names.idField, *key.get());
      *Matches = outcome.nothingDone ? VARIANT_FALSE : VARIANT_TRUE;
      return outcome;
    } catch (const Failure& failure) {
      // Bytes that differ from their checksum, or no checksum to compare
      // them with, are what a verification finds out: its answer, False,
      // not a failure of the call.
      if (failure.kind() != FailureKind::ChecksumMismatch && failure.kind() != FailureKind::NoChecksum) throw;
      return {NothingDone{errorKindOf(failure.kind()), failure.message()}, std::nullopt};
    }
  });
}

HRESULT TCInOutFileDB::get_LastSHA256(BSTR* Value) {
  return reportingHResult(IID_ICInOutFileDB4, [&] {
    requirePointer(Value);
    *Value = nullptr;
    *Value = Bstr(lastSha256_).release();
  });
}

HRESULT TCInOutFileDB::get_AllOrNothing(VARIANT_BOOL* Value) {
  return reportingHResult(IID_ICInOutFileDB4, [&] {
    requirePointer(Value);
    *Value = allOrNothing_ ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TCInOutFileDB::put_AllOrNothing(VARIANT_BOOL Value) {
  return reportingHResult(IID_ICInOutFileDB4, [&] { allOrNothing_ = Value != VARIANT_FALSE; });
}

HRESULT TCInOutFileDB::getField(const std::wstring& field, BSTR* Value) {
  return reportingHResult(IID_ICInOutFileDB4, [&] {
    requirePointer(Value);
    *Value = nullptr;
    *Value = Bstr(field).release();
  });
}

// A name is checked when set, as a field name is; it counts from the next
// OpenStore, transfer or CreateStore.
HRESULT TCInOutFileDB::putField(std::wstring& field, BSTR Value) {
  return reportingHResult(IID_ICInOutFileDB4, [&] {
    const std::wstring_view name = Bstr::view(Value);
    if (!name.empty()) SqlName::parse(L"A document field", name);
    field = name;
  });
}

HRESULT TCInOutFileDB::get_NameField(BSTR* Value) { return getField(fieldNames_.name, Value); }
HRESULT TCInOutFileDB::put_NameField(BSTR Value) { return putField(fieldNames_.name, Value); }
HRESULT TCInOutFileDB::get_SizeField(BSTR* Value) { return getField(fieldNames_.size, Value); }
HRESULT TCInOutFileDB::put_SizeField(BSTR Value) { return putField(fieldNames_.size, Value); }
HRESULT TCInOutFileDB::get_TimeField(BSTR* Value) { return getField(fieldNames_.modified, Value); }
HRESULT TCInOutFileDB::put_TimeField(BSTR Value) { return putField(fieldNames_.modified, Value); }
HRESULT TCInOutFileDB::get_HashField(BSTR* Value) { return getField(fieldNames_.sha256, Value); }
HRESULT TCInOutFileDB::put_HashField(BSTR Value) { return putField(fieldNames_.sha256, Value); }

}  // namespace korvane
