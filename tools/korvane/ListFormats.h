// The lines of list for a table with document fields: text for people,
// tab-separated values with a header, and JSON lines, each row's key as
// korvane prints keys (get --key takes it back) and its name escaped as keys
// are in the columns of text and tsv.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Korvane_TLB.h"

namespace korvane::cli {

// A listed row of the document store, as the formats take it.
struct ListedDocument {
  std::wstring key;  // printed
  std::optional<std::wstring> name;
  std::optional<std::int64_t> bytes;
  std::optional<std::wstring> modified;
  std::optional<std::wstring> sha256;
  KorvaneListedKind kind;
};

// What a row holds, as the formats name it: file, null, text, number,
// other, missing.
const wchar_t* kindWord(KorvaneListedKind kind);

// "key\tsize\tmodified\tname", with the kind after them for a row that
// holds no file; - for what the row has not.
std::wstring textLine(const ListedDocument& row);

std::wstring tsvHeader();
// key, name, size, modified, sha256, kind; an empty cell for what the row
// has not.
std::wstring tsvLine(const ListedDocument& row);

// {"key":"7","name":"a\\b.pdf","size":3,"modified":"...","sha256":"...","kind":"file"},
// null for what the row has not.
std::wstring jsonLine(const ListedDocument& row);

// A JSON string: in quotes, with ", \ and control characters escaped, and
// halves of characters as \uXXXX.
std::wstring jsonString(std::wstring_view text);

}  // namespace korvane::cli
