#include "transfer/TransferProgress.h"

#include <cstdint>
#include <cstring>

namespace korvane {
namespace {

// Rounds to the nearest whole number, an exact half to the even neighbour,
// working on the bits of the double. Rounding through the floating-point unit
// would follow whatever rounding mode the client's process has set, and
// asking the C runtime for the mode costs more than the whole percentage
// (each query executes CPUID). |value| must be below 2^31.
long roundHalfEven(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  if (exponent < 1022) return 0;  // |value| < 0.5, zeros and subnormals included
  // |value| = significand x 2^-fractionBits, with the implicit leading one.
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int fractionBits = 1075 - exponent;  // 53 for 0.5 <= |value| < 1, 22 at 2^31
  const std::uint64_t half = std::uint64_t{1} << (fractionBits - 1);
  const std::uint64_t rest = significand & ((half << 1) - 1);
  std::uint64_t whole = significand >> fractionBits;
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  return negative ? -static_cast<long>(whole) : static_cast<long>(whole);
}

}  // namespace

TransferProgress::TransferProgress(ProgressEvents* events, std::int64_t total, long bufferSize)
    : events_(events), total_(total), bufferSize_(bufferSize) {}

void TransferProgress::begin() {
  chunkIndex_ = 1;
  lastPercent_ = 0;
  cancel_ = VARIANT_FALSE;
  send(0);
}

bool TransferProgress::afterChunk() {
  const long percent = total_ == UnknownTotal ? 0 : percentAfter(chunkIndex_, bufferSize_, total_);
  if (percent != lastPercent_) {
    send(percent);
    lastPercent_ = percent;
  }
  ++chunkIndex_;
  return cancel_ != VARIANT_FALSE;
}

void TransferProgress::finish() { send(100); }

long TransferProgress::percentAfter(std::int64_t chunkIndex, long bufferSize, std::int64_t total) {
  // In double throughout, each step rounded to double even where the x87
  // unit of a 32-bit process holds wider intermediates (the volatile store).
  // A file that grew after its size was taken can bring chunks with a total
  // of 0: the quotient is then infinite and clamps to 100.
  const volatile double share = static_cast<double>(chunkIndex) * static_cast<double>(bufferSize) /
                                static_cast<double>(total);
  const double percent = share * 100.0;
  if (!(percent < 100.0)) return 100;  // anything from 100 up rounds to 100 or more
  return roundHalfEven(percent);
}

void TransferProgress::send(long percentage) {
  if (events_) events_->percentComplete(percentage, &cancel_);
}

}  // namespace korvane
