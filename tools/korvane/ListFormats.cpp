/*
 * Turns one listed row of the document store into a line of text, of tab-separated values or of
 * JSON. The three formats share kindWord for the row's kind. An absent value shows as a dash in
 * text, an empty cell in tsv and null in JSON. jsonString escapes quotes, backslashes and control
 * characters, keeps a paired surrogate as one character and escapes a lone half.
 */
#include "ListFormats.h"

#include <cwchar>

#include "RecordKey.h"

namespace korvane::cli {
namespace {

// A dash stands for an absent value in the text format.
std::wstring orDash(const std::optional<std::wstring>& text) { return text ? *text : L"-"; }

// These are the UTF-16 surrogate ranges; a high half followed by a low half forms one character.
bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::wstring unicodeEscape(wchar_t c) {
  wchar_t text[8];
  std::swprintf(text, sizeof text / sizeof *text, L"\\u%04x", static_cast<unsigned>(c));
  return text;
}

std::wstring jsonTextOrNull(const std::optional<std::wstring>& text) { return text ? jsonString(*text) : L"null"; }

}  // namespace

const wchar_t* kindWord(KorvaneListedKind kind) {
  switch (kind) {
    case kvListedFile: return L"file";
    case kvListedNull: return L"null";
    case kvListedText: return L"text";
    case kvListedNumber: return L"number";
    case kvListedMissingObject: return L"missing";
    // kvListedOther, and any kind not named above, prints as other.
    default: return L"other";
  }
}

std::wstring textLine(const ListedDocument& row) {
  std::wstring line = row.key + L"\t" + (row.bytes ? std::to_wstring(*row.bytes) : L"Null") + L"\t" +
                      orDash(row.modified) + L"\t" + (row.name ? printedName(*row.name) : L"-");
  // Text names the kind only for rows that hold neither a file nor Null, whose size column already
  // says which.
  if (row.kind != kvListedFile && row.kind != kvListedNull) line += std::wstring(L"\t") + kindWord(row.kind);
  return line + L"\n";
}

std::wstring tsvHeader() { return L"key\tname\tsize\tmodified\tsha256\tkind\n"; }

std::wstring tsvLine(const ListedDocument& row) {
  return row.key + L"\t" + (row.name ? printedName(*row.name) : L"") + L"\t" +
         (row.bytes ? std::to_wstring(*row.bytes) : L"") + L"\t" + row.modified.value_or(L"") + L"\t" +
         row.sha256.value_or(L"") + L"\t" + kindWord(row.kind) + L"\n";
}

std::wstring jsonLine(const ListedDocument& row) {
  return L"{\"key\":" + jsonString(row.key) + L",\"name\":" + jsonTextOrNull(row.name) +
         L",\"size\":" + (row.bytes ? std::to_wstring(*row.bytes) : L"null") + L",\"modified\":" +
         jsonTextOrNull(row.modified) + L",\"sha256\":" + jsonTextOrNull(row.sha256) + L",\"kind\":\"" +
         kindWord(row.kind) + L"\"}\n";
}

std::wstring jsonString(std::wstring_view text) {
  std::wstring json = L"\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"' || c == L'\\') {
      json += L'\\';
      json += c;
    } else if (c == L'\n') {
      json += L"\\n";
    } else if (c == L'\t') {
      json += L"\\t";
    } else if (c == L'\r') {
      json += L"\\r";
    } else if (c < 0x20 || c == 0x7F) {
      json += unicodeEscape(c);
    } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      json += c;
      json += text[++i];
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      // Half of a character cannot be written as UTF-8: its escape can.
      json += unicodeEscape(c);
    } else {
      json += c;
    }
  }
  return json + L"\"";
}

}  // namespace korvane::cli
