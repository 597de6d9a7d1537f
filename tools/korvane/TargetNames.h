// The names of files that a get makes in a folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// Why `name` cannot be a file of its own in a folder, or nothing when it can.
std::optional<std::wstring> whyNoFileName(const std::wstring& name);

// The parts of a stored name, split at \ and /; an empty part where two
// separators meet or one starts or ends the name.
std::vector<std::wstring> storedNameParts(const std::wstring& name);

// Why a stored name cannot be a file below the folder it is restored into
// (it is absolute, names a drive, goes up with .., has an empty part, a
// device or a character Windows refuses), or nothing when it can.
std::optional<std::wstring> whyNotBelowFolder(const std::wstring& name);

// Whether a name matches a pattern: * any characters (\ included), ? one,
// letter case aside; / and \ are one separator.
bool matchesNamePattern(std::wstring_view name, std::wstring_view pattern);

}  // namespace korvane::cli
