#include "transfer/GatheredPieces.h"

#include "support/Assert.h"
#include "support/Pieces.h"

namespace korvane {

GatheredPieces::GatheredPieces(PieceWriter& writer)
    : writer_(writer),
      eachChunk_(writer.takesEachChunk()),
      piece_(std::make_unique_for_overwrite<std::byte[]>(PieceSize)) {}

std::span<std::byte> GatheredPieces::room(std::size_t size) {
  KORVANE_ASSERT(size <= PieceSize);
  if (gathered_ + size > PieceSize) handOver();
  return {piece_.get() + gathered_, size};
}

void GatheredPieces::append(std::size_t count) {
  gathered_ += count;
  if (eachChunk_ || gathered_ == PieceSize) handOver();
}

void GatheredPieces::finish() {
  handOver();
  writer_.finish({piece_.get(), PieceSize});
}

void GatheredPieces::handOver() {
  if (gathered_ == 0) return;
  writer_.put({piece_.get(), gathered_});
  gathered_ = 0;
}

}  // namespace korvane
