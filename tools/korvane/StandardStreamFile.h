// Standard input and standard output as files that the transfer object can
// open by name. The object reads and writes named files only, and the size
// of a pipe is known only at its end, so korvane copies standard input into a
// temporary file of its own before a put, and copies a get's temporary file
// to standard output after it, byte for byte.
#pragma once
#include <cstdint>
#include <string>

#include "ConsoleInterrupt.h"

namespace korvane::cli {

// An empty file with a name of its own in the folder for temporary files
// (%TEMP%), deleted when the owner goes. It cannot be opened with
// FILE_FLAG_DELETE_ON_CLOSE: the transfer object opens it by name without
// FILE_SHARE_DELETE, which a handle with delete access would refuse.
class TemporaryFile {
 public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Copies standard input, to its end, into the file at path, and returns the
// number of bytes copied. Throws a CommandError when standard input cannot be
// read or the file written, and one with exit code Cancelled when Ctrl+C is
// pressed before the end.
std::uint64_t copyStandardInput(const std::wstring& path, const ConsoleInterrupt& interrupt);

// Copies the file at path to standard output and returns the number of bytes
// copied. Throws a CommandError when the file cannot be read or standard
// output written (a pipe whose reader has gone, say).
std::uint64_t copyToStandardOutput(const std::wstring& path);

// What the messages call standard input and standard output.
inline constexpr const wchar_t* standardInputName = L"standard input";
inline constexpr const wchar_t* standardOutputName = L"standard output";

}  // namespace korvane::cli
