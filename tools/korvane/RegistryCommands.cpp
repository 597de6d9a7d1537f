/*
 * Implements two commands on the CKorvane server object: regvalues lists every value of a registry
 * key, and computername prints the machine name. regvalues splits the path into an entry of
 * rootKeys and a subkey, then calls RegEnumValue with rising indexes until ERROR_NO_MORE_ITEMS,
 * building the whole listing before writing it. Each value's data arrives as text whose characters
 * stand for its bytes; toAnsi recovers the bytes, and dataText picks a form from the registry
 * type: texts, a number, or hex bytes.
 */
#include "RegistryCommands.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "Korvane_TLB.h"
#include "ServerObjects.h"
#include "TextStream.h"
#include "support/AnsiText.h"
#include "support/Bstr.h"
#include "support/Variant.h"

namespace korvane::cli {
namespace {

ComPtr<ICKorvane> createKorvaneObject() {
  return createServerObject<ICKorvane>(CLSID_CKorvane, L"Korvane.CKorvane");
}

struct RootKey {
  const wchar_t* shortName;
  const wchar_t* longName;
  HKEY key;
};

// A root key matches by either its short or its long name, with letter case ignored.
const RootKey rootKeys[] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Compares with towupper unit by unit; texts of different lengths never match.
bool sameLetters(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

struct KeyPath {
  const RootKey& root;
  std::wstring subKey;  // empty: the root key itself
};

KeyPath keyPath(const std::wstring& path) {
  const std::size_t separator = path.find(L'\\');
  const std::wstring_view root = std::wstring_view(path).substr(0, separator);
  for (const RootKey& candidate : rootKeys) {
    if (sameLetters(root, candidate.shortName) || sameLetters(root, candidate.longName)) {
      std::wstring subKey = separator == std::wstring::npos ? std::wstring() : path.substr(separator + 1);
      while (!subKey.empty() && subKey.back() == L'\\') subKey.pop_back();
      return {candidate, subKey};
    }
  }
  throw CommandError(BadUsage, L"\"" + path + L"\" does not start with a root key: HKCR, HKCU, HKLM, HKU or HKCC " +
                                   L"(or HKEY_CLASSES_ROOT, ...)\nRun \"korvane regvalues --help\" for more.");
}

// ICKorvane takes the key handle as a long; Win64 sign-extends it back, as
// the predefined keys are defined there.
long keyHandleArgument(HKEY key) { return static_cast<long>(reinterpret_cast<LONG_PTR>(key)); }

// Names the standard types and gives nullptr for any other, which typeText shows by its number, as
// "type 42".
const wchar_t* typeName(long type) {
  switch (type) {
    case REG_NONE:
      return L"REG_NONE";
    case REG_SZ:
      return L"REG_SZ";
    case REG_EXPAND_SZ:
      return L"REG_EXPAND_SZ";
    case REG_BINARY:
      return L"REG_BINARY";
    case REG_DWORD:
      return L"REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return L"REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return L"REG_LINK";
    case REG_MULTI_SZ:
      return L"REG_MULTI_SZ";
    case REG_RESOURCE_LIST:
      return L"REG_RESOURCE_LIST";
    case REG_FULL_RESOURCE_DESCRIPTOR:
      return L"REG_FULL_RESOURCE_DESCRIPTOR";
    case REG_RESOURCE_REQUIREMENTS_LIST:
      return L"REG_RESOURCE_REQUIREMENTS_LIST";
    case REG_QWORD:
      return L"REG_QWORD";
    default:
      return nullptr;
  }
}

std::wstring typeText(long type) {
  const wchar_t* name = typeName(type);
  return name ? name : L"type " + std::to_wstring(type);
}

// Two lowercase digits per byte, separated by spaces: bytes 0x01 0xAB give "01 ab". The buffer of
// 4 holds two digits and the terminator.
std::wstring hexBytes(const std::string& data) {
  std::wstring text;
  for (const unsigned char byte : data) {
    wchar_t pair[4];
    std::swprintf(pair, 4, L"%02x", byte);
    if (!text.empty()) text += L' ';
    text += pair;
  }
  return text;
}

// A number stored in data, least significant byte first unless bigEndian.
std::wstring number(const std::string& data, bool bigEndian) {
  // The value is built from its most significant byte down, so little-endian data is read from its
  // end. Example: bytes 04 03 02 01 as REG_DWORD give 0x01020304.
  unsigned long long value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[bigEndian ? i : data.size() - 1 - i]);
    value = value << 8 | byte;
  }
  wchar_t text[48];
  // The hex field is zero-padded to two digits per byte, so a DWORD prints 8 digits and a QWORD
  // 16.
  std::swprintf(text, sizeof text / sizeof *text, L"%llu (0x%0*llx)", value, static_cast<int>(data.size() * 2), value);
  return text;
}

// Text data: up to its first zero byte; a list: its texts joined by \0, as
// reg.exe shows them.
std::wstring texts(const std::string& data, bool list) {
  std::wstring shown;
  std::size_t start = 0;
  // Example: the list a\0b\0\0 shows as a\0b, while a single text stops at its first zero byte.
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end == start && list) break;  // the empty text that ends a list
    // start is above 0 only from the second text on, so the separator goes only between texts.
    if (start > 0) shown += L"\\0";
    shown += fromAnsi(std::string_view(data).substr(start, end - start));
    if (!list) break;
    start = end + 1;
  }
  return shown;
}

