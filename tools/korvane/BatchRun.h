// A transfer of several files, one after the other.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CommandError.h"
#include "CommandLine.h"
#include "ConsoleInterrupt.h"
#include "Summaries.h"
#include "TextStream.h"

namespace korvane::cli {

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

}  // namespace korvane::cli
