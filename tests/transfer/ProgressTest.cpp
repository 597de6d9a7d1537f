#include <windows.h>
#include <doctest/doctest.h>

#include "RecordingEvents.h"
#include "transfer/TransferProgress.h"

#include <cmath>
#include <cstdint>
#include <vector>

using korvane::test::RecordingEvents;
using korvane::TransferProgress;

namespace {

// Runs `chunks` chunks (or until cancelled) and returns how many ran.
int run(TransferProgress& progress, int chunks) {
  progress.begin();
  int ran = 0;
  while (ran < chunks) {
    ++ran;
    if (progress.afterChunk()) break;
  }
  progress.finish();
  return ran;
}

// The percentage as double arithmetic has always given it: the quotient
// rounded to double, then the product by 100 rounded by the floating-point
// unit in its default mode, to nearest with halves to even.
long roundedByTheFloatingPointUnit(std::int64_t chunkIndex, long bufferSize, std::int64_t total) {
  const volatile double share =
      static_cast<double>(chunkIndex) * static_cast<double>(bufferSize) / static_cast<double>(total);
  const double rounded = std::nearbyint(share * 100.0);
  return rounded > 100.0 ? 100 : static_cast<long>(rounded);
}

}  // namespace

TEST_CASE("progress events follow the rounded percentage of whole chunks") {
  struct Case {
    std::int64_t total;
    long bufferSize;
    int chunks;
    std::vector<long> events;
  };
  const Case cases[] = {
      {10000, 4096, 3, {0, 41, 82, 100, 100}},          // the last chunk computes 122.88
      {8192, 4096, 2, {0, 50, 100, 100}},
      {8, 1, 8, {0, 12, 25, 38, 50, 62, 75, 88, 100, 100}},  // halves go to the even neighbour
      {4096, 4096, 1, {0, 100, 100}},
      {0, 4096, 0, {0, 100}},
  };
  for (const Case& c : cases) {
    CAPTURE(c.total);
    RecordingEvents events;
    TransferProgress progress(&events, c.total, c.bufferSize);
    CHECK(run(progress, c.chunks) == c.chunks);
    CHECK(events.percentages == c.events);
  }
}

TEST_CASE("no event until the rounded percentage first changes") {
  RecordingEvents events;
  TransferProgress progress(&events, 1000, 1);
  progress.begin();
  for (int chunk = 1; chunk <= 5; ++chunk) progress.afterChunk();  // 0.1% to 0.5%: rounds to 0
  CHECK(events.percentages == std::vector<long>{0});
  progress.afterChunk();
  CHECK(events.percentages == std::vector<long>{0, 1});
}

TEST_CASE("percentages of files beyond 2 GiB") {
  const std::int64_t threeGiB = 3ll << 30;
  CHECK(TransferProgress::percentAfter(1, 1048576, threeGiB) == 0);
  CHECK(TransferProgress::percentAfter(1536, 1048576, threeGiB) == 50);
  CHECK(TransferProgress::percentAfter(3072, 1048576, threeGiB) == 100);
  // 4096-byte chunks of a 5 GiB file: the chunk index itself passes 2^20.
  const std::int64_t fiveGiB = 5ll << 30;
  CHECK(TransferProgress::percentAfter(655360, 4096, fiveGiB) == 50);
  CHECK(TransferProgress::percentAfter(1310720, 4096, fiveGiB) == 100);
  // A file that grew after its size of 0 was taken still ends at 100.
  CHECK(TransferProgress::percentAfter(1, 4096, 0) == 100);
}

