// Names and keys as the library hands them on: halves of characters found
// wherever they are, refused with a message a console can show, and UTF-8
// both ways.
#include <windows.h>
#include <doctest/doctest.h>

#include "TestSupport.h"
#include "support/Failure.h"
#include "support/UnicodeText.h"

#include <optional>
#include <string>

using korvane::Failure;
using korvane::FailureKind;
using korvane::fromUtf8;
using korvane::requireWholeCharacters;
using korvane::unpairedSurrogateIn;
using korvane::utf8;

// The table gives each text with the index, counted in wchar_t units from 0, of its first unpaired
// half, or none. For "ab\xD83D" the high half sits at 2 with nothing after it. For "two high ones,
// then a low one" the answer is 0, because the first high half is followed by another high half,
// while the second one pairs with the low half. For "a pair, then a low one" the pair takes 0 and
// 1, leaving the low half alone at 2.
TEST_CASE("a surrogate is half of a character unless a high one is followed by a low one") {
  struct Case {
    const char* what;
    std::wstring text;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"empty", L"", std::nullopt},
      {"outside the code pages", L"\u0141\u00F3d\u017A \u65E5\u672C \uFF41 \u0391\u03B8", std::nullopt},
      {"a pair (U+1F600)", L"a\xD83D\xDE00z", std::nullopt},
      {"two pairs in a row", L"\xD83D\xDE00\xD83D\xDE01", std::nullopt},
      {"a high one at the end", L"ab\xD83D", 2},
      {"a high one before a letter", L"\xD83Dx", 0},
      {"a low one alone", L"a\xDE00", 1},
      {"low before high", L"\xDE00\xD83D", 0},
      {"two high ones, then a low one", L"\xD83D\xD83D\xDE00", 0},
      {"a pair, then a low one", L"\xD83D\xDE00\xDE00", 2},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    CHECK(unpairedSurrogateIn(c.text) == c.at);
    // requireWholeCharacters must refuse exactly the texts in which unpairedSurrogateIn finds a
    // half. Only whether there is a message is compared here; its wording is checked in the next
    // case.
    const auto message = korvane::test::failureIfAny([&] { requireWholeCharacters(L"ID", c.text); });
    CHECK(message.has_value() == c.at.has_value());
  }
}

TEST_CASE("a refusal says what, where and which half, and reads well on a console") {
  try {
    // The half sits at character 5, counted from 1: C, colon, backslash and a come before it. The
    // name passed in is already shown, so it carries U+FFFD where the path has the half.
    requireWholeCharacters(L"FileName " + korvane::shown(L"C:\\a\xD800.bin"), L"C:\\a\xD800.bin");
    FAIL("not refused");
  } catch (const Failure& failure) {
    CHECK(failure.kind() == FailureKind::BadArgument);
    CHECK(failure.message() ==
          L"FileName \"C:\\a\uFFFD.bin\" cannot be used: its character 5 is U+D800, half of a surrogate pair without "
          L"its other half, which no file system or database keeps as written. Give it with whole characters.");
    // A message quoting the bad text must itself hold only whole characters, or it could not be
    // shown on a console or converted to UTF-8.
    CHECK_FALSE(unpairedSurrogateIn(failure.message()));
  }
}

TEST_CASE("UTF-8 both ways: every character as itself, a half as U+FFFD") {
  struct Case {
    const char* what;
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {"ASCII", L"abc", "abc"},
      {"Polish", L"\u0141\u00F3d\u017A", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"Chinese", L"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"fullwidth a", L"\uFF41", "\xEF\xBD\x81"},
      {"a pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"a zero inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    // Each case must convert both ways. The "a zero inside" strings are built with an explicit
    // length, so the embedded zero is part of the text and must survive both conversions rather
    // than end it.
    CHECK(utf8(c.text) == c.bytes);
    CHECK(fromUtf8(c.bytes) == c.text);
  }
  // A lone half has no UTF-8 form, so it is written as the three bytes of U+FFFD in its place.
  CHECK(utf8(L"a\xD800z") == "a\xEF\xBF\xBDz");
  // A byte that cannot start a UTF-8 sequence reads back as U+FFFD, and the letters around it are
  // kept.
  CHECK(fromUtf8("a\xFFz") == L"a\uFFFDz");
}
