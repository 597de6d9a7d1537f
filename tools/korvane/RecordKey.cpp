#include "RecordKey.h"

#include <climits>

namespace korvane::cli {

std::optional<RecordKey> RecordKey::parse(std::wstring_view text) {
  auto key = parseKeyLiteral(text);
  if (!key) return std::nullopt;
  return RecordKey(std::wstring(text), *std::move(key));
}

Variant RecordKey::forWrite() const {
  if (const auto* whole = std::get_if<std::int64_t>(&key_)) {
    if (*whole >= LONG_MIN && *whole <= LONG_MAX) return Variant::integer(static_cast<long>(*whole));
    Variant value;
    V_VT(value.get()) = VT_I8;
    V_I8(value.get()) = *whole;
    return value;
  }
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
  if (std::holds_alternative<std::wstring>(key_)) return Variant::text(spelling_);
  return forWrite();
}

}  // namespace korvane::cli
