#include "classes/UInOutFileDB.h"

#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/KeyLiteral.h"
#include "support/Variant.h"
#include "transfer/ProgressEvents.h"
#include "database/RecordKeys.h"
#include "transfer/Transfers.h"

#include <optional>
#include <utility>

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
  return field + L" holds no binary data: give the table's binary field (BLOB, bytea, ...) as ImageField";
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
    case FailureKind::ConnectionFailed: return kvConnectionFailed;
    case FailureKind::ConnectionLost: return kvConnectionLost;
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

}  // namespace

void TCInOutFileDB::LastOutcome::succeeded() noexcept {
  nothingDone_ = {kvNone, {}};
  failure_ = nullptr;
}

void TCInOutFileDB::LastOutcome::nothingDone(NothingDone nothing) noexcept {
  nothingDone_ = std::move(nothing);
  failure_ = nullptr;
}

void TCInOutFileDB::LastOutcome::failed(std::exception_ptr failure) noexcept {
  nothingDone_ = {kvNone, {}};
  failure_ = std::move(failure);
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
    std::optional<NothingDone> nothingDone = call();
    if (!nothingDone) {
      lastOutcome_.succeeded();
      return true;
    }
    lastOutcome_.nothingDone(std::move(*nothingDone));
    return false;
  } catch (...) {
    lastOutcome_.failed(std::current_exception());
    throw;
  }
}

VARIANT_BOOL TCInOutFileDB::transfer(Direction direction, BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                     BSTR ImageField, BSTR IDField, const VARIANT& ID) {
  const bool writing = direction == Direction::FileToDatabase;
  const auto alive = keepAlive();
  return reportingBool([&] {
    return keepingOutcome([&]() -> std::optional<NothingDone> {
      PercentCompleteEvents events(*this);
      const Variant key = keyValue(ID);
      const TransferResult result = (writing ? writeFileToDatabase : readFileFromDatabase)(
          Bstr::view(ConStr), Bstr::view(FileName), BufferSize, Bstr::view(Table), Bstr::view(ImageField),
          Bstr::view(IDField), *key.get(), &events);
      const auto why = result.nothing();
      if (!why) return std::nullopt;
      // A read's key is spelled as the database compared it.
      const std::wstring keyText = writing ? writtenKey(*key.get()) : spellKeyLiteral(parseSqlKey(*key.get()));
      const RequestedRow row{Bstr::view(Table), Bstr::view(ImageField), Bstr::view(IDField), keyText};
      return NothingDone{nothingKind(*why), nothingToTransfer(*why, row, writing)};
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
    keepingOutcome([&]() -> std::optional<NothingDone> {
      createStore(Bstr::view(ConStr), Bstr::view(Table), Bstr::view(ImageField), Bstr::view(IDField));
      return std::nullopt;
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

}  // namespace korvane
