/*
 * Checks how SqlName turns text into SQL identifiers and how it spells them back. SqlName::parse
 * takes names as a user writes them: plain or dotted parts, each part bare or enclosed in
 * brackets, double quotes or backquotes. It refuses anything else with a Failure whose message
 * begins with the label it was given. SqlName::fromCatalog takes any name except an empty one or
 * one holding a zero character. render wraps parts in the quote it is handed and doubles the
 * closing quote inside.
 */
#include <windows.h>
#include <oleauto.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "database/SqlNames.h"
#include "support/Failure.h"
#include "support/Variant.h"

#include <string>

using korvane::Failure;
using korvane::SqlName;

TEST_CASE("names: identifiers, qualified or enclosed, are taken and rendered") {
  struct Case {
    const wchar_t* text;
    const wchar_t* rendered;  // with " as the database's quote
    const wchar_t* column;
  };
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
    // The first argument is the label that a refusal's message begins with, as the refusal test
    // below checks with "Field".
    const SqlName name = SqlName::parse(L"Table", c.text);
    // An enclosed part is enclosed again in the quote passed to render, whatever it was written
    // with: [Order] and `x$1` both come out in double quotes, while bare parts stay bare.
    CHECK(name.render(L'"') == c.rendered);
    // unqualified yields the last dotted part without its enclosing, so dbo.People_2 gives
    // People_2.
    CHECK(name.unqualified() == c.column);
  }
}

TEST_CASE("names: anything but identifiers is refused") {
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
    // FAIL throws doctest's own exception rather than a Failure, so an accepted name escapes the
    // catch and is reported as a failed check.
    try {
      SqlName::parse(L"Field", text);
      FAIL("accepted");
    } catch (const Failure& failure) {
      // The message opens with the label and a quote, ready to echo the refused text.
      CHECK(failure.message().starts_with(L"Field \""));
    }
  }
}

TEST_CASE("names from the catalog may hold any character: the closing quote is doubled inside") {
  struct Case {
    const wchar_t* name;
    wchar_t quote;
    const wchar_t* rendered;
  };
  // For '[' the closing quote is ']', so in x]y[z only the ']' is doubled and the '[' is left
  // alone.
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
  // The length 3 keeps the zero character inside the string; built from the literal alone, the
  // string would stop at it.
  for (const std::wstring& unusable : {std::wstring(), std::wstring(L"a\0b", 3)}) {
    CHECK_THROWS_AS(SqlName::fromCatalog(unusable), Failure);
  }
}
