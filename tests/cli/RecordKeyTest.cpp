// The keys of korvane's command line as pure functions: the plain spelling
// the library reads too, and the escaped form korvane prints a key with a
// control character in and takes back.
#include <windows.h>
#include <doctest/doctest.h>

#include "RecordKey.h"
#include "TestSupport.h"

using korvane::KeyLiteral;
using korvane::cli::printedKey;
using korvane::cli::RecordKey;
using namespace korvane::test;

namespace {

// The text a key stands for, as a write gets it; nothing for a key that is
// not read.
std::optional<std::wstring> textOf(std::wstring_view spelling) {
  const auto key = RecordKey::parse(spelling);
  if (!key) return std::nullopt;
  const korvane::Variant value = key->forWrite();
  REQUIRE(value.type() == VT_BSTR);
  return std::wstring(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())));
}

}  // namespace

TEST_CASE("a key prints on one line, plain unless it holds a control character, and reads back as itself") {
  const struct {
    std::wstring text;
    std::wstring printed;
  } cases[] = {
      {L"abc", L"'abc'"},
      {L"O'Brien", L"'O''Brien'"},
      {L"a\\b", L"'a\\b'"},  // a backslash alone keeps the plain form, where it is itself
      {L"", L"''"},
      {L"\u65E5\u672C", L"'\u65E5\u672C'"},
      {L"a\tb", L"E'a\\tb'"},
      {L"two\nlines", L"E'two\\nlines'"},
      {L"cr\r\n", L"E'cr\\r\\n'"},
      {L"x\\\t'", L"E'x\\\\\\t'''"},  // backslash, tab, apostrophe
      {std::wstring(L"nul\0end", 7), L"E'nul\\u0000end'"},
      {L"\x01\x1F\x7F\x85\x9F", L"E'\\u0001\\u001F\\u007F\\u0085\\u009F'"},
      {L"line\u2028para\u2029", L"E'line\\u2028para\\u2029'"},
      {L"lone \xD800 high", L"E'lone \\uD800 high'"},
      {L"lone \xDC00 low", L"E'lone \\uDC00 low'"},
      {L"pair \xD83D\xDE00", L"'pair \xD83D\xDE00'"},  // a whole surrogate pair prints as itself
  };
  for (const auto& c : cases) {
    CAPTURE(toAnsi(c.printed));
    CHECK(printedKey(KeyLiteral(c.text)) == c.printed);
    CHECK(textOf(c.printed) == c.text);
    // A read gets the plain spelling the library reads.
    const korvane::Variant read = RecordKey::parse(c.printed)->forRead();
    CHECK(std::wstring(V_BSTR(read.get()), SysStringLen(V_BSTR(read.get()))) ==
          korvane::spellKeyLiteral(KeyLiteral(c.text)));
  }
  CHECK(printedKey(KeyLiteral(std::int64_t{-7})) == L"-7");
  CHECK(printedKey(KeyLiteral(2.5)) == L"2.5");
}

TEST_CASE("the escaped form: what it takes and what it refuses") {
  const struct {
    const wchar_t* spelling;
    std::optional<std::wstring> text;  // nothing: not a key
  } cases[] = {
      {L"E'a\\'b'", L"a'b"},
      {L"e'a\\tb'", L"a\tb"},
      {L"E'\\u00e9\\u00C9'", L"\u00E9\u00C9"},
      {L"E''", L""},
      {L"E'plain'", L"plain"},
      {L"E'\\q'", std::nullopt},
      {L"E'\\u12'", std::nullopt},
      {L"E'\\u12G4'", std::nullopt},
      {L"E'ends with \\'", std::nullopt},
      {L"E'a'b'", std::nullopt},
      {L"E'open", std::nullopt},
      {L"E", std::nullopt},
      {L"X'ab'", std::nullopt},
      {L" E'a'", std::nullopt},
  };
  for (const auto& c : cases) {
    CAPTURE(toAnsi(c.spelling));
    CHECK(textOf(c.spelling) == c.text);
  }
}
