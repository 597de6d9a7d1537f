/*
 * Decides whether a key field's value matches a requested key, turns a key into a SQL key value,
 * and orders such keys. keysEqual puts each VARIANT into a group, then picks one comparison type
 * from the pair of groups, testing them in a fixed order: null, date, currency, text, boolean,
 * real, then integer. Conversions go through VariantChangeTypeEx with the user's default locale. A
 * value that cannot convert, or a variant type outside the groups, throws a BadArgument Failure.
 */
#include "ado/KeyRules.h"

#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/Variant.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <variant>

namespace korvane::ado {
namespace {


enum class Group { Null, Integer, WideInteger, Real, Date, Currency, Text, Boolean, Invalid };

// Types not listed here, VT_INT, VT_UINT, VT_UI8 and VT_DECIMAL among them, fall to Invalid, so
// keysEqual throws for them even though asInteger and keyOf read some of them.
Group groupOf(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_NULL: return Group::Null;
    case VT_I1: case VT_I2: case VT_I4: case VT_UI1: return Group::Integer;
    case VT_UI2: case VT_UI4: case VT_I8: return Group::WideInteger;
    case VT_R4: case VT_R8: return Group::Real;
    case VT_DATE: return Group::Date;
    case VT_CY: return Group::Currency;
    case VT_BSTR: return Group::Text;
    case VT_BOOL: return Group::Boolean;
    default: return Group::Invalid;
  }
}

// One side converted by the system's rules for the type the rule compares in.
Variant convert(const VARIANT& v, VARTYPE type) {
  Variant result;
  // Texts become numbers, currency or booleans by the user's default locale, so the same key text
  // can match differently on another machine.
  const HRESULT hr = VariantChangeTypeEx(result.get(), const_cast<VARIANT*>(&v), LOCALE_USER_DEFAULT, 0, type);
  if (FAILED(hr)) {
    // The message names the type of the comparison, not the field's own type.
    const wchar_t* target = type == VT_R8 ? L"a number" : type == VT_CY ? L"a currency amount"
                                                                         : L"a boolean";
    if (V_VT(&v) == VT_BSTR) {
      throw Failure(FailureKind::BadArgument, L"The key \"" + std::wstring(Bstr::view(V_BSTR(&v))) +
                        L"\" cannot be compared as " + target,
                    hr);
    }
    throw Failure(FailureKind::BadArgument, std::wstring(L"A key value cannot be compared as ") + target, hr);
  }
  return result;
}

double asReal(const VARIANT& v) { return V_R8(convert(v, VT_R8).get()); }
// Currency compares as its scaled 64-bit integer, so 1.5 and 1.50 are equal with no rounding from
// a double.
std::int64_t asCurrency(const VARIANT& v) { return V_CY(convert(v, VT_CY).get()).int64; }
bool asBoolean(const VARIANT& v) { return V_BOOL(convert(v, VT_BOOL).get()) != VARIANT_FALSE; }

std::int64_t asInteger(const VARIANT& v) {
  switch (V_VT(&v)) {
    case VT_I1: return V_I1(&v);
    case VT_I2: return V_I2(&v);
    case VT_I4: return V_I4(&v);
    case VT_INT: return V_INT(&v);
    case VT_UI1: return V_UI1(&v);
    case VT_UI2: return V_UI2(&v);
    case VT_UI4: return V_UI4(&v);
    case VT_UINT: return V_UINT(&v);
    case VT_I8: return V_I8(&v);
    case VT_BOOL: return V_BOOL(&v);  // -1 or 0, as the system counts it
    default: return 0;                // not reached: the groups decide first
  }
}

// Texts compare character by character, as written, up to the first zero
// character.
bool sameText(const VARIANT& a, const VARIANT& b) {
  const BSTR x = V_BSTR(&a), y = V_BSTR(&b);  // a null BSTR is the empty text
  return std::wcscmp(x ? x : L"", y ? y : L"") == 0;
}

std::wstring typeName(const VARIANT& v) { return std::to_wstring(V_VT(&v)); }

}  // namespace

bool keysEqual(const VARIANT& fieldValue, const VARIANT& key) {
  const Group a = groupOf(fieldValue);
  const Group b = groupOf(key);
  const auto either = [&](Group g) { return a == g || b == g; };
  const auto both = [&](Group g) { return a == g && b == g; };
  const auto pair = [&](Group x, Group y) { return (a == x && b == y) || (a == y && b == x); };

  if (either(Group::Invalid)) {
    throw Failure(FailureKind::BadArgument, L"A key field value of variant type " + typeName(fieldValue) +
                  L" cannot be compared with a key of variant type " + typeName(key));
  }
  // Null matches only null; null against any other value is false, without converting.
  if (either(Group::Null)) return both(Group::Null);
  // A date on either side makes both sides doubles, so a date and the number it converts to match.
  if (either(Group::Date)) return asReal(fieldValue) == asReal(key);
  if (either(Group::Currency)) return asCurrency(fieldValue) == asCurrency(key);
  if (both(Group::Text)) return sameText(fieldValue, key);
  // A text against a boolean converts the text; one that cannot become a boolean throws rather
  // than giving false.
  if (both(Group::Boolean) || pair(Group::Text, Group::Boolean)) {
    return asBoolean(fieldValue) == asBoolean(key);
  }
  // Text against an integer compares as doubles: the key "12" matches the field value 12.
  if (either(Group::Real) || pair(Group::Text, Group::Integer) ||
      pair(Group::Text, Group::WideInteger)) {
    return asReal(fieldValue) == asReal(key);
  }
  // A boolean true counts as -1 here, so it equals an integer key of -1.
  if (!either(Group::WideInteger)) {
    // Integers, or an integer with a boolean: signed 32-bit.
    return static_cast<std::int32_t>(asInteger(fieldValue)) ==
           static_cast<std::int32_t>(asInteger(key));
  }
  // Without the 32-bit cast, a VT_UI4 of 4294967295 equals a VT_I8 of 4294967295 instead of
  // wrapping to -1.
  return asInteger(fieldValue) == asInteger(key);
}

// Integer types and booleans give an int64 key; currency, decimal and VT_UI8 go through a double;
// any other type gives no key.
std::optional<SqlKey> keyOf(const VARIANT& value) {
  switch (V_VT(&value)) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_BOOL:
      return SqlKey(asInteger(value));
    case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: case VT_UI8:
      return SqlKey(asReal(value));
    case VT_BSTR: return SqlKey(std::wstring(Bstr::view(V_BSTR(&value))));
    default: return std::nullopt;
  }
}

// Numbers compare as doubles and every number sorts before every text, so 10 comes before "1";
// texts compare by character code.
bool keyBefore(const SqlKey& a, const SqlKey& b) {
  const auto number = [](const SqlKey& key) -> std::optional<double> {
    if (const auto* whole = std::get_if<std::int64_t>(&key)) return static_cast<double>(*whole);
    if (const auto* above = std::get_if<std::uint64_t>(&key)) return static_cast<double>(*above);
    if (const auto* real = std::get_if<double>(&key)) return *real;
    return std::nullopt;
  };
  const auto x = number(a), y = number(b);
  if (x && y) return *x < *y;
  if (x || y) return x.has_value();
  return std::get<std::wstring>(a) < std::get<std::wstring>(b);
}

}  // namespace korvane::ado
