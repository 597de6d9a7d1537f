// korvane's rules for stored names and its list formats as pure functions:
// which names may be restored below a folder, which names a pattern
// matches, and how names reach JSON and tab-separated lines.
#include <doctest/doctest.h>
#include <windows.h>

#include <string>

#include "ListFormats.h"
#include "TargetNames.h"
#include "support/UnicodeText.h"

using namespace korvane::cli;
using korvane::utf8;

// Each table row pairs a stored name with whether it may be restored; rows marked false include
// empty names, parent steps, rooted and drive-prefixed paths, trailing or doubled separators,
// device names, trailing dots or spaces, stream colons, control characters and wildcards.
TEST_CASE("a stored name is restored only below the folder, as a file Windows can make") {
  struct Case {
    const wchar_t* name;
    bool restorable;
  };
  const Case cases[] = {
      {L"a.txt", true},
      {L"sub\\deeper\\a.txt", true},
      {L"sub/a.txt", true},
      {L"\u4e2d\u6587\\\u62a5\u544a.pdf", true},
      {L"..a\\b..txt", true},
      {L"", false},
      {L"..", false},
      {L"..\\a.txt", false},
      {L"sub\\..\\..\\a.txt", false},
      {L"sub/../a.txt", false},
      {L".\\a.txt", false},
      {L"\\a.txt", false},
      {L"/a.txt", false},
      {L"\\\\server\\share\\a.txt", false},
      {L"C:\\a.txt", false},
      {L"C:a.txt", false},
      {L"sub\\", false},
      {L"sub\\\\a.txt", false},
      {L"CON", false},
      {L"sub\\nul.txt", false},
      {L"COM1\\a.txt", false},
      {L"a.txt.", false},
      {L"a.txt ", false},
      {L"a.txt:stream", false},
      {L"a\tb.txt", false},
      {L"a*.txt", false},
  };
  for (const Case& c : cases) {
    CAPTURE(utf8(c.name));
    // whyNotBelowFolder gives a reason only when it refuses a name, so an empty result means the
    // name can be restored.
    CHECK(!whyNotBelowFolder(c.name).has_value() == c.restorable);
  }
}

TEST_CASE("a name pattern: * any characters with separators, ? one, letter case aside") {
  struct Case {
    const wchar_t* name;
    const wchar_t* pattern;
    bool matches;
  };
  // A star crosses separators ("2024\\q\\a.pdf" matches "2024\\*.pdf"), and a slash in the pattern
  // matches a backslash in the name; the last row must end false even though its pattern has many
  // stars and its name a long run of one letter.
  const Case cases[] = {
      {L"a.txt", L"a.txt", true},
      {L"A.TXT", L"a.txt", true},
      {L"a.txt", L"b.txt", false},
      {L"2024\\a.pdf", L"2024\\*", true},
      {L"2024\\q\\a.pdf", L"2024\\*.pdf", true},
      {L"2024\\a.pdf", L"2024/*.pdf", true},
      {L"2024\\a.pdfx", L"*.pdf", false},
      {L"a.pdf", L"*.pdf*", true},
      {L"ab", L"a?", true},
      {L"a", L"a?", false},
      {L"abc", L"a*b*c", true},
      {L"abbbc", L"a*b*c", true},
      {L"acb", L"a*b*c", false},
      {L"", L"*", true},
      {L"", L"?", false},
      {L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", L"*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases) {
    CAPTURE(utf8(c.name));
    CAPTURE(utf8(c.pattern));
    CHECK(matchesNamePattern(c.name, c.pattern) == c.matches);
  }
}

TEST_CASE("JSON strings escape quotes, backslashes, controls and halves of characters") {
  struct Case {
    std::wstring text;
    std::wstring json;
  };
  const Case cases[] = {
      {L"plain", L"\"plain\""},
      {L"a\\b.pdf", L"\"a\\\\b.pdf\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"tab\there\nline\rend", L"\"tab\\there\\nline\\rend\""},
      {std::wstring(L"nul\0x", 5), L"\"nul\\u0000x\""},
      {L"\x1f\x7f", L"\"\\u001f\\u007f\""},
      {L"\u4e2d\u00e9", L"\"\u4e2d\u00e9\""},
      {L"\U0001F600", L"\"\U0001F600\""},
      {std::wstring(1, wchar_t(0xD800)) + L"x", L"\"\\ud800x\""},
      {L"x" + std::wstring(1, wchar_t(0xDC00)), L"\"x\\udc00\""},
  };
  for (const Case& c : cases) {
    CAPTURE(utf8(c.json));
    CHECK(jsonString(c.text) == c.json);
  }
}

TEST_CASE("list lines: tsv cells and JSON values for rows with and without document fields") {
  // The fields go in jsonLine's order: key, name, size, modified, sha256, kind.
  const ListedDocument full{L"7", L"a\\b.pdf", 3, L"2024-05-01T10:00:00.0000000Z", L"ab12", kvListedFile};
  CHECK(tsvLine(full) == L"7\ta\\b.pdf\t3\t2024-05-01T10:00:00.0000000Z\tab12\tfile\n");
  CHECK(jsonLine(full) == L"{\"key\":\"7\",\"name\":\"a\\\\b.pdf\",\"size\":3,\"modified\":"
                          L"\"2024-05-01T10:00:00.0000000Z\",\"sha256\":\"ab12\",\"kind\":\"file\"}\n");
  // The text form puts size and modified before the name and leaves out sha256 and the kind of a
  // file row.
  CHECK(textLine(full) == L"7\t3\t2024-05-01T10:00:00.0000000Z\ta\\b.pdf\n");

  // A Null field of a row stored without its name; a text key; a name with a tab.
  const ListedDocument bare{L"'k''1'", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kvListedNull};
  // In tsv, an absent field is an empty cell and the kind is still spelled out.
  CHECK(tsvLine(bare) == L"'k''1'\t\t\t\t\tnull\n");
  CHECK(jsonLine(bare) == L"{\"key\":\"'k''1'\",\"name\":null,\"size\":null,\"modified\":null,\"sha256\":null,"
                          L"\"kind\":\"null\"}\n");
  CHECK(textLine(bare) == L"'k''1'\tNull\t-\t-\n");
  const ListedDocument tabbed{L"8", L"a\tb", 1, std::nullopt, std::nullopt, kvListedText};
  // A name holding a tab is written in the E'…' escaped form, so the tab cannot split the line's
  // cells.
  CHECK(tsvLine(tabbed) == L"8\tE'a\\tb'\t1\t\t\ttext\n");
  // Unlike the file row, the text row ends with its kind, here text.
  CHECK(textLine(tabbed) == L"8\t1\t-\tE'a\\tb'\ttext\n");
}
