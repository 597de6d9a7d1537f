// The transfer object (Korvane.CInOutFileDB) as the commands call it: made
// through the registry, its calls run with the event sink and the progress
// display around them, and what it says after a call (the reason of a false,
// the key of the row written).
#pragma once
#include <oaidl.h>

#include <optional>
#include <string>

#include "ConsoleInterrupt.h"
#include "Korvane_TLB.h"
#include "ProgressDisplay.h"
#include "ProgressSink.h"
#include "support/ComPtr.h"

namespace korvane::cli {

ComPtr<ICInOutFileDB3> createTransferObject();

// Why the object's last call answered false or failed, and the kind of it.
struct LastError {
  std::wstring reason;
  KorvaneErrorKind kind = kvFailed;
};

LastError lastError(ICInOutFileDB3& transfer);

struct TransferOutcome {
  bool succeeded;
  LastError error;  // after a false: why
  bool cancelled;
  long cancelledAt;  // the last percentage before the cancel
};

// What a call with events answered, and whether the sink cancelled it.
template <class Result>
struct EventedCall {
  Result result;
  bool cancelled;
  long percentage;  // the last one the call reported
};

// One call of the transfer object with the event sink around it, the
// listener fed by the events; Ctrl+C cancels it when `interrupt` is given.
// call makes the method call and returns its result.
template <class Call>
auto callWithEvents(ICInOutFileDB3& transfer, PercentageListener& listener, const ConsoleInterrupt* interrupt,
                    Call call) {
  ProgressSink sink(listener, interrupt);
  const EventConnection connection(transfer, DIID_ICInOutFileDBEvents, sink);
  auto result = call();
  return EventedCall<decltype(result)>{result, sink.cancelled(), sink.percentage()};
}

// One transfer (WriteFileToDatabase, ReadFileFromDatabase) with the display
// fed by its events, and why it answered false.
template <class Call>
TransferOutcome runTransfer(ICInOutFileDB3& transfer, ProgressDisplay& display, const ConsoleInterrupt* interrupt,
                            Call call) {
  const auto called = callWithEvents(transfer, display, interrupt, call);
  TransferOutcome outcome{};
  outcome.succeeded = called.result != VARIANT_FALSE;
  if (!outcome.succeeded) outcome.error = lastError(transfer);
  if (outcome.succeeded) {
    display.end();
  } else {
    display.erase();
  }
  outcome.cancelled = called.cancelled;
  outcome.cancelledAt = called.percentage;
  return outcome;
}

// A key as the command line spells it (7, 2.5, 'abc', E'a\tb'); nothing for
// a value that is no key (Empty: the database cannot tell).
std::optional<std::wstring> spelledKey(const VARIANT& value);

// The key of the row that the last write stored into, when the database
// told it.
std::optional<std::wstring> lastKey(ICInOutFileDB3& transfer);

}  // namespace korvane::cli
