#include "ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace korvane::cli {
namespace {

constexpr int widestBar = 40;
constexpr int narrowestBar = 10;

std::wstring formatted(const wchar_t* format, double value) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof *text, format, value);
  return text;
}

// The label cut to its end when it is longer than room.
std::wstring fitted(const std::wstring& label, int room) {
  if (room >= static_cast<int>(label.size())) return label;
  if (room <= 3) return {};
  return L"..." + label.substr(label.size() - (room - 3));
}

}  // namespace

std::wstring clockTime(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  wchar_t text[32];
  if (whole >= 3600) {
    std::swprintf(text, sizeof text / sizeof *text, L"%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::swprintf(text, sizeof text / sizeof *text, L"%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

ProgressStyle progressStyleFor(const TextStream& stream, bool quiet) {
  if (quiet) return ProgressStyle::None;
  return stream.isConsole() ? ProgressStyle::Bar : ProgressStyle::Lines;
}

std::wstring byteSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_wstring(bytes) + L" bytes";
  const wchar_t* const units[] = {L"KiB", L"MiB", L"GiB", L"TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return formatted(L"%.1f ", value) + units[unit];
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, const TextStream& stream, std::wstring label,
                                 std::optional<std::uint64_t> totalBytes)
    : style_(style), stream_(stream), label_(std::move(label)), totalBytes_(totalBytes) {}

ProgressDisplay ProgressDisplay::endsOnly(ProgressStyle style, const TextStream& stream, std::wstring label) {
  ProgressDisplay display(style, stream, std::move(label), std::nullopt);
  display.endsOnly_ = true;
  return display;
}

void ProgressDisplay::show(long percentage) {
  percentage = std::clamp(percentage, 0L, 100L);
  if (endsOnly_ && percentage != 0 && percentage != 100) return;
  switch (style_) {
    case ProgressStyle::Bar:
      drawBar(percentage);
      break;
    case ProgressStyle::Lines:
      // The first percentage, then one line for each tenth reached.
      if (!shown_ || percentage / 10 > *shown_ / 10) writeLine(percentage);
      break;
    case ProgressStyle::None:
      break;
  }
  shown_ = percentage;
}

void ProgressDisplay::end() {
  if (style_ == ProgressStyle::Bar && shown_) stream_.write(L"\n");
}

void ProgressDisplay::erase() {
  if (style_ == ProgressStyle::Bar && shown_) stream_.write(L"\r" + std::wstring(drawnLength_, L' ') + L"\r");
}

// "42%", then what is known of bytes, rate and time left. The bar shows the
// whole itself; a line says it.
std::wstring ProgressDisplay::status(long percentage, const wchar_t* separator) const {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  std::wstring text = std::to_wstring(percentage) + L"%";
  if (totalBytes_) {
    const auto moved = static_cast<std::uint64_t>(static_cast<double>(*totalBytes_) * percentage / 100);
    text += separator + byteSize(moved);
    if (style_ == ProgressStyle::Lines) text += L" of " + byteSize(*totalBytes_);
    if (percentage > 0 && elapsed > 0)
      text += separator + byteSize(static_cast<std::uint64_t>(moved / elapsed)) + L"/s";
  }
  if (percentage > 0 && percentage < 100)
    text += separator + clockTime(elapsed * (100 - percentage) / percentage) + L" left";
  return text;
}

void ProgressDisplay::drawBar(long percentage) {
  if (barWidth_ == 0) layOutBar();
  const int filled = static_cast<int>(percentage * barWidth_ / 100);
  std::wstring line = label_ + L"  [" + std::wstring(filled, L'#') + std::wstring(barWidth_ - filled, L'.') + L"]  " +
                      status(percentage, L"  ");
  const std::size_t length = line.size();
  // Blanks over what is left of a longer line drawn before.
  if (length < drawnLength_) line.append(drawnLength_ - length, L' ');
  drawnLength_ = length;
  stream_.write(L"\r" + line);
}

// Sizes the bar once, so that it keeps its place while the figures after it
// change, and the whole line fits in the console: a line that fills the
// console's width wraps, and "\r" then redraws only its last part.
void ProgressDisplay::layOutBar() {
  // The widest status: "100%  1023.9 KiB  1023.9 KiB/s  99:59 left".
  const int status = totalBytes_ ? 42 : 16;
  const int frame = 6;  // "  [" and "]  "
  const int columns = stream_.consoleWidth() - 1;
  label_ = fitted(label_, columns - frame - status - narrowestBar);
  barWidth_ = std::clamp(columns - frame - status - static_cast<int>(label_.size()), narrowestBar, widestBar);
}

void ProgressDisplay::writeLine(long percentage) { stream_.write(label_ + L": " + status(percentage, L", ") + L"\n"); }

}  // namespace korvane::cli
