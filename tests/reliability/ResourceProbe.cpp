#include "ResourceProbe.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "support/Handle.h"

namespace korvane::test {

namespace {

std::int64_t openHandles() {
  std::int64_t count = 0;
  // Wine hands out handle values from 4 up in steps of 4.
  for (std::uintptr_t value = 4; value < 0x20000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

std::int64_t committedPrivateBytes() {
  std::int64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* address = nullptr;
       VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < address) break;  // wrapped
  }
  return total;
}

std::string fileText(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  std::string text(1 << 20, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return {};
  text.resize(read);
  return text;
}

// The last part of a path, in lower case, whichever slash separates it.
std::string baseName(std::string path) {
  path = path.substr(0, path.find('\0'));
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// The /proc folder of this Wine process. Under Wine, /proc/self is not the
// reader, and the Unix pid is not the Windows one: the process is the one
// whose command line names this program (Wine puts the program's path
// there) and whose Wine prefix is ours. None is found when that is not one
// process.
std::wstring unixProcessFolder() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::string wanted = baseName(std::string(program, program + length));
  char prefix[MAX_PATH] = {};
  GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH);
  const std::string prefixEntry = std::string("WINEPREFIX=") + prefix + '\0';

  std::vector<std::wstring> found;
  for (const std::wstring& name : entriesOf(L"Z:\\proc")) {
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    const std::wstring folder = L"Z:\\proc\\" + name;
    if (baseName(fileText(folder + L"\\cmdline")) != wanted) continue;
    if (fileText(folder + L"\\environ").find(prefixEntry) == std::string::npos) continue;
    found.push_back(folder);
  }
  return found.size() == 1 ? found.front() : std::wstring();
}

const std::wstring& unixFolder() {
  static const std::wstring folder = unixProcessFolder();
  return folder;
}

std::int64_t unixDataKiB() {
  if (unixFolder().empty()) return 0;
  const std::string status = fileText(unixFolder() + L"\\status");
  const size_t at = status.find("VmData:");
  return at == std::string::npos ? 0 : std::strtoll(status.c_str() + at + 7, nullptr, 10);
}

// The size of the C library's heap: the [heap] line of the process's maps,
// "start-end perms ... [heap]".
std::int64_t unixHeapKiB() {
  if (unixFolder().empty()) return 0;
  const std::string maps = fileText(unixFolder() + L"\\maps");
  const size_t at = maps.find("[heap]");
  if (at == std::string::npos) return 0;
  const size_t line = maps.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
  char* end = nullptr;
  const unsigned long long start = std::strtoull(maps.c_str() + line, &end, 16);
  const unsigned long long stop = std::strtoull(end + 1, nullptr, 16);
  return static_cast<std::int64_t>((stop - start) / 1024);
}

}  // namespace

ResourceLevel measureResources() {
  return {openHandles(), committedPrivateBytes(), unixDataKiB(), unixHeapKiB()};
}

std::string describe(const ResourceLevel& level) {
  return "handles " + std::to_string(level.handles) + ", private bytes " + std::to_string(level.privateBytes) +
         ", VmData " + std::to_string(level.unixDataKiB) + " kB (heap " + std::to_string(level.unixHeapKiB) + " kB)";
}

}  // namespace korvane::test
