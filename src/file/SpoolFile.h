// A temporary file in the system's temporary folder that holds bytes for a
// while: written from the start, read back from the start after rewind, and
// deleted by the system when it is closed, whatever way the owner goes.
// Nobody else may open it meanwhile. Memory holds none of its bytes.
#pragma once
#include "support/Handle.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

class SpoolFile {
 public:
  // Creates the file. Throws IoFailure.
  SpoolFile();
  // Empties the file before it closes: a file deleted on close that still
  // holds its bytes takes several times as long to close under Wine.
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // The bytes written so far.
  std::int64_t size() const { return size_; }

  // Appends all of the bytes, or throws IoFailure.
  void write(std::span<const std::byte> bytes);
  // Goes back to the first byte, for reading.
  void rewind();
  // The next bytes, as many as fit in `buffer`; empty at the end.
  std::span<const std::byte> read(std::span<std::byte> buffer);

 private:
  UniqueHandle file_;
  std::int64_t size_ = 0;
};

}  // namespace korvane
