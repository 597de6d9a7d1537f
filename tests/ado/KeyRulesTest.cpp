// The ADO backend's rules for comparing a write's key with the rows' keys.
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "ado/KeyRules.h"
#include "support/Failure.h"
#include "support/Variant.h"

#include <string>

using korvane::Failure;
using korvane::Variant;
using korvane::ado::keysEqual;

namespace {

// Values of every type the rules group, each in a Variant of its own.
template <class Set>
Variant of(VARTYPE type, Set set) {
  // The type is set first and the value then filled in by set; the one-argument form leaves the
  // value unset, for types such as VT_NULL, VT_EMPTY and VT_ERROR where only the type counts.
  Variant x;
  V_VT(x.get()) = type;
  set(*x.get());
  return x;
}

Variant of(VARTYPE type) {
  return of(type, [](VARIANT&) {});
}
Variant i1(signed char n) { return of(VT_I1, [n](VARIANT& v) { V_I1(&v) = n; }); }
Variant i2(short n) { return of(VT_I2, [n](VARIANT& v) { V_I2(&v) = n; }); }
Variant i4(long n) { return Variant::integer(n); }
Variant ui1(unsigned char n) { return of(VT_UI1, [n](VARIANT& v) { V_UI1(&v) = n; }); }
Variant ui4(unsigned long n) { return of(VT_UI4, [n](VARIANT& v) { V_UI4(&v) = n; }); }
Variant i8(long long n) { return of(VT_I8, [n](VARIANT& v) { V_I8(&v) = n; }); }
Variant r8(double n) { return Variant::real(n); }
Variant r4(float n) { return of(VT_R4, [n](VARIANT& v) { V_R4(&v) = n; }); }
Variant date(double n) { return of(VT_DATE, [n](VARIANT& v) { V_DATE(&v) = n; }); }
// The argument is in ten-thousandths, so cy(15000) is 1.5.
Variant cy(long long tenThousandths) { return of(VT_CY, [=](VARIANT& v) { V_CY(&v).int64 = tenThousandths; }); }
Variant flag(bool b) { return Variant::boolean(b); }
Variant text(std::wstring s) { return Variant::text(s); }
// A DECIMAL overlays the whole VARIANT, its reserved first word sitting where vt is, so writing
// the decimal overwrites the type and it must be set again after.
Variant decimal(long n) { return of(VT_DECIMAL, [n](VARIANT& v) { VarDecFromI4(n, &V_DECIMAL(&v)); V_VT(&v) = VT_DECIMAL; }); }

}  // namespace

// Each pair is checked both ways round, so every rule must give the same answer whichever side is
// the field.
TEST_CASE("key comparison: the first rule that applies decides") {
  struct Case {
    const char* rule;
    Variant field, key;
    bool equal;
  };
  // 4000000000 minus 2^32 is -294967296, so the unsigned and signed values match only when cut to
  // 32 bits; they must differ. True equals -1 as an integer or real, matching VARIANT_TRUE. Text
  // compares only up to its first zero character.
  const Case cases[] = {
      {"null only equals null", of(VT_NULL), of(VT_NULL), true},
      {"null never equals a value", of(VT_NULL), i4(0), false},
      {"null never equals empty text", text(L""), of(VT_NULL), false},
      {"date as real", date(37000.5), r8(37000.5), true},
      {"date with text read as a number", date(2.0), text(L"2"), true},
      {"currency", cy(15000), r8(1.5), true},
      {"currency differs", cy(15000), i4(1), false},
      {"text character by character", text(L"abc"), text(L"abc"), true},
      {"text is case-sensitive", text(L"Smith"), text(L"SMITH"), false},
      {"text ends at the first zero", text(std::wstring(L"ab\0cd", 5)), text(std::wstring(L"ab\0xy", 5)), true},
      {"text outside the code page as itself", text(L"\u65E5\u672C"), text(L"\u65E5\u672C"), true},
      {"a fullwidth letter is not its ASCII look-alike", text(L"\uFF41"), text(L"a"), false},
      {"a letter the code page lacks is not a question mark", text(L"\u0141"), text(L"?"), false},
      {"two letters the code page lacks differ", text(L"\u65E5"), text(L"\u672C"), false},
      {"text with boolean", text(L"True"), flag(true), true},
      {"booleans", flag(false), flag(false), true},
      {"text with integer as real: 5 matches \"5\"", text(L"5"), i4(5), true},
      {"text with integer as real", text(L"5.0"), i2(5), true},
      {"real with integer", r4(2.5f), r8(2.5), true},
      {"real with boolean", r8(-1), flag(true), true},
      {"integers as 32-bit", i1(-3), i4(-3), true},
      {"unsigned byte with integer", ui1(200), i2(200), true},
      {"integer with boolean", i4(-1), flag(true), true},
      {"integers differ", i4(7), i4(8), false},
      {"wide integers as 64-bit", i8(1ll << 40), i8(1ll << 40), true},
      {"wide integer with integer", ui4(4000000000u), i4(-294967296), false},
      {"wide integer with boolean", i8(-1), flag(true), true},
  };
  for (const Case& c : cases) {
    CAPTURE(c.rule);
    CHECK(keysEqual(c.field, c.key) == c.equal);
    CHECK(keysEqual(c.key, c.field) == c.equal);
  }
}

// An invalid side fails even against Null, so the validity check comes before the Null rule; text
// that cannot be read as a number or boolean fails rather than comparing unequal.
TEST_CASE("key comparison fails for invalid groups and unreadable text") {
  struct Case {
    const char* why;
    Variant field, key;
  };
  const Case cases[] = {
      {"empty key", i4(1), of(VT_EMPTY)},
      {"decimal field", decimal(5), i4(5)},
      {"error value", i4(1), of(VT_ERROR)},
      {"null with an invalid side", of(VT_NULL), of(VT_EMPTY)},
      {"text that is no number, with an integer", text(L"x5"), i4(5)},
      {"text that is no number, with a real", text(L"abc"), r8(1)},
      {"text that is no boolean", text(L"maybe"), flag(true)},
  };
  for (const Case& c : cases) {
    CAPTURE(c.why);
    CHECK_THROWS_AS(keysEqual(c.field, c.key), korvane::Failure);
  }
}
