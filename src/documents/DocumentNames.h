// The names a document is stored under: its path relative to the folder it
// was stored from, its components joined with \. A name that could reach
// outside that folder when a client restores it there, or that no Windows
// file system could hold, is refused before anything is touched.
#pragma once
#include <string>
#include <string_view>

namespace korvane {

// `name` as it is stored (a / taken as \), or a Failure of kind BadArgument
// saying what is wrong with it: empty, absolute or with a drive, a stream
// or a device's name, an empty, . or .. component, characters no file name
// may hold, or half of a character.
std::wstring documentName(std::wstring_view name);

}  // namespace korvane
