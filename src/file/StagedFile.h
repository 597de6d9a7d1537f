// A file written under a temporary name beside its target, which takes the
// target's place only when kept: until then, and whenever the writer fails,
// the target keeps its old content (a missing target stays missing).
//
// The temporary name is random (~korvane-<32 hex digits>.tmp) and the file is
// created only where nothing exists under that name, so a file or link
// planted beforehand makes the creation fail instead of being written
// through. Both are opened by their long form (\\?\...), so that neither is
// held to MAX_PATH characters.
//
// The temporary file stays open from its creation until it is kept, through
// one handle that lets others read it but neither write, rename nor delete
// it. Keeping renames that handle's file over the target, so the file that
// takes the target's place is the file that was written, whatever another
// process does meanwhile. Until then the file is marked for deletion: the
// system removes it when the handle closes, also when the process ends
// abruptly.
//
// Targets that cannot be replaced are written directly: the empty name
// (standard output) and devices (NUL, CON, COM1, \\.\pipe\..., ...).
#pragma once
#include "file/BinaryFile.h"
#include "support/Handle.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

class StagedFile {
 public:
  // Where the temporary name comes from: randomName, or a fixed name in tests.
  using NameSource = std::wstring (*)();
  static std::wstring randomName();

  // Checks the target name as the file layer checks every name (zero
  // characters, halves of characters, length), that the system takes it,
  // and what is there (a folder or a read-only file cannot be replaced:
  // "File access denied"; a file another program holds open without
  // sharing: "I/O error 32"), then creates the temporary file beside it, or
  // opens a target that is written directly. Throws IoFailure.
  explicit StagedFile(std::wstring_view target, NameSource temporaryName = &randomName);
  // A temporary file that was not kept is closed, which removes it.
  ~StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes all of the bytes, or throws IoFailure.
  void write(std::span<const std::byte> bytes);
  // Ends the writing. A target written directly is closed; a temporary file
  // stays open, for keep() to rename.
  void close();
  // Renames the temporary file over the target and closes it. When the
  // rename fails, the file is marked for deletion again and the target stays
  // as it was. A target written directly has nothing more to do.
  void keep();
  // Gives the file the last-write time `time` (UTC), which it keeps when
  // kept. Called after close().
  void setLastWriteTime(const FILETIME& time);

  // The temporary file's full name, empty for a target written directly.
  const std::wstring& temporaryName() const { return temporary_; }

 private:
  void stageBeside(const std::wstring& fullTarget, NameSource temporaryName);

  BinaryFile direct_;      // the target itself, when it is written directly
  UniqueHandle staged_;    // the temporary file, when the target is replaced, until kept
  std::wstring temporary_; // its long-form name, until it is kept
  std::wstring target_;    // the target's long-form name
};

}  // namespace korvane
