// What korvane --version says of the server behind it: the Korvane.dll that
// this program's bitness creates its classes from, with its version and the
// database engine it carries, both read from its version resource (the
// client links nothing of the server), and the interfaces its classes answer.
#pragma once
#include <string>

namespace korvane::cli {

// Lines, each ending with a newline: "Korvane.dll <version> (<path>) with
// <engine>", then "Interfaces: ..." naming those of the interfaces this
// korvane knows that the registered classes answer (QueryInterface on a new
// object of each); or one line saying why there is nothing to tell (not
// registered for this bitness, no version resource). Needs COM on the
// calling thread.
std::wstring serverVersionText();

}  // namespace korvane::cli
