/*
 * Writes a broken invariant to the debugger output and to standard error, then aborts the process.
 */
#include "support/Assert.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace korvane {

void failFast(const char* condition, const char* file, int line) noexcept {
  char text[512];
  // snprintf cuts a longer text to fit the 512-byte buffer.
  std::snprintf(text, sizeof text, "Korvane: broken invariant %s (%s:%d)\n", condition, file, line);
  OutputDebugStringA(text);
  std::fputs(text, stderr);
  std::abort();
}

}  // namespace korvane
