/*
 * Creates a temporary file that is deleted on close, fills it with writeAll, then reads it back
 * from the start after rewind.
 */
#include "file/SpoolFile.h"

#include <windows.h>

#include "file/FileCalls.h"
#include "file/IoFailure.h"

namespace korvane {

SpoolFile::SpoolFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  // GetTempPathW returns a length above the buffer's size when the folder name does not fit, and
  // GetTempFileNameW with 0 creates the file it names.
  if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"kvs", 0, name)) throw lastIoFailure();
  // GetTempFileName has made the file; it is opened again to be deleted on close.
  file_.reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file_) {
    const IoFailure failure = lastIoFailure();
    // No handle was obtained, so the file that GetTempFileName created is removed by its name.
    DeleteFileW(name);
    throw failure;
  }
}

SpoolFile::~SpoolFile() {
  // The file is truncated only when something was written, because an empty file has nothing to
  // drop.
  if (size_ > 0 && SetFilePointerEx(file_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) SetEndOfFile(file_.get());
}

void SpoolFile::write(std::span<const std::byte> bytes) {
  files::writeAll(file_.get(), bytes);
  // The size grows only after writeAll succeeds, so a failed write leaves it unchanged.
  size_ += static_cast<std::int64_t>(bytes.size());
}

void SpoolFile::rewind() {
  files::rewind(file_.get());
}

std::span<const std::byte> SpoolFile::read(std::span<std::byte> buffer) {
  return buffer.first(files::readSome(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size())));
}

}  // namespace korvane