// CKorvane gives the data as one character per byte, converted through the
// ANSI code page; converting back gives the bytes.
std::wstring dataText(long type, const std::string& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK:
      return texts(data, false);
    case REG_MULTI_SZ:
      return texts(data, true);
    case REG_DWORD:
      // A DWORD or QWORD of any other size falls through to hex bytes.
      if (data.size() == 4) return number(data, false);
      break;
    case REG_DWORD_BIG_ENDIAN:
      if (data.size() == 4) return number(data, true);
      break;
    case REG_QWORD:
      if (data.size() == 8) return number(data, false);
      break;
  }
  return hexBytes(data);
}

// CKorvane opens the key first and, when that fails, asks the registry for
// the values of no key at all: the registry's answer is then "invalid handle".
std::wstring enumerationFailure(long code) {
  if (code == -1) return L"CKorvane failed (-1)";
  if (code == ERROR_INVALID_HANDLE) return L"it does not exist, or may not be opened (code 6)";
  return systemErrorText(code);
}

}  // namespace

ExitCode runRegValues(const RegValuesCommand& command) {
  const KeyPath path = keyPath(command.keyPath);
  const ComPtr<ICKorvane> korvane = createKorvaneObject();
  const Bstr subKey(path.subKey);
  const std::wstring keyName =
      std::wstring(path.root.longName) + (path.subKey.empty() ? L"" : L"\\" + path.subKey);
  std::wstring listing = keyName + L"\n";
  // The listing is kept in memory until the end, so that a failure partway can still write what
  // was read before the error.
  for (long index = 0;; ++index) {
    Bstr name, value;
    long type = REG_NONE;
    const long code =
        korvane->RegEnumValue(keyHandleArgument(path.root.key), subKey.get(), index, name.put(), &type, value.put());
    if (code == ERROR_NO_MORE_ITEMS) break;
    // This value gets a note in its place, and the loop goes on to the next index.
    if (code == ERROR_MORE_DATA) {
      listing += L"    (value " + std::to_wstring(index) + L": its name or data is longer than CKorvane reads)\n";
    } else if (code == ERROR_SUCCESS) {
      // An empty name is the key's unnamed value, listed as (Default).
      const std::wstring shownName = name.length() ? std::wstring(name.view()) : L"(Default)";
      listing +=
          L"    " + shownName + L"    " + typeText(type) + L"    " + dataText(type, toAnsi(value.view())) + L"\n";
    } else {
      // Values listed before the failure are written first, then the error; a failure at index 0
      // shows the error alone.
      if (index > 0) standardOutput().write(listing);
      throw CommandError(MethodFailed, L"the key " + keyName + L" cannot be read: " + enumerationFailure(code));
    }
  }
  standardOutput().write(listing);
  return Success;
}

ExitCode runComputerName(const ComputerNameCommand&) {
  const ComPtr<ICKorvane> korvane = createKorvaneObject();
  Variant name;
  // The call's result is not checked; any VARIANT that is not a BSTR prints an empty line.
  korvane->GetcomputerName(name.put());
  standardOutput().write(std::wstring(V_VT(name.get()) == VT_BSTR ? Bstr::view(V_BSTR(name.get())) : L"") + L"\n");
  return Success;
}

}  // namespace korvane::cli
