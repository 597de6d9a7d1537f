// Chunks gathered into pieces of up to PieceSize bytes before a writer sees
// them, so that small chunks do not cost a database or file call each: the
// write's chunks on their way to a backend's PieceWriter, the read's on
// their way to the staged file. A writer that takes each chunk as it came
// (PieceWriter::takesEachChunk) is handed every chunk at once instead. The
// writer gets exactly the bytes appended, in order.
//
// The piece is as large as the transfer's known length needs, not more: a
// small file does not pay for a whole PieceSize of memory at every call.
#pragma once
#include "database/WriteSession.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korvane {

class GatheredPieces {
 public:
  // `expectedBytes`: the transfer's length as known before its first chunk,
  // or a negative number when it is not known; `chunkSize`: the size of the
  // rooms asked for, at most PieceSize.
  GatheredPieces(PieceWriter& writer, std::int64_t expectedBytes, std::size_t chunkSize);

  // Room for the next chunk, of `size` bytes (at most the chunk size); a piece
  // too full for it goes to the writer first. Valid until the next call.
  std::span<std::byte> room(std::size_t size);
  // Counts the first `count` bytes of the room last given as gathered.
  void append(std::size_t count);
  // Hands over what is still gathered, then lets the writer end the field
  // with the piece's memory as its scratch.
  void finish();

 private:
  void handOver();

  PieceWriter& writer_;
  const bool eachChunk_;
  const std::size_t size_;  // of the piece
  std::unique_ptr<std::byte[]> piece_;
  std::size_t gathered_ = 0;  // bytes of the piece not yet handed over
};

}  // namespace korvane