TEST_CASE("halves go to the even neighbour, also for large totals") {
  struct Case {
    std::int64_t chunkIndex;
    long bufferSize;
    std::int64_t total;
    long percent;
  };
  const std::int64_t twoHundredMiB = 200ll << 20, twoHundredGiB = 200ll << 30;
  const Case cases[] = {
      {1, 1, 8, 12},     {3, 1, 8, 38},     {5, 1, 8, 62},     {7, 1, 8, 88},
      {1, 1, 200, 0},    {3, 1, 200, 2},    {5, 1, 200, 2},    {7, 1, 200, 4},    {199, 1, 200, 100},
      {1, 4096, 819200, 0},  // 0.5
      {1, 1048576, twoHundredMiB, 0},    {3, 1048576, twoHundredMiB, 2},
      {197, 1048576, twoHundredMiB, 98}, {199, 1048576, twoHundredMiB, 100},
      {1024, 1048576, twoHundredGiB, 0}, {3 * 1024, 1048576, twoHundredGiB, 2},
      {127 * 1024, 1048576, twoHundredGiB, 64},  // 63.5
      {129 * 1024, 1048576, twoHundredGiB, 64},  // 64.5
      {1, 1, 3, 33},     {2, 1, 3, 67},     // no half: plain nearest
      // 57.5 in exact arithmetic, but 23/40 is 0.57499999999999996 as a double:
      // the percentage is the double computation's, which gives 57.
      {23, 1, 40, 57},
  };
  for (const Case& c : cases) {
    CAPTURE(c.chunkIndex);
    CAPTURE(c.total);
    CHECK(TransferProgress::percentAfter(c.chunkIndex, c.bufferSize, c.total) == c.percent);
  }
}

TEST_CASE("the percentage equals the floating-point unit's rounding for every chunk of many totals") {
  long mismatches = 0;
  const auto compare = [&](std::int64_t chunkIndex, long bufferSize, std::int64_t total) {
    if (TransferProgress::percentAfter(chunkIndex, bufferSize, total) !=
        roundedByTheFloatingPointUnit(chunkIndex, bufferSize, total)) {
      if (++mismatches <= 5) FAIL_CHECK(chunkIndex << " x " << bufferSize << " / " << total);
    }
  };
  // Every chunk, one past the end included, of every total up to 2000 bytes.
  for (std::int64_t total = 1; total <= 2000; ++total) {
    for (std::int64_t chunk = 1; chunk <= total + 1; ++chunk) compare(chunk, 1, total);
  }
  // Large totals and the usual chunk sizes, drawn from a fixed sequence.
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  const long sizes[] = {1, 4096, 65536, 1048576};
  for (int i = 0; i < 1000000; ++i) {
    const long bufferSize = sizes[i % 4];
    const std::int64_t total = static_cast<std::int64_t>(next() % (1ull << 42)) + 1;
    const std::int64_t chunks = total / bufferSize + 2;
    compare(static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(chunks)) + 1, bufferSize, total);
  }
  CHECK(mismatches == 0);
}

TEST_CASE("cancel acts after the chunk, sticks, and any nonzero value counts") {
  struct Case {
    int cancelAtEvent;
    VARIANT_BOOL stored;
    int chunksRun;
    std::vector<long> events;
  };
  const Case cases[] = {
      {0, VARIANT_TRUE, 1, {0, 41, 100}},  // in the opening event: one chunk still moves
      {1, VARIANT_TRUE, 1, {0, 41, 100}},  // in the event 41
      {0, 1, 1, {0, 41, 100}},             // 1 instead of -1
      {4, VARIANT_TRUE, 3, {0, 41, 82, 100, 100}},  // in the closing event: changes nothing
  };
  for (const Case& c : cases) {
    CAPTURE(c.cancelAtEvent);
    RecordingEvents events;
    events.cancelAtEvent = static_cast<std::size_t>(c.cancelAtEvent);
    events.cancelValue = c.stored;
    TransferProgress progress(&events, 10000, 4096);
    CHECK(run(progress, 3) == c.chunksRun);
    CHECK(events.percentages == c.events);
    if (c.cancelAtEvent < int(events.cancelSeen.size()) - 1) {
      // Never reset: every later event sees the flag as it was stored.
      CHECK(events.cancelSeen.back() == c.stored);
    }
  }
}

TEST_CASE("without a receiver the percentages still advance and nothing cancels") {
  TransferProgress progress(nullptr, 10000, 4096);
  CHECK(run(progress, 3) == 3);
}
