// The server's reasons, as korvane passes them on: followed by the file or
// the object they are about and, where there is one, the next step. The
// server's own texts stay as they are (scripts read them from LastError);
// korvane adds what it knows of the command.
#pragma once
#include <string>

#include "Korvane_TLB.h"

namespace korvane::cli {

// What a command is about, as the user named it.
struct CommandSubject {
  std::wstring connection, table, field, keyField;
  std::wstring file;  // a path, or what stands for standard input or output
};

// reason, the description of a failed call or the LastError of a transfer
// that answered false, with the file or object it is about and what to do,
// chosen by the kind of the failure (LastErrorKind).
std::wstring withAdvice(const std::wstring& reason, KorvaneErrorKind kind, const CommandSubject& subject);

}  // namespace korvane::cli
