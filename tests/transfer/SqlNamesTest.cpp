/*
 * Tests how SQL names and keys are parsed and spelled, how a connection string is split between
 * ODBC and other providers, and how a key is written back as an SQL literal. SqlName::parse takes
 * only identifiers, plain, dotted or enclosed in brackets, double quotes or backticks, and throws
 * a Failure that names its argument for anything else. SqlName::fromCatalog takes any name that is
 * not empty and holds no NUL, and doubles the closing quote inside when rendered. parseSqlKey
 * turns a Variant into a whole number, a real or a text, and sqlLiteral writes such a key out
 * again.
 */
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "support/Failure.h"
#include "support/Variant.h"
#include "transfer/ConnectionStrings.h"
#include "transfer/SqlNames.h"

#include <cstdint>
#include <string>
#include <variant>

using korvane::Failure;
using korvane::SqlKey;
using korvane::SqlName;

TEST_CASE("names: identifiers, qualified or enclosed, are taken and rendered") {
  struct Case {
    const wchar_t* text;
    const wchar_t* rendered;  // with " as the database's quote
    const wchar_t* column;
  };
  // The enclosure is dropped and the name is rendered in the database's own quote; the mixed case
  // shows that each part of a qualified name may use a different enclosure.
  const Case cases[] = {
      {L"People", L"People", L"People"},
      {L"dbo.People_2", L"dbo.People_2", L"People_2"},
      {L"[Order]", L"\"Order\"", L"Order"},
      {L"\"Mixed\".`x$1`", L"\"Mixed\".\"x$1\"", L"x$1"},
      {L"Fotos\u00e4", L"Fotos\u00e4", L"Fotos\u00e4"},
      {L"_x$1", L"_x$1", L"_x$1"},
      {L"[1]", L"\"1\"", L"1"},  // enclosed, a name may begin with a digit: it stays a name
      {L"\"$1\"", L"\"$1\"", L"$1"},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.text));
    const SqlName name = SqlName::parse(L"Table", c.text);
    CHECK(name.render(L'"') == c.rendered);
    CHECK(name.unqualified() == c.column);
    // names compares against the unqualified column, so a qualified name still matches its bare
    // column.
    CHECK(name.names(c.column));
  }
  // The match ignores letter case: people names PEOPLE.
  CHECK(SqlName::parse(L"Table", L"people").names(L"PEOPLE"));
}

TEST_CASE("names: anything but identifiers is refused") {
  // Each of these would either carry SQL beyond one name (a separator, a comment, a subquery, a
  // stray quote or bracket) or read as something other than a column, such as a number.
  const wchar_t* refused[] = {
      L"",
      L"People; DROP TABLE People",
      L"People--",
      L"a b",
      L"a.",
      L".a",
      L"a..b",
      L"[a]]",
      L"[a b]",
      L"\"a\"\"b\"",
      L"[unclosed",
      L"x'",
      L"img) VALUES (1); --",
      L"(SELECT 1)",
      L"1",         // the number 1, not a column
      L"1a",
      L"t.2",
      L"$1",        // a parameter marker in PostgreSQL
      L"\uff11",    // a fullwidth digit
  };
  for (const wchar_t* text : refused) {
    CAPTURE(korvane::test::toAnsi(text));
    // parse has to throw here; reaching FAIL means the text was accepted.
    try {
      SqlName::parse(L"ImageField", text);
      FAIL("accepted");
    } catch (const Failure& failure) {
      // The message begins with the argument's name given to parse, then a space and an opening
      // quote.
      CHECK(failure.message().starts_with(L"ImageField \""));
    }
  }
}

