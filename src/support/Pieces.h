// The sizes that bound a transfer's memory, shared by the library and its
// command-line client: a chunk (a client's BufferSize) is at most one piece,
// and the bytes on their way between a file and a database are gathered
// into pieces of this size, so that neither the file nor the database is
// called for every small chunk.
#pragma once
#include <cstddef>

namespace korvane {

inline constexpr std::size_t PieceSize = std::size_t{1} << 20;

// The largest BufferSize a transfer takes: one piece.
inline constexpr long MaxBufferSize = static_cast<long>(PieceSize);

}  // namespace korvane
