// A write's chunks gathered into pieces of up to PieceSize bytes before a
// backend's field writer sees them, so that small chunks do not cost a
// database call each. The writer is any type with put(piece), which takes a
// full piece, and finish(scratch), which ends the field and may use the whole
// piece as scratch space; the field gets exactly the bytes appended.
#pragma once
#include "support/Failure.h"

#include <cstddef>
#include <memory>
#include <span>

namespace korvane {

class GatheredPieces {
 public:
  // The most bytes handed to a writer at once.
  static constexpr std::size_t PieceSize = 1 << 20;

  // Room for the next chunk, of `size` bytes; a piece too full for it goes
  // to `writer` first.
  template <class Writer>
  std::span<std::byte> room(std::size_t size, Writer& writer) {
    if (size > PieceSize) throw Failure(L"A chunk is larger than the session's piece");
    if (gathered_ + size > PieceSize) handOver(writer);
    return {piece().data() + gathered_, size};
  }

  // Counts the first `count` bytes of the room last given as gathered.
  template <class Writer>
  void append(std::size_t count, Writer& writer) {
    gathered_ += count;
    if (gathered_ == PieceSize) handOver(writer);
  }

  // Hands over what is still gathered, then lets the writer end the field.
  template <class Writer>
  void finish(Writer& writer) {
    handOver(writer);
    writer.finish(piece());
  }

  // Forgets what is gathered and gives the piece's memory back.
  void clear() {
    piece_.reset();
    gathered_ = 0;
  }

 private:
  template <class Writer>
  void handOver(Writer& writer) {
    if (gathered_ == 0) return;
    writer.put(std::span<const std::byte>(piece_.get(), gathered_));
    gathered_ = 0;
  }

  // Made at the first room asked for: a session that only reads needs none.
  std::span<std::byte> piece() {
    if (!piece_) piece_ = std::make_unique_for_overwrite<std::byte[]>(PieceSize);
    return {piece_.get(), PieceSize};
  }

  std::unique_ptr<std::byte[]> piece_;
  std::size_t gathered_ = 0;  // bytes of the piece not yet handed over
};

}  // namespace korvane
