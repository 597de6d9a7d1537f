// The recording receiver of a transfer's progress, for the tests that call
// the transfer machinery without COM: it keeps every percentage and what
// the cancel flag held when each event arrived, and can set the flag or
// run a callback in an event.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "transfer/ProgressEvents.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace korvane::test {

struct RecordingEvents : ProgressEvents {
  std::vector<long> percentages;
  std::vector<VARIANT_BOOL> cancelSeen;  // the flag as each event found it
  // Set the flag to cancelValue in the first event with this percentage, or
  // in the event with this index (0 for the opening event).
  std::optional<long> cancelAtPercent;
  std::optional<std::size_t> cancelAtEvent;
  VARIANT_BOOL cancelValue = VARIANT_TRUE;
  std::function<void()> onFirstEvent;
  std::function<void(long percentage, VARIANT_BOOL* cancel)> onPercent;  // called in every event

  void percentComplete(long percentage, VARIANT_BOOL* cancel) override {
    const std::size_t index = percentages.size();
    cancelSeen.push_back(*cancel);
    percentages.push_back(percentage);
    if ((cancelAtPercent && *cancelAtPercent == percentage) || cancelAtEvent == index) {
      *cancel = cancelValue;
      cancelAtPercent.reset();
    }
    if (onFirstEvent) std::exchange(onFirstEvent, nullptr)();
    if (onPercent) onPercent(percentage, cancel);
  }
};

}  // namespace korvane::test
