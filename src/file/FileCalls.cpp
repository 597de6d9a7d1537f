/*
 * Thin wrappers over ReadFile, WriteFile and SetFilePointerEx that turn each failed call into the
 * IoFailure of its system error.
 */
#include "file/FileCalls.h"

namespace korvane::files {

DWORD readSome(HANDLE file, void* destination, DWORD count) {
  DWORD read = 0;
  if (!ReadFile(file, destination, count, &read, nullptr)) throw lastIoFailure();
  return read;
}

DWORD readSomeAt(HANDLE file, std::int64_t position, void* destination, DWORD count) {
  OVERLAPPED at{};
  // The 64-bit position is split into two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD read = 0;
  if (ReadFile(file, destination, count, &read, &at)) return read;
  // A positioned read at or past the end fails with ERROR_HANDLE_EOF, which is reported as 0
  // bytes, just as readSome reports the end.
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  throw lastIoFailure();
}

DWORD writeSome(HANDLE file, const void* source, DWORD count) {
  DWORD written = 0;
  if (!WriteFile(file, source, count, &written, nullptr)) throw lastIoFailure();
  return written;
}

void writeAll(HANDLE file, std::span<const std::byte> bytes) {
  writeAll(bytes, [file](std::span<const std::byte> piece) {
    return writeSome(file, piece.data(), static_cast<DWORD>(piece.size()));
  });
}

void rewind(HANDLE file) {
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) throw lastIoFailure();
}

}  // namespace korvane::files
