// The one line that shows a batch of files on its way: "3 of 120 files,
// 1.2 MiB of 10.0 MiB, 4.5 MiB/s, 0:02 left". On a console it is redrawn in
// place; into a file or a pipe, a line at every tenth of the bytes (or of the
// files, when they hold no bytes); nothing when quiet.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "PercentageListener.h"
#include "ProgressDisplay.h"
#include "TextStream.h"

namespace korvane::cli {

class BatchProgress final : public PercentageListener {
 public:
  BatchProgress(ProgressStyle style, const TextStream& stream, std::size_t files, std::uint64_t totalBytes);

  // The next file, of `bytes`, starts; its percentages come through show.
  void startFile(std::uint64_t bytes);
  void show(long percentage) override;
  // The file in hand is over, whatever its outcome.
  void finishFile();
  // Ends the line on a console, so that what is written next starts on its own.
  void end();
  // Writes `text` to `other` (standard output, say) on a line of its own,
  // with the line of the batch kept below it on a console.
  void writeAbove(const TextStream& other, const std::wstring& text);

 private:
  std::uint64_t bytesDone() const;
  double fraction() const;
  std::wstring status() const;
  void draw();

  ProgressStyle style_;
  const TextStream& stream_;
  std::size_t files_;
  std::uint64_t totalBytes_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesBefore_ = 0;  // of the files done
  std::uint64_t fileBytes_ = 0;    // of the file in hand
  long percentage_ = 0;            // of the file in hand
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  long tenthShown_ = -1;
  std::size_t drawnLength_ = 0;
};

}  // namespace korvane::cli
