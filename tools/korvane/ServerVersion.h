// What korvane --version says of the server behind it: the Korvane.dll that
// this program's bitness creates its classes from, with its version and the
// database engine it carries, both read from its version resource (the
// client links nothing of the server).
#pragma once
#include <string>

namespace korvane::cli {

// One line: "Korvane.dll <version> (<path>) with <engine>", or why there is
// nothing to tell (not registered for this bitness, no version resource).
std::wstring serverVersionText();

}  // namespace korvane::cli
