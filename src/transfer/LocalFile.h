// A transfer's local file in its failures: a transfer touches one file of
// the client's (a write's source, a read's target and the temporary file
// beside it), so an I/O failure anywhere in it is that file's, and is told
// with the file's name. A name with half of a character, which the file
// layer refuses as only "Invalid filename", is refused first with the
// reason.
#pragma once
#include "file/IoFailure.h"
#include "support/UnicodeText.h"

#include <string_view>

namespace korvane {

template <class Transfer>
auto namingLocalFile(std::wstring_view fileName, Transfer transfer) {
  requireWholeCharacters(L"FileName " + shown(fileName), fileName);
  try {
    return transfer();
  } catch (const IoFailure& failure) {
    throw failure.about(fileName);
  }
}

}  // namespace korvane
