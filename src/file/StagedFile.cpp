#include "file/StagedFile.h"

#include <windows.h>
#include <objbase.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "file/FileCalls.h"
#include "file/FileNames.h"
#include "file/IoFailure.h"
#include "support/PathNames.h"

namespace korvane {

namespace {

// The target as the system sees it, before anything is read for it: a name
// the system does not take, a folder, a read-only file, or a file another
// program holds open against being replaced fails now, as it would fail at
// the end. A target that does not exist yet is fine, and has nothing to
// probe: one call tells.
void checkReplaceable(const std::wstring& longTarget) {
  const DWORD attributes = GetFileAttributesW(longTarget.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) return;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    throw IoFailure(io::AccessDenied);
  }
  const UniqueHandle probe(CreateFileW(longTarget.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe && GetLastError() != ERROR_FILE_NOT_FOUND) throw lastIoFailure();
}

// Whether the system deletes the open file when its last handle closes. The
// handle needs DELETE access.
bool setDeletedOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{deleted};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the open file to a long-form name (\\?\...), replacing the file
// there. The handle needs DELETE access. The name goes in the system's own
// form (\??\...), which is taken as it is whether or not the system converts
// the name given here: Wine converts it as a path, the file system takes
// only its own form.
bool renameOver(HANDLE file, const std::wstring& longName) {
  const std::wstring native = L"\\??\\" + longName.substr(4);
  const std::size_t nameBytes = native.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = new (buffer.data()) FILE_RENAME_INFO{};
  rename->ReplaceIfExists = TRUE;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, native.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

}  // namespace

std::wstring StagedFile::randomName() {
  GUID random;
  if (FAILED(CoCreateGuid(&random))) throw IoFailure(ERROR_GEN_FAILURE);
  wchar_t name[48];
  std::swprintf(name, sizeof name / sizeof *name, L"~korvane-%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x.tmp",
                static_cast<unsigned long>(random.Data1), random.Data2, random.Data3, random.Data4[0],
                random.Data4[1], random.Data4[2], random.Data4[3], random.Data4[4], random.Data4[5],
                random.Data4[6], random.Data4[7]);
  return name;
}

StagedFile::StagedFile(std::wstring_view target, NameSource temporaryName) {
  if (target.empty()) {
    direct_.Bind(target);
    direct_.CreateOrTruncate();
    return;
  }
  checkFileName(target);
  const std::wstring full = fullPathOf(std::wstring(target));
  if (full.empty()) throw lastIoFailure();
  if (isDeviceNamespacePath(full)) {
    direct_.Bind(target);
    direct_.CreateOrTruncate();
    return;
  }
  stageBeside(full, temporaryName);
}

void StagedFile::stageBeside(const std::wstring& fullTarget, NameSource temporaryName) {
  target_ = longPathOf(fullTarget);
  checkReplaceable(target_);
  const std::wstring folder = target_.substr(0, target_.find_last_of(L'\\') + 1);
  const std::wstring temporary = longPathOf(folder + temporaryName());
  // CREATE_NEW: whatever exists under the name, a file or a link, stays as
  // it is, and the read fails. Sharing for reading only: no other handle may
  // write, rename or delete the file while it is open.
  UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw lastIoFailure();
  if (!setDeletedOnClose(file.get(), true)) {
    // Nothing is written to a file the system will not delete: it goes by name.
    const IoFailure failure = lastIoFailure();
    file.reset();
    DeleteFileW(temporary.c_str());
    throw failure;
  }
  staged_ = std::move(file);
  temporary_ = temporary;
}

void StagedFile::write(std::span<const std::byte> bytes) {
  if (!temporary_.empty()) {
    // At most 64 KiB per system write, as a copy loop writes: measured under
    // Wine on Linux, the kernel took 1.5 to 5 times as long per byte to copy
    // writes of 128 KiB and more into a new file's cache (a 1 GiB read: 2.3
    // to 2.6 s in writes of 64 KiB, 3.3 to 13 s in writes of 1 MiB).
    constexpr std::size_t mostAtOnce = std::size_t{64} << 10;
    for (; bytes.size() > mostAtOnce; bytes = bytes.subspan(mostAtOnce)) {
      files::writeAll(staged_.get(), bytes.first(mostAtOnce));
    }
    return files::writeAll(staged_.get(), bytes);
  }
  files::writeAll(bytes, [this](std::span<const std::byte> piece) {
    return direct_.WriteBlock(piece.data(), static_cast<long>(piece.size()));
  });
}

void StagedFile::close() {
  if (temporary_.empty()) direct_.Close();
}

void StagedFile::setLastWriteTime(const FILETIME& time) {
  if (temporary_.empty()) return;
  if (!SetFileTime(staged_.get(), nullptr, nullptr, &time)) throw lastIoFailure();
}

void StagedFile::keep() {
  if (temporary_.empty()) return;
  // The mark would go along with the file and delete the target on close.
  if (!setDeletedOnClose(staged_.get(), false)) throw lastIoFailure();
  if (!renameOver(staged_.get(), target_)) {
    const IoFailure failure = lastIoFailure();
    // Marked again, so that closing the handle removes the file (the same
    // call on the same handle has just succeeded).
    setDeletedOnClose(staged_.get(), true);
    throw failure;
  }
  staged_.reset();
  temporary_.clear();
}

}  // namespace korvane