TEST_CASE("keys: numbers stay numbers, quoted text is unwrapped, the rest is refused") {
  using korvane::Variant;
  const auto key = [](const Variant& v) { return korvane::parseSqlKey(v); };
  CHECK(key(Variant::integer(42)) == SqlKey{std::int64_t{42}});
  CHECK(key(Variant::real(2.5)) == SqlKey{2.5});
  // A real with no fraction becomes a whole number: 7.0 gives the integer 7, while 2.5 stays a
  // real.
  CHECK(key(Variant::real(7.0)) == SqlKey{std::int64_t{7}});

  // Text without apostrophes is read as a number after trimming spaces, so " -3 " gives -3 and
  // "1.5e2" gives the real 150.
  CHECK(key(Variant::text(L"42")) == SqlKey{std::int64_t{42}});
  CHECK(key(Variant::text(L" -3 ")) == SqlKey{std::int64_t{-3}});
  CHECK(key(Variant::text(L"1.5e2")) == SqlKey{150.0});
  // Only text wrapped whole in apostrophes becomes a text key, with each doubled apostrophe inside
  // made single again.
  CHECK(key(Variant::text(L"'abc'")) == SqlKey{std::wstring(L"abc")});
  CHECK(key(Variant::text(L"'O''Brien'")) == SqlKey{std::wstring(L"O'Brien")});
  CHECK(key(Variant::text(L"''")) == SqlKey{std::wstring()});
  // Whatever sits inside the apostrophes is the key's value, never SQL.
  CHECK(key(Variant::text(L"'1 OR 1=1'")) == SqlKey{std::wstring(L"1 OR 1=1")});

  // Digits other than ASCII's would read as numbers they do not show.
  const wchar_t* refused[] = {L"abc", L"1 OR 1=1", L"'abc", L"'a'b'", L"'a' OR '1'='1'", L"", L"0x10", L"1;",
                              L"\uff11", L"1\uff12", L"\u0661", L"\u0663.5"};
  // Each of these must throw a Failure, never yield a key.
  for (const wchar_t* text : refused) {
    CAPTURE(korvane::test::toAnsi(text));
    CHECK_THROWS_AS(key(Variant::text(text)), Failure);
  }
  // A default Variant is Empty and is refused like Null; a date is refused even though it holds a
  // number.
  Variant other;
  CHECK_THROWS_AS(korvane::parseSqlKey(other), Failure);  // Empty
  CHECK_THROWS_AS(korvane::parseSqlKey(Variant::null()), Failure);
  V_VT(other.get()) = VT_DATE;
  V_DATE(other.get()) = 1;
  CHECK_THROWS_AS(korvane::parseSqlKey(other), Failure);
}

TEST_CASE("names from the catalog may hold any character: the closing quote is doubled inside") {
  struct Case {
    const wchar_t* name;
    wchar_t quote;
    const wchar_t* rendered;
  };
  // The name is wrapped whole in the given quote and only the matching closing character inside is
  // doubled: with '[' a ']' is doubled while '[' is left alone.
  const Case cases[] = {
      {L"id", L'"', L"\"id\""},
      {L"k\"); DROP TABLE t; --", L'"', L"\"k\"\"); DROP TABLE t; --\""},
      {L"a\"\"b", L'"', L"\"a\"\"\"\"b\""},
      {L"x`y", L'`', L"`x``y`"},
      {L"x]y[z", L'[', L"[x]]y[z]"},
      {L"two words", L'"', L"\"two words\""},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.name));
    const SqlName name = SqlName::fromCatalog(c.name);
    CHECK(name.render(c.quote) == c.rendered);
    CHECK(name.unqualified() == c.name);
  }
  // An empty name and one holding a NUL character are refused.
  for (const std::wstring& unusable : {std::wstring(), std::wstring(L"a\0b", 3)}) {
    CHECK_THROWS_AS(SqlName::fromCatalog(unusable), Failure);
  }
}

TEST_CASE("connection strings: MSDASQL or no provider goes to ODBC unchanged") {
  struct Case {
    const wchar_t* text;
    const wchar_t* odbc;  // nullptr: another provider
    const wchar_t* provider;
  };
  // The provider is reported as it was written, letter case and suffix included; for MSDASQL or no
  // provider the rest goes on to ODBC, and any other provider gives no ODBC string. A Provider
  // inside braces is part of a value, not a keyword.
  const Case cases[] = {
      {L"DRIVER={SQLite3};Database=/tmp/a.db", L"DRIVER={SQLite3};Database=/tmp/a.db", L""},
      {L"Provider=MSDASQL;DSN=Sales;UID=a", L"DSN=Sales;UID=a", L"MSDASQL"},
      {L"DSN=x; provider = msdasql.1 ;PWD={a;b}", L"DSN=x;PWD={a;b}", L"msdasql.1"},
      {L"Provider=\"MSDASQL\";DRIVER={x}", L"DRIVER={x}", L"MSDASQL"},
      {L"Provider=SQLOLEDB;Data Source=s", nullptr, L"SQLOLEDB"},
      {L"Driver={x;Provider=SQLOLEDB}", L"Driver={x;Provider=SQLOLEDB}", L""},
  };
  for (const Case& c : cases) {
    CAPTURE(korvane::test::toAnsi(c.text));
    std::wstring provider;
    const auto odbc = korvane::odbcConnectionString(c.text, &provider);
    CHECK(provider == c.provider);
    if (c.odbc) {
      REQUIRE(odbc);
      CHECK(*odbc == c.odbc);
    } else {
      CHECK_FALSE(odbc);
    }
  }
}

TEST_CASE("a key as an SQL literal: digits with a '.' point, text in apostrophes with its own doubled") {
  struct Case {
    korvane::SqlKey key;
    const wchar_t* literal;
  };
  // Whole numbers are written exactly, down to INT64_MIN; reals use a '.' point and an exponent
  // for large values; text goes in apostrophes with each one inside doubled, so a text of two
  // apostrophes becomes six.
  const Case cases[] = {
      {std::int64_t{42}, L"42"},
      {std::int64_t{-7}, L"-7"},
      {INT64_MIN, L"-9223372036854775808"},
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
    CHECK(korvane::sqlLiteral(c.key) == c.literal);
  }
}
