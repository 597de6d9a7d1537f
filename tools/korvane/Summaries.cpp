/*
 * Formats the closing lines of the commands: elapsed time, rate, counts and joined lists.
 */
#include "Summaries.h"

#include <cwchar>

#include "ProgressDisplay.h"

namespace korvane::cli {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}


std::wstring timing(std::uint64_t bytes, double seconds) {
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof *text, L" (%.2f s", seconds);
  std::wstring result = text;
  // The rate is left out at a millisecond or less, so the division never uses a zero or tiny time.
  // For example, 1048576 bytes in 0.5 s gives byteSize(2097152) per second.
  if (seconds > 0.001) result += L", " + byteSize(static_cast<std::uint64_t>(bytes / seconds)) + L"/s";
  return result + L")";
}

void summarise(const TransferOptions& options, const std::wstring& text, const TextStream& stream) {
  if (!options.quiet) stream.write(text + L"\n");
}

std::wstring counted(std::uint64_t count, const wchar_t* one, const wchar_t* many) {
  // Only a count of exactly 1 takes the singular, so 0 gives "0 rows".
  return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

std::wstring joined(const std::vector<std::wstring>& texts, const wchar_t* separator) {
  std::wstring result;
  for (const std::wstring& text : texts) result += (result.empty() ? L"" : separator) + text;
  return result;
}

}  // namespace korvane::cli
