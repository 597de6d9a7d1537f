/*
 * Gives each test object its own registry key under HKEY_CURRENT_USER. The constructor creates the
 * key and holds it open, the set methods write values into it or into a sub-key, and the
 * destructor closes it and deletes the whole tree. The free functions turn key handles into the
 * long that callers pass on.
 */
#include "ScratchKey.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace korvane::test {

namespace {

constexpr const char* scratchRoot = "Software\\KorvaneTests";

void check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

// One key per process and object, so that Win32 and Win64 runs and several
// keys in one test never meet.
std::string uniquePath() {
  // Shared by all objects in the process, so two keys made in one process get different numbers.
  static std::atomic<int> counter;
  return std::string(scratchRoot) + "\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace

ScratchKey::ScratchKey() : path_(uniquePath()) {
  check(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(), nullptr),
        "RegCreateKeyExA");
}

ScratchKey::~ScratchKey() {
  // Replaces the held handle with an empty RegKey before the tree is deleted.
  key_ = RegKey();
  RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  // Removed only once no other test's key is left in it.
  RegDeleteKeyA(HKEY_CURRENT_USER, scratchRoot);
}

void ScratchKey::set(const char* name, DWORD type, std::span<const BYTE> data, const char* subKey) const {
  // A null subKey writes into the key itself.
  check(RegSetKeyValueA(key_.get(), subKey, name, type, data.data(), static_cast<DWORD>(data.size())),
        "RegSetKeyValueA");
}

void ScratchKey::set(const wchar_t* name, DWORD type, std::span<const BYTE> data, const wchar_t* subKey) const {
  check(RegSetKeyValueW(key_.get(), subKey, name, type, data.data(), static_cast<DWORD>(data.size())),
        "RegSetKeyValueW");
}

void ScratchKey::setString(const char* name, const char* text, const char* subKey) const {
  set(name, REG_SZ, std::span(reinterpret_cast<const BYTE*>(text), std::strlen(text) + 1), subKey);
}

void ScratchKey::setNumber(const char* name, DWORD number) const {
  set(name, REG_DWORD, std::span(reinterpret_cast<const BYTE*>(&number), sizeof number));
}

long currentUserKey() {
  return keyAsLong(HKEY_CURRENT_USER);
}

long keyAsLong(HKEY key) {
  const auto value = reinterpret_cast<LONG_PTR>(key);
  const auto asLong = static_cast<long>(value);
  // The value must survive the cut to 32 bits. A handle that needs more bits, or one that does not
  // sign-extend back to itself, throws instead of being truncated.
  if (asLong != value) throw std::runtime_error("the key handle does not fit in a long");
  return asLong;
}

}  // namespace korvane::test
