// The files a command names, as the transfer object gets them and as
// korvane's messages name them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "StandardStreamFile.h"

namespace korvane::cli {

// The size of a file; nothing for a folder or a file that is not there.
std::optional<std::uint64_t> fileSize(const std::wstring& path);

// The last part of a path.
std::wstring baseName(const std::wstring& path);

// The file named on the command line, as the transfer object gets it and
// as korvane's messages name it: a file of the user's, or "-" for a
// standard stream, which the object reaches through a temporary file.
class TransferFile {
 public:
  TransferFile(const std::wstring& argument, const wchar_t* streamName) : argument_(argument) {
    if (cli::isStandardStream(argument)) {
      temporary_.emplace();
      shownName_ = streamName;
    } else {
      shownName_ = baseName(argument);
    }
  }

  bool isStandardStream() const { return temporary_.has_value(); }
  const std::wstring& path() const { return temporary_ ? temporary_->path() : argument_; }
  // The name in progress and summaries: the file's own name, or the stream's.
  const std::wstring& shownName() const { return shownName_; }
  // The name in failures: the path as given, or the stream's.
  const std::wstring& fullName() const { return temporary_ ? shownName_ : argument_; }

 private:
  std::wstring argument_;
  std::optional<TemporaryFile> temporary_;
  std::wstring shownName_;
};

}  // namespace korvane::cli
