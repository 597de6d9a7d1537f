/*
 * Implements BinaryFile as a small state machine over one Windows handle: Bind records a name,
 * open turns it into a handle, and every transfer or query goes through openHandle, so any call
 * made outside the open state throws NotOpen. A file opened by name is owned by owned_ and closed
 * with it, while the empty name borrows a standard handle that is never closed. The block
 * transfers pass straight to the FileCalls wrappers, which throw the system's failure.
 */
#include "file/BinaryFile.h"

#include "file/FileCalls.h"
#include "file/FileNames.h"

namespace korvane {

void BinaryFile::Bind(std::wstring_view name) {
  // The copy is taken before anything is reset, so a view into name_ itself still reads its old
  // text.
  std::wstring bound(name);
  owned_.reset();
  name_ = std::move(bound);
  state_ = State::Closed;
}

void BinaryFile::OpenExisting() { open(OPEN_EXISTING, STD_INPUT_HANDLE); }

void BinaryFile::CreateOrTruncate() { open(CREATE_ALWAYS, STD_OUTPUT_HANDLE); }

void BinaryFile::open(DWORD disposition, DWORD standardHandle) {
  if (state_ == State::Unbound) throw IoFailure(io::NotBound);
  // The previous file is let go first, so an open that throws leaves the object closed rather than
  // holding a stale handle.
  owned_.reset();
  state_ = State::Closed;

  HANDLE handle;
  if (name_.empty()) {
    handle = GetStdHandle(standardHandle);
  } else {
    handle = CreateFileW(systemFileName(name_).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Only INVALID_HANDLE_VALUE is a failed open: a process without a standard
  // handle gets a null one, and its first transfer fails instead.
  if (handle == INVALID_HANDLE_VALUE) throw lastIoFailure();

  // Only a handle opened by name is owned; a standard handle is borrowed and stays open after
  // Close.
  if (!name_.empty()) owned_.reset(handle);
  handle_ = handle;
  state_ = State::Open;
}

void BinaryFile::requireOpen() const {
  if (state_ != State::Open) throw IoFailure(io::NotOpen);
}

HANDLE BinaryFile::openHandle() const {
  requireOpen();
  return handle_;
}

// The system would take a negative count as more than 2 GiB.
HANDLE BinaryFile::transferHandle(long count) const {
  // openHandle runs first, so a closed file reports NotOpen even when the count is also negative.
  const HANDLE handle = openHandle();
  if (count < 0) throw IoFailure(ERROR_INVALID_PARAMETER);
  return handle;
}

long BinaryFile::ReadBlock(void* destination, long count) {
  // The count was checked to be non-negative, so it keeps its value as a DWORD, and the bytes read
  // never exceed it, so they fit back into a long.
  return static_cast<long>(files::readSome(transferHandle(count), destination, static_cast<DWORD>(count)));
}

long BinaryFile::ReadAt(std::int64_t position, void* destination, long count) {
  return static_cast<long>(files::readSomeAt(transferHandle(count), position, destination, static_cast<DWORD>(count)));
}

long BinaryFile::WriteBlock(const void* source, long count) {
  return static_cast<long>(files::writeSome(transferHandle(count), source, static_cast<DWORD>(count)));
}

std::int64_t BinaryFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(openHandle(), &size)) throw lastIoFailure();
  return size.QuadPart;
}

std::optional<FILETIME> BinaryFile::LastWriteTime() const {
  // A pipe or console handle has no file time to read, so anything that is not a disk file gives
  // none.
  if (GetFileType(openHandle()) != FILE_TYPE_DISK) return std::nullopt;
  FILETIME written{};
  if (!GetFileTime(openHandle(), nullptr, nullptr, &written)) throw lastIoFailure();
  return written;
}

std::int64_t BinaryFile::Position() const {
  LARGE_INTEGER position;
  // Moving zero bytes from the current position changes nothing and reports where the file pointer
  // is.
  if (!SetFilePointerEx(openHandle(), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    throw lastIoFailure();
  }
  return position.QuadPart;
}

bool BinaryFile::AtEnd() const {
  const std::int64_t position = Position();
  return position >= Size();
}

void BinaryFile::Close() {
  requireOpen();
  // The state is cleared before CloseHandle, so a refused close still leaves the file closed, and
  // release keeps owned_ from closing the handle a second time.
  state_ = State::Closed;
  handle_ = nullptr;
  const HANDLE owned = owned_.release();
  if (owned && !CloseHandle(owned)) throw IoFailure(io::CloseRefused);
}

}  // namespace korvane
