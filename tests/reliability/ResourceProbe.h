// What a process holds, measured in ways that work under Wine 8 (whose
// GetProcessHandleCount and PrivateUsage answer 0): handles by probing the
// handle table, private bytes by summing the committed private regions of
// the address space, and the Unix side, where the ODBC drivers allocate, as
// VmData of the Wine process in /proc.
#pragma once
#include <cstdint>
#include <string>

namespace korvane::test {

struct ResourceLevel {
  std::int64_t handles = 0;
  std::int64_t privateBytes = 0;
  std::int64_t unixDataKiB = 0;  // VmData; 0 when /proc cannot be read
  std::int64_t unixHeapKiB = 0;  // of it, the C library's heap ([heap] in /proc/<pid>/maps)
};

ResourceLevel measureResources();

// "handles 123, private bytes 4567890, VmData 123456 kB (heap 789 kB)"
std::string describe(const ResourceLevel& level);

}  // namespace korvane::test
