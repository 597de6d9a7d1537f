#include "database/RecordKeys.h"

#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/Text.h"
#include "support/UnicodeText.h"
#include "support/Variant.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {
namespace {

// A key spelled as SQL writes it (a number, a text in apostrophes), or, for
// a write, any other text as the key itself. A text reaches the database as
// the client wrote it, so one that cannot be (half of a character) is
// refused rather than matched with another row.
SqlKey keyFromText(std::wstring_view text, KeyUse use) {
  requireWholeCharacters(L"ID " + shown(text), text);
  auto key = parseKeyLiteral(trimmed(text));
  if (!key) {
    if (use == KeyUse::Write) return std::wstring(text);
    throw Failure(FailureKind::BadArgument, L"ID \"" + std::wstring(text) +
                  L"\" is neither a number nor a text key in apostrophes ('text')");
  }
  return *std::move(key);
}

// A decimal that is a whole number in the signed or unsigned 64-bit range,
// exactly (a real holds only 53 bits of it).
std::optional<SqlKey> wholeDecimal(const DECIMAL& number) {
  DECIMAL rounded{};
  if (FAILED(VarDecRound(const_cast<DECIMAL*>(&number), 0, &rounded)) ||
      VarDecCmp(&rounded, const_cast<DECIMAL*>(&number)) != VARCMP_EQ) {
    return std::nullopt;
  }
  LONG64 signedWhole = 0;
  if (SUCCEEDED(VarI8FromDec(&rounded, &signedWhole))) return std::int64_t{signedWhole};
  ULONG64 unsignedWhole = 0;
  if (SUCCEEDED(VarUI8FromDec(&rounded, &unsignedWhole))) return wholeKey(unsignedWhole);
  return std::nullopt;
}

SqlKey keyFromNumber(const VARIANT& id) {
  switch (V_VT(&id)) {
    case VT_I1: return std::int64_t{V_I1(&id)};
    case VT_I2: return std::int64_t{V_I2(&id)};
    case VT_I4: case VT_INT: return std::int64_t{V_I4(&id)};
    case VT_I8: return std::int64_t{V_I8(&id)};
    case VT_UI1: return std::int64_t{V_UI1(&id)};
    case VT_UI2: return std::int64_t{V_UI2(&id)};
    case VT_UI4: case VT_UINT: return std::int64_t{V_UI4(&id)};
    case VT_UI8: return wholeKey(V_UI8(&id));
    case VT_DECIMAL:
      if (const auto whole = wholeDecimal(V_DECIMAL(&id))) return *whole;
      break;
    default: break;
  }
  // Reals, currency and decimals with a fraction or beyond 64 bits: whole
  // values in range stay whole, the others are reals.
  Variant real;
  const HRESULT hr = VariantChangeTypeEx(real.get(), const_cast<VARIANT*>(&id), LOCALE_INVARIANT, 0, VT_R8);
  if (FAILED(hr) || !std::isfinite(V_R8(real.get()))) {
    throw Failure(FailureKind::BadArgument, L"ID is not a usable number", hr);
  }
  const double value = V_R8(real.get());
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::trunc(value) == value && value >= -limit && value < limit) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

}  // namespace

SqlKey parseSqlKey(const VARIANT& id, KeyUse use) {
  switch (V_VT(&id)) {
    case VT_BSTR: return keyFromText(Bstr::view(V_BSTR(&id)), use);
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
      return keyFromNumber(id);
    default:
      throw Failure(FailureKind::BadArgument, L"ID of variant type " + std::to_wstring(V_VT(&id)) +
                    L" is neither a number nor a text key");
  }
}

}  // namespace korvane
