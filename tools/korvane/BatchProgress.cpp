/*
 * Tracks how far a batch of files has come and draws one status line for it. startFile, show and
 * finishFile update the size and percentage of the file in hand, and each ends by redrawing.
 * bytesDone and fraction turn that state into the share of the batch that is done, status formats
 * it, and draw writes it in the chosen style. writeAbove and end keep other output from landing on
 * a line that is redrawn in place.
 */
#include "BatchProgress.h"

#include <algorithm>

namespace korvane::cli {

BatchProgress::BatchProgress(ProgressStyle style, const TextStream& stream, std::size_t files,
                             std::uint64_t totalBytes)
    : style_(style), stream_(stream), files_(files), totalBytes_(totalBytes) {}

void BatchProgress::startFile(std::uint64_t bytes) {
  fileBytes_ = bytes;
  // Resets the percentage so that the last file's percentage is not counted against this file's
  // bytes.
  percentage_ = 0;
  draw();
}

void BatchProgress::show(long percentage) {
  // Clamping keeps bytesDone within the file's size: a report of 120 counts as 100, and -5 counts
  // as 0.
  percentage_ = std::clamp(percentage, 0L, 100L);
  draw();
}

void BatchProgress::finishFile() {
  ++filesDone_;
  // The whole file size is counted, whatever the outcome, so the byte share still reaches 1 when
  // the last file ends.
  bytesBefore_ += fileBytes_;
  fileBytes_ = 0;
  percentage_ = 0;
  draw();
}

void BatchProgress::end() {
  if (style_ == ProgressStyle::Bar && drawnLength_ > 0) stream_.write(L"\n");
}

void BatchProgress::writeAbove(const TextStream& other, const std::wstring& text) {
  if (style_ != ProgressStyle::Bar || drawnLength_ == 0) {
    other.write(text);
    return;
  }
  // Erases the drawn line with a carriage return, blanks and a carriage return. Zeroing
  // drawnLength_ keeps the redraw after `text` from padding over a line that is already gone.
  stream_.write(L"\r" + std::wstring(drawnLength_, L' ') + L"\r");
  drawnLength_ = 0;
  other.write(text);
  draw();
}

std::uint64_t BatchProgress::bytesDone() const {
  // Counts the part of the current file done by its percentage, in double. For example,
  // bytesBefore_ 1000, fileBytes_ 400 and percentage_ 25 give 1000 + 100 = 1100.
  return bytesBefore_ + static_cast<std::uint64_t>(static_cast<double>(fileBytes_) * percentage_ / 100);
}

// The share of the batch done: of the bytes, or of the files when they hold none.
double BatchProgress::fraction() const {
  // With no bytes in the batch, the share falls back to files. With no files either, the share is
  // 1.0, so status shows no time left.
  if (totalBytes_) return static_cast<double>(bytesDone()) / totalBytes_;
  return files_ ? static_cast<double>(filesDone_) / files_ : 1.0;
}

std::wstring BatchProgress::status() const {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const std::uint64_t done = bytesDone();
  std::wstring text = std::to_wstring(filesDone_) + L" of " + std::to_wstring(files_) + L" files, " +
                      byteSize(done) + L" of " + byteSize(totalBytes_);
  if (done > 0 && elapsed > 0) text += L", " + byteSize(static_cast<std::uint64_t>(done / elapsed)) + L"/s";
  const double share = fraction();
  // Estimates the time left by assuming the rest goes at the pace so far. For example, 10 s
  // elapsed at share 0.25 gives 10 × 0.75 / 0.25 = 30 s. A share of 0 is skipped to avoid dividing
  // by zero.
  if (share > 0 && share < 1) text += L", " + clockTime(elapsed * (1 - share) / share) + L" left";
  return text;
}

void BatchProgress::draw() {
  switch (style_) {
    case ProgressStyle::Bar: {
      std::wstring line = status();
      const std::size_t length = line.size();
      // Blanks over what is left of a longer line drawn before.
      if (length < drawnLength_) line.append(drawnLength_ - length, L' ');
      // Only the text's own length is kept, because the padding serves only to blank out the old
      // characters.
      drawnLength_ = length;
      stream_.write(L"\r" + line);
      break;
    }
    case ProgressStyle::Lines: {
      // tenthShown_ starts at -1, so the first draw at tenth 0 prints a line. After that a line
      // appears only when the tenth grows: a share of 0.37 gives tenth 3, and staying at 3 prints
      // nothing.
      const long tenth = static_cast<long>(fraction() * 10);
      if (tenth > tenthShown_) {
        tenthShown_ = tenth;
        stream_.write(status() + L"\n");
      }
      break;
    }
    case ProgressStyle::None:
      break;
  }
}

}  // namespace korvane::cli
