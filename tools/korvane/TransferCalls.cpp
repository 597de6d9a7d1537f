/*
 * Creates the transfer object through the registry and reads what it reports after a call.
 * lastError takes the reason from LastError and the kind from LastErrorKind. lastKey turns the
 * LastKey variant into command-line spelling through spelledKey.
 */
#include "TransferCalls.h"

#include <cstdint>

#include "ServerObjects.h"
#include "support/Bstr.h"
#include "support/KeyLiteral.h"
#include "support/Variant.h"
#include "RecordKey.h"

namespace korvane::cli {

ComPtr<ICInOutFileDB3> createTransferObject() {
  return createServerObject<ICInOutFileDB3>(CLSID_CInOutFileDB, L"Korvane.CInOutFileDB");
}

LastError lastError(ICInOutFileDB3& transfer) {
  LastError error;
  Bstr text;
  if (const HRESULT hr = transfer.get_LastError(text.put()); FAILED(hr)) {
    // When the reason cannot be read, kind keeps its default of kvFailed.
    error.reason = L"the reason cannot be read: " + resultText(hr);
    return error;
  }
  error.reason = text.view();
  if (FAILED(transfer.get_LastErrorKind(&error.kind))) error.kind = kvFailed;
  return error;
}

std::optional<std::wstring> spelledKey(const VARIANT& value) {
  if (V_VT(&value) == VT_BSTR) return printedKey(std::wstring(Bstr::view(V_BSTR(&value))));
  Variant number;
  if (V_VT(&value) == VT_R4 || V_VT(&value) == VT_R8) {
    if (FAILED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_R8))) return std::nullopt;
    const double real = V_R8(number.get());
    // Whole numbers beyond a Long come as Doubles: they are keys all the same.
    constexpr double wholeLimit = 9007199254740992.0;  // 2^53
    // A double counts as whole when the int64 round trip returns it unchanged, so 3.0 is spelled 3
    // and 2.5 stays real. The range test runs first so that the cast only sees values within
    // ±2^53.
    if (real >= -wholeLimit && real <= wholeLimit && real == static_cast<double>(static_cast<std::int64_t>(real))) {
      return spellKeyLiteral(static_cast<std::int64_t>(real));
    }
    return spellKeyLiteral(real);
  }
  switch (V_VT(&value)) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_DECIMAL:
      // Every integer type and Decimal first tries the signed 64-bit form. Only a value that does
      // not fit goes on to the unsigned form.
      if (SUCCEEDED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_I8))) {
        return spellKeyLiteral(std::int64_t{V_I8(number.get())});
      }
      // An unsigned 64-bit key above the signed range.
      if (FAILED(VariantChangeType(number.get(), const_cast<VARIANT*>(&value), 0, VT_UI8))) return std::nullopt;
      return spellKeyLiteral(wholeKey(V_UI8(number.get())));
    default:
      return std::nullopt;  // Empty, Null: no key
  }
}

std::optional<std::wstring> lastKey(ICInOutFileDB3& transfer) {
  Variant key;
  // A failed property read gives no key, the same as Empty.
  if (FAILED(transfer.get_LastKey(key.put()))) return std::nullopt;
  return spelledKey(*key.get());
}

}  // namespace korvane::cli
