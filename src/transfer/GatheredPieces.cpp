#include "transfer/GatheredPieces.h"

#include "support/Assert.h"
#include "support/Pieces.h"

#include <algorithm>

namespace korvane {
namespace {

// Room for all the chunks of `expectedBytes` and for the one that finds
// their end, up to PieceSize: one piece as before, and no more memory.
std::size_t pieceSize(std::int64_t expectedBytes, std::size_t chunkSize) {
  KORVANE_ASSERT(chunkSize > 0 && chunkSize <= PieceSize);
  if (expectedBytes < 0 || expectedBytes >= static_cast<std::int64_t>(PieceSize)) return PieceSize;
  const std::size_t chunks = static_cast<std::size_t>(expectedBytes) / chunkSize + 1;
  return std::min(chunks * chunkSize, PieceSize);
}

}  // namespace

GatheredPieces::GatheredPieces(PieceWriter& writer, std::int64_t expectedBytes, std::size_t chunkSize)
    : writer_(writer),
      eachChunk_(writer.takesEachChunk()),
      size_(pieceSize(expectedBytes, chunkSize)),
      piece_(std::make_unique_for_overwrite<std::byte[]>(size_)) {}

std::span<std::byte> GatheredPieces::room(std::size_t size) {
  KORVANE_ASSERT(size <= size_);
  if (gathered_ + size > size_) handOver();
  return {piece_.get() + gathered_, size};
}

void GatheredPieces::append(std::size_t count) {
  gathered_ += count;
  if (eachChunk_ || gathered_ == size_) handOver();
}

void GatheredPieces::finish() {
  handOver();
  writer_.finish({piece_.get(), size_});
}

void GatheredPieces::handOver() {
  if (gathered_ == 0) return;
  writer_.put({piece_.get(), gathered_});
  gathered_ = 0;
}

}  // namespace korvane
