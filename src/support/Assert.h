// Broken invariants of the library's own code. Such a state is no client's
// mistake and is never reported as one: the process stops at once, since
// going on would act on state the code was not written for.
#pragma once

namespace korvane {

[[noreturn]] void failFast(const char* condition, const char* file, int line) noexcept;

}  // namespace korvane

#define KORVANE_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::korvane::failFast(#condition, __FILE__, __LINE__))
