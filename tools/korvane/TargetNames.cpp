/*
 * Decides whether the names a get writes can be files in a folder, and matches names against
 * wildcard patterns. whyNotBelowFolder rejects roots, drives and "..", then splits the name with
 * storedNameParts and runs whyNoFileName on each part. matchesNamePattern works on the strings
 * alone, without the file system.
 */
#include "TargetNames.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "support/PathNames.h"

namespace korvane::cli {

std::optional<std::wstring> whyNoFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return L"it names no file";
  // Only the length is compared, so any shortening by storedFileName refuses the name.
  if (storedFileName(name).size() != name.size()) return L"Windows drops the dots and spaces at the end of a name";
  if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < 32 || std::wcschr(L"\\/:*?\"<>|", c); })) {
    return L"it holds a character Windows refuses in a file name";
  }
  if (isReservedDeviceName(name)) return L"Windows takes it for a device";
  return std::nullopt;
}

std::vector<std::wstring> storedNameParts(const std::wstring& name) {
  // The list starts with one empty part, so "" gives {""} and "a\" gives {"a", ""}.
  std::vector<std::wstring> parts(1);
  for (const wchar_t c : name) {
    if (c == L'\\' || c == L'/') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::optional<std::wstring> whyNotBelowFolder(const std::wstring& name) {
  if (name.empty()) return L"it is empty";
  if (name.front() == L'\\' || name.front() == L'/') return L"it starts at the root of a drive";
  if (name.size() >= 2 && name[1] == L':') return L"it names a drive";
  for (const std::wstring& part : storedNameParts(name)) {
    // ".." is tested before whyNoFileName, which would also refuse it, so that the message says
    // the name leaves the folder.
    if (part == L"..") return L"it goes up out of the folder (..)";
    if (part.empty()) return L"it has an empty part between separators";
    if (const auto why = whyNoFileName(part)) return L"its part \"" + part + L"\" cannot be a name: " + *why;
  }
  return std::nullopt;
}

bool matchesNamePattern(std::wstring_view name, std::wstring_view pattern) {
  const auto same = [](wchar_t a, wchar_t b) {
    if ((a == L'/' || a == L'\\') && (b == L'/' || b == L'\\')) return true;
    return std::towupper(a) == std::towupper(b);
  };
  // Greedy with one step back to the last *: linear for one *, and at most
  // name length times pattern length in all.
  std::size_t n = 0, p = 0, starAt = std::wstring_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] != L'*' && same(name[n], pattern[p])))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::wstring_view::npos) {
      // This is the backtracking step: the last * takes one more character. For "abcb" against
      // "*b", the match at n=1 fails at 'c', so matching retries from n=2 and then n=3, where the
      // final b ends both.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace korvane::cli
