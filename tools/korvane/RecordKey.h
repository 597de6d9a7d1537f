// A record key as the command line gives it, in the spelling of
// support/KeyLiteral.h that the library reads too: a number (42, -7, 2.5),
// or a text in apostrophes with every apostrophe inside doubled ('abc',
// 'O''Brien'). Both commands take the same spelling; each passes the key on
// in the form its method expects.
//
// A text that holds a control character (a tab, a line end, ...) is printed
// in a second, escaped form, in the manner of PostgreSQL's E'...', so that
// every key prints on one line, and the commands read that form back too:
// E'a\tb' is a, a tab, b. Inside it a backslash starts an escape: \t, \n,
// \r, \\ (a backslash), \' (an apostrophe, as '' is too) and \uXXXX (the
// UTF-16 unit of four hexadecimal digits). The form is korvane's own: the
// library never sees it, and a key in the plain form means what it always
// meant ('a\b' is a, a backslash, b).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "support/KeyLiteral.h"
#include "support/Variant.h"

namespace korvane::cli {

class RecordKey {
 public:
  // nullopt when the text is neither a number, nor a text in apostrophes,
  // nor an escaped text.
  static std::optional<RecordKey> parse(std::wstring_view text);

  // For WriteFileToDatabase, which compares values: a whole number as a
  // 32- or 64-bit integer (unsigned above the signed range), any other
  // number as a double, a text without its apostrophes.
  Variant forWrite() const;
  // For ReadFileFromDatabase, which takes a text key in apostrophes as SQL
  // writes it: numbers as for a write, a text in the plain form.
  Variant forRead() const;

  // The key as it was given.
  const std::wstring& spelling() const { return spelling_; }
  // The key's value as a name: a number as SQL writes it (01 and 1 are one
  // key), a text without its apostrophes.
  std::wstring valueText() const;

 private:
  RecordKey(std::wstring spelling, KeyLiteral key) : spelling_(std::move(spelling)), key_(std::move(key)) {}

  std::wstring spelling_;
  KeyLiteral key_;
};

// The key as korvane prints it, on one line: the plain spelling, or for a
// text with a control character (C0 and C1 controls, DEL, the line and
// paragraph separators) or a lone surrogate the escaped form.
std::wstring printedKey(const KeyLiteral& key);

// A stored file name as korvane prints it in a column: as it is, or, when
// it holds what printedKey escapes, in the same escaped form (E'a\tb').
std::wstring printedName(const std::wstring& name);

}  // namespace korvane::cli
