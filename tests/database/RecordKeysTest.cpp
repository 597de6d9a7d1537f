#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "database/RecordKeys.h"
#include "support/Failure.h"
#include "support/Variant.h"

#include <cstdint>
#include <string>
#include <variant>

using korvane::Failure;
using korvane::KeyUse;
using korvane::SqlKey;
using korvane::Variant;

namespace {

Variant unsignedWhole(std::uint64_t value) {
  Variant id;
  V_VT(id.get()) = VT_UI8;
  V_UI8(id.get()) = value;
  return id;
}

// A Decimal of the digits, as a script hands back the LastKey it was given.
Variant decimal(std::wstring digits) {
  Variant id;
  REQUIRE(SUCCEEDED(VarDecFromStr(digits.data(), LOCALE_INVARIANT, 0, &V_DECIMAL(id.get()))));
  V_VT(id.get()) = VT_DECIMAL;
  return id;
}

}  // namespace

TEST_CASE("keys: numbers stay numbers, quoted text is unwrapped, the rest is refused") {
  struct Case {
    Variant id;
    SqlKey key;
  };
  const Case cases[] = {
      {Variant::integer(42), std::int64_t{42}},
      {Variant::real(2.5), 2.5},
      {Variant::real(7.0), std::int64_t{7}},
      {Variant::text(L"42"), std::int64_t{42}},
      {Variant::text(L" -3 "), std::int64_t{-3}},
      {Variant::text(L"1.5e2"), 150.0},
      {Variant::text(L"'abc'"), std::wstring(L"abc")},
      {Variant::text(L"'O''Brien'"), std::wstring(L"O'Brien")},
      {Variant::text(L"''"), std::wstring()},
      {Variant::text(L"'1 OR 1=1'"), std::wstring(L"1 OR 1=1")},
      // Whole numbers stay exact across both 64-bit ranges, however they
      // come: a real holds only 53 bits of them.
      {Variant::text(L"9007199254740993"), std::int64_t{9007199254740993}},
      {Variant::text(L"9223372036854775808"), std::uint64_t{9223372036854775808u}},
      {Variant::text(L"18446744073709551615"), std::uint64_t{18446744073709551615u}},
      {Variant::text(L"18446744073709551616"), 18446744073709551616.0},
      {Variant::text(L"-9223372036854775809"), -9223372036854775808.0},
      {unsignedWhole(9223372036854775813u), std::uint64_t{9223372036854775813u}},
      {unsignedWhole(7), std::int64_t{7}},
      {decimal(L"9223372036854775813"), std::uint64_t{9223372036854775813u}},
      {decimal(L"-9007199254740993"), std::int64_t{-9007199254740993}},
      {decimal(L"2.5"), 2.5},
      {decimal(L"18446744073709551616"), 18446744073709551616.0},
  };
  for (const Case& c : cases) {
    CAPTURE(c.id.type());
    CHECK(korvane::parseSqlKey(c.id) == c.key);
  }
  // A write reads them the same way, so that it reaches the row a read reaches.
  for (const Case& c : cases) {
    CAPTURE(c.id.type());
    CHECK(korvane::parseSqlKey(c.id, KeyUse::Write) == c.key);
  }
  // Digits other than ASCII's would read as numbers they do not show. Any
  // other text a read refuses, and a write takes as the key it is.
  const wchar_t* refused[] = {L"abc", L"1 OR 1=1", L"'abc", L"'a'b'", L"'a' OR '1'='1'", L"", L"0x10", L"1;",
                              L"\uff11", L"1\uff12", L"\u0661", L"\u0663.5"};
  for (const wchar_t* text : refused) {
    CAPTURE(korvane::test::toAnsi(text));
    CHECK_THROWS_AS(korvane::parseSqlKey(Variant::text(text)), Failure);
    CHECK(korvane::parseSqlKey(Variant::text(text), KeyUse::Write) == SqlKey(std::wstring(text)));
  }
  Variant other;
  CHECK_THROWS_AS(korvane::parseSqlKey(other), Failure);  // Empty
  CHECK_THROWS_AS(korvane::parseSqlKey(Variant::null()), Failure);
  V_VT(other.get()) = VT_DATE;
  V_DATE(other.get()) = 1;
  CHECK_THROWS_AS(korvane::parseSqlKey(other), Failure);
}

TEST_CASE("text keys keep every character as written; a half of a character is refused for both uses") {
  struct Case {
    const char* what;
    const wchar_t* id;
    std::wstring key;
  };
  // Through the ANSI code page, the fullwidth letters and apostrophe became
  // their ASCII look-alikes and the rest question marks: other rows' keys.
  const Case cases[] = {
      {"fullwidth a", L"'\uFF41'", L"\uFF41"},
      {"Chinese", L"'\u65E5\u672C'", L"\u65E5\u672C"},
      {"Polish", L"'\u0141\u00F3d\u017A'", L"\u0141\u00F3d\u017A"},
      {"a fullwidth apostrophe is a letter of the text, not a quote", L"'O\uFF07Brien'", L"O\uFF07Brien"},
      {"a pair (U+1F600)", L"'\xD83D\xDE00'", L"\xD83D\xDE00"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(korvane::parseSqlKey(Variant::text(c.id)) == SqlKey(c.key));
    CHECK(korvane::parseSqlKey(Variant::text(c.id), KeyUse::Write) == SqlKey(c.key));
    // A write also takes the text without apostrophes as the key it is.
    CHECK(korvane::parseSqlKey(Variant::text(c.key), KeyUse::Write) == SqlKey(c.key));
  }
  for (const wchar_t* half : {L"'a\xD800'", L"a\xDC00", L"\xDE00\xD83D"}) {
    for (const KeyUse use : {KeyUse::Read, KeyUse::Write}) {
      CAPTURE(int(use));
      const auto message = korvane::test::failureIfAny([&] { korvane::parseSqlKey(Variant::text(half), use); });
      REQUIRE(message);
      CHECK(message->starts_with(L"ID \""));
      CHECK(message->find(L"half of a surrogate pair") != std::wstring::npos);
    }
  }
}

TEST_CASE("a key as an SQL literal: digits with a '.' point, text in apostrophes with its own doubled") {
  struct Case {
    korvane::SqlKey key;
    const wchar_t* literal;
  };
  const Case cases[] = {
      {std::int64_t{42}, L"42"},
      {std::int64_t{-7}, L"-7"},
      {INT64_MIN, L"-9223372036854775808"},
      {std::uint64_t{18446744073709551615u}, L"18446744073709551615"},
      {0.1, L"0.1"},
      {-2.5, L"-2.5"},
      {1e300, L"1e+300"},
      {std::wstring(L"abc"), L"'abc'"},
      {std::wstring(L"O'Brien"), L"'O''Brien'"},
      {std::wstring(L"''"), L"''''''"},
      {std::wstring(), L"''"},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.literal));
    CHECK(korvane::spellKeyLiteral(c.key) == c.literal);
    // The spelling reads back as the key: the library and the command-line
    // client share it.
    CHECK(korvane::parseKeyLiteral(c.literal) == c.key);
  }
}
