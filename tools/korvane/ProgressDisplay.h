// What the user sees of a running transfer, drawn from its percentages: the
// percentage, the bytes moved, the rate and the time left. On a console it
// is a bar redrawn in place; into a file or a pipe, one line at every tenth
// of the way; or nothing at all.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "PercentageListener.h"
#include "TextStream.h"

namespace korvane::cli {

enum class ProgressStyle { Bar, Lines, None };

// A bar where the stream is a console, lines elsewhere, nothing when quiet.
ProgressStyle progressStyleFor(const TextStream& stream, bool quiet);

class ProgressDisplay final : public PercentageListener {
 public:
  // label names the file; totalBytes is what the whole transfer moves, when
  // it is known beforehand (a read learns the field's size only as it goes).
  ProgressDisplay(ProgressStyle style, const TextStream& stream, std::wstring label,
                  std::optional<std::uint64_t> totalBytes);

  // Shows 0% and 100% only: for an input whose size is not known while it
  // is being read, any percentage between would be made up.
  static ProgressDisplay endsOnly(ProgressStyle style, const TextStream& stream, std::wstring label);

  void show(long percentage) override;
  // Ends the bar's line, so that what is written next starts on its own.
  void end();
  // Removes the bar, for a transfer whose percentages meant nothing (one
  // that found nothing to move reports 0 and 100 all the same).
  void erase();

 private:
  std::wstring status(long percentage, const wchar_t* separator) const;
  void drawBar(long percentage);
  void layOutBar();
  void writeLine(long percentage);

  ProgressStyle style_;
  const TextStream& stream_;
  std::wstring label_;
  std::optional<std::uint64_t> totalBytes_;
  bool endsOnly_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::optional<long> shown_;
  int barWidth_ = 0;
  std::size_t drawnLength_ = 0;
};

// 1536 as "1.5 KiB", and so on up to TiB.
std::wstring byteSize(std::uint64_t bytes);

// Seconds as "0:07" or "1:02:03".
std::wstring clockTime(double seconds);

}  // namespace korvane::cli
