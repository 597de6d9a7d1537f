#include "RecordKey.h"

#include <climits>
#include <cwchar>

namespace korvane::cli {
namespace {

bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether text[i] cannot be printed as itself on a line: a control
// character, a line or paragraph separator, or half of a surrogate pair
// without its other half.
bool needsEscape(std::wstring_view text, std::size_t i) {
  const wchar_t c = text[i];
  // Tab, line feed and carriage return are below 0x20 and so pass this test, but escaped gives
  // them their short escapes before it ever asks here.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
  // A high surrogate prints as itself only when a low one follows it; at the text's end, or before
  // any other unit, it is lone.
  if (isHighSurrogate(c)) return i + 1 >= text.size() || !isLowSurrogate(text[i + 1]);
  if (isLowSurrogate(c)) return i == 0 || !isHighSurrogate(text[i - 1]);
  return false;
}

std::wstring escaped(std::wstring_view text) {
  std::wstring out = L"E'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'\t': out += L"\\t"; continue;
      case L'\n': out += L"\\n"; continue;
      case L'\r': out += L"\\r"; continue;
      case L'\\': out += L"\\\\"; continue;
      case L'\'': out += L"''"; continue;
      default: break;
    }
    if (needsEscape(text, i)) {
      wchar_t unit[8];
      std::swprintf(unit, 8, L"\\u%04X", static_cast<unsigned>(c));
      out += unit;
    } else {
      out += c;
    }
  }
  return out + L"'";
}

std::optional<unsigned> hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return std::nullopt;
}

// The text of an escaped key, E'...' (or e'...'); nothing for any other
// spelling, and for an escape the form does not have.
std::optional<std::wstring> unescaped(std::wstring_view spelling) {
  // E'' is the shortest valid spelling, size 3, and gives the empty text.
  if (spelling.size() < 3 || (spelling[0] != L'E' && spelling[0] != L'e') || spelling[1] != L'\'' ||
      spelling.back() != L'\'') {
    return std::nullopt;
  }
  // inner drops the E' prefix and the closing apostrophe: for E'a\tb' it is a\tb.
  const std::wstring_view inner = spelling.substr(2, spelling.size() - 3);
  std::wstring text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const wchar_t c = inner[i];
    if (c == L'\'') {
      if (i + 1 >= inner.size() || inner[i + 1] != L'\'') return std::nullopt;  // a lone apostrophe
      text += c;
      ++i;
      continue;
    }
    if (c != L'\\') {
      text += c;
      continue;
    }
    // A backslash as the last unit has nothing to escape, so the whole spelling is rejected.
    if (++i >= inner.size()) return std::nullopt;
    switch (inner[i]) {
      case L't': text += L'\t'; break;
      case L'n': text += L'\n'; break;
      case L'r': text += L'\r'; break;
      case L'\\': text += L'\\'; break;
      case L'\'': text += L'\''; break;
      case L'u': {
        unsigned unit = 0;
        for (std::size_t d = 1; d <= 4; ++d) {
          const auto digit = i + d < inner.size() ? hexDigit(inner[i + d]) : std::nullopt;
          if (!digit) return std::nullopt;
          unit = unit * 16 + *digit;
        }
        text += static_cast<wchar_t>(unit);
        // i is left on the last digit, and the loop's ++i moves past it.
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return text;
}

}  // namespace

std::optional<RecordKey> RecordKey::parse(std::wstring_view text) {
  // The plain spelling wins, so 'a\b' keeps its backslash; an escaped spelling is tried only when
  // parseKeyLiteral gives nothing.
  if (auto key = parseKeyLiteral(text)) return RecordKey(std::wstring(text), *std::move(key));
  if (auto escapedText = unescaped(text)) return RecordKey(std::wstring(text), KeyLiteral(*std::move(escapedText)));
  return std::nullopt;
}

Variant RecordKey::forWrite() const {
  if (const auto* whole = std::get_if<std::int64_t>(&key_)) {
    // A value that fits a long goes as the 32-bit form; one beyond it, such as 3000000000, goes as
    // VT_I8.
    if (*whole >= LONG_MIN && *whole <= LONG_MAX) return Variant::integer(static_cast<long>(*whole));
    Variant value;
    V_VT(value.get()) = VT_I8;
    V_I8(value.get()) = *whole;
    return value;
  }
  // Whole numbers above the signed 64-bit range are held as uint64 and go as VT_UI8.
  if (const auto* above = std::get_if<std::uint64_t>(&key_)) {
    Variant value;
    V_VT(value.get()) = VT_UI8;
    V_UI8(value.get()) = *above;
    return value;
  }
  if (const auto* real = std::get_if<double>(&key_)) return Variant::real(*real);
  return Variant::text(std::get<std::wstring>(key_));
}

std::wstring RecordKey::valueText() const {
  if (const auto* text = std::get_if<std::wstring>(&key_)) return *text;
  return spellKeyLiteral(key_);
}

Variant RecordKey::forRead() const {
  // A text key goes back in its quoted spelling from spellKeyLiteral; numbers go as for a write.
  if (std::holds_alternative<std::wstring>(key_)) return Variant::text(spellKeyLiteral(key_));
  return forWrite();
}

// The first unit that needs an escape makes the whole name escaped; otherwise the name is returned
// unchanged.
std::wstring printedName(const std::wstring& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (needsEscape(name, i)) return escaped(name);
  }
  return name;
}

std::wstring printedKey(const KeyLiteral& key) {
  if (const auto* text = std::get_if<std::wstring>(&key)) {
    for (std::size_t i = 0; i < text->size(); ++i) {
      if (needsEscape(*text, i)) return escaped(*text);
    }
  }
  // Numbers, and texts with nothing to escape, use spellKeyLiteral's spelling.
  return spellKeyLiteral(key);
}

}  // namespace korvane::cli
