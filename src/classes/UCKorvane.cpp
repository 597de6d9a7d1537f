#include "classes/UCKorvane.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "server/ErrorBoundary.h"
#include "support/AnsiText.h"
#include "support/Bstr.h"
#include "support/RegKey.h"

namespace korvane {

namespace {

// A value's name is read into 255 characters and its data, in the form the
// ANSI registry functions give it (string data in the ANSI code page), into
// 255 bytes: names of up to 254 characters and data of up to 255 bytes;
// anything longer is the registry's ERROR_MORE_DATA.
constexpr DWORD registryBufferSize = 255;

// Room for string data of 255 bytes in the ANSI code page as the registry
// keeps it (UTF-16): at most one character per byte, and a terminating zero
// the data may lack.
constexpr DWORD wideDataBufferSize = (registryBufferSize + 1) * sizeof(wchar_t);

// Room for the longest name GetComputerNameW reports (15 characters) and its
// terminating zero.
constexpr DWORD computerNameBufferSize = MAX_COMPUTERNAME_LENGTH + 1;

// Automation clients hand key handles over as 32-bit longs. On Win64 the
// predefined keys are 32-bit values sign-extended to pointer width
// (HKEY_CURRENT_USER is 0xFFFFFFFF80000001), so sign extension turns the long
// back into the very handle the client means.
HKEY keyFromLong(long mhkey) {
  return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(mhkey));
}

// The key whose values are enumerated: the named sub-key of the caller's key,
// or the caller's key itself when the name is empty. Only a key opened here
// is owned and closed; the caller's own key stays open for the caller.
class EnumeratedKey {
 public:
  EnumeratedKey(HKEY parent, BSTR subKeyName) {
    // The result is not examined: a sub-key that cannot be opened leaves the
    // handle null, and the enumeration then reports the registry's code.
    RegOpenKeyW(parent, subKeyName && *subKeyName ? subKeyName : nullptr, &handle_);
    if (handle_ != parent) opened_ = RegKey(handle_);
  }

  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
  RegKey opened_;
};

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// One value: its name as the registry keeps it, its data as the ANSI
// registry functions give it.
struct EnumeratedValue {
  std::array<wchar_t, registryBufferSize> name;
  DWORD nameLength = registryBufferSize;
  std::array<BYTE, wideDataBufferSize> data;
  DWORD dataSize = wideDataBufferSize;
  std::string ansiData;

  // The index reaches the registry as an unsigned index (a negative one is
  // past every value); the caller's type cell, if any, is filled directly.
  LSTATUS read(HKEY key, long index, long* type) {
    DWORD ownType = REG_NONE;
    DWORD* typeCell = type ? reinterpret_cast<DWORD*>(type) : &ownType;
    const LSTATUS code = RegEnumValueW(key, static_cast<DWORD>(index), name.data(), &nameLength, nullptr, typeCell,
                                       data.data(), &dataSize);
    if (code != ERROR_SUCCESS) return code;
    const auto bytes = std::span(data).first(std::min<size_t>(dataSize, data.size()));
    if (isStringType(*typeCell)) {
      ansiData = toAnsi({reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)});
    } else {
      ansiData.assign(bytes.begin(), bytes.end());
    }
    return ansiData.size() > registryBufferSize ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }

  std::wstring_view nameText() const {
    const size_t length = std::min<size_t>(nameLength, name.size());
    return {name.data(), wcsnlen(name.data(), length)};
  }
};

// Registry data as text, one byte at a time through the ANSI code page:
// numbers and binary data keep one character per byte, zero bytes included,
// instead of ending at the first zero or pairing bytes into characters.
std::wstring textOfEachByte(std::string_view data) {
  std::wstring text;
  text.reserve(data.size());
  for (const char& byte : data) text += fromAnsi(std::string_view(&byte, 1));
  return text;
}

// Frees the string in a caller's variable and stores a new one there (null
// for empty text). A null address is an optional argument the caller left
// out: nothing is written.
void replaceCallerString(BSTR* variable, std::wstring_view text) {
  if (!variable) return;
  Bstr replacement(text);
  SysFreeString(std::exchange(*variable, replacement.release()));
}

std::wstring computerName() {
  std::array<wchar_t, computerNameBufferSize> buffer;
  DWORD length = buffer.size();
  // After a failure the length cell holds the size the name would need, not
  // a length within the buffer.
  if (!GetComputerNameW(buffer.data(), &length)) return {};
  return std::wstring(buffer.data(), length);
}

}  // namespace

long TCKorvane::RegEnumValue(long mhkey, BSTR SubKeyName, long Index, BSTR* ValueName, long* ValueType,
                             BSTR* Value) {
  if (!ValueName) return -1;
  return callReportingCode([&] {
    const EnumeratedKey key(keyFromLong(mhkey), SubKeyName);
    EnumeratedValue found;
    const LSTATUS code = found.read(key.get(), Index, ValueType);
    // Whatever the outcome, the caller's strings are freed: after a failure
    // both are left empty.
    replaceCallerString(Value, {});
    replaceCallerString(ValueName, {});
    if (code == ERROR_SUCCESS) {
      replaceCallerString(ValueName, found.nameText());
      replaceCallerString(Value, textOfEachByte(found.ansiData));
    }
    return static_cast<long>(code);
  });
}

void TCKorvane::GetcomputerName(VARIANT* Name) {
  if (!Name) return;
  // An out parameter: what the caller left in it is not ours to free.
  std::memset(Name, 0, sizeof *Name);
  // The method has no way to report a failure: then Name stays empty.
  callReportingNothing([&] {
    V_BSTR(Name) = Bstr(computerName()).release();
    V_VT(Name) = VT_BSTR;
  });
}

}  // namespace korvane
