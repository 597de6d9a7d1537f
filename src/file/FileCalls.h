// The system calls on an open file that the file layer's types share. Each
// throws the IoFailure of a call that fails.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "file/IoFailure.h"

namespace korvane::files {

// One ReadFile: the bytes read, 0 at the end of the file.
DWORD readSome(HANDLE file, void* destination, DWORD count);
// One ReadFile at `position`: the bytes read, 0 at or past the end.
DWORD readSomeAt(HANDLE file, std::int64_t position, void* destination, DWORD count);
// One WriteFile: the bytes the system took, which may be fewer than given.
DWORD writeSome(HANDLE file, const void* source, DWORD count);

// All of the bytes, through `writeSome(piece)`, which answers how many bytes
// of the piece the system took. A piece is at most 2 GiB less one byte,
// what a long counts; a write that takes nothing is a full disk.
template <class WriteSome>
void writeAll(std::span<const std::byte> bytes, WriteSome writeSome) {
  constexpr std::size_t mostAtOnce = 0x7FFFFFFF;
  while (!bytes.empty()) {
    const auto written = writeSome(bytes.first(std::min(bytes.size(), mostAtOnce)));
    if (written <= 0) throw IoFailure(io::DiskFull);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// All of the bytes into an open file.
void writeAll(HANDLE file, std::span<const std::byte> bytes);

// Back to position 0.
void rewind(HANDLE file);

}  // namespace korvane::files
