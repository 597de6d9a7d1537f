/*
 * Converts the after key for a numeric key field, maps SQLite's typeof() names to StoredKind, and
 * builds a page's SQL from PageSql's parts. rows() nests lastKeyOfPage, which nests keysInOrder,
 * so each level repeats the after condition and its parameter.
 */
#include "database/Listing.h"

#include "support/KeyLiteral.h"
#include "support/Text.h"

#include <variant>

namespace korvane {

SqlKey afterKeyFor(const SqlKey& after, bool numericKeyField) {
  const auto* text = std::get_if<std::wstring>(&after);
  if (!text || !numericKeyField) return after;
  // Only a parsed number replaces the text: " 42 " becomes 42, while "'abc'" parses to a text and
  // the original stays.
  if (auto number = parseKeyLiteral(trimmed(*text)); number && !std::holds_alternative<std::wstring>(*number)) {
    return *number;
  }
  return after;
}

StoredKind kindOfSqliteValue(std::wstring_view typeName) {
  if (typeName == L"blob") return StoredKind::File;
  if (typeName == L"text") return StoredKind::Text;
  if (typeName == L"integer" || typeName == L"real") return StoredKind::Number;
  // "null" and any unknown name both give Null.
  return StoredKind::Null;
}

std::wstring PageSql::keyedRowsAfter() const {
  return L" FROM " + table + L" WHERE " + keyed + (after ? L" AND " + key + L" > ?" : L"");
}

std::wstring PageSql::keysInOrder() const { return L"SELECT " + key + keyedRowsAfter() + L" ORDER BY " + key; }

std::wstring PageSql::lastKeyOfPage(std::size_t maxRows) const {
  // With maxRows 10 the subquery picks the tenth key (OFFSET 9). When fewer rows are left it
  // yields NULL, so coalesce compares each row with its own key and rows() takes them all.
  return L"coalesce((" + keysInOrder() + L" LIMIT 1 OFFSET " + std::to_wstring(maxRows - 1) + L"), " + key + L")";
}

std::wstring PageSql::rows(const std::wstring& columns, const std::optional<std::wstring>& lastKey) const {
  return L"SELECT " + columns + keyedRowsAfter() + (lastKey ? L" AND " + key + L" <= " + *lastKey : L"") +
         L" ORDER BY " + key;
}

std::wstring PageSql::rowsWithoutKey() const {
  return L"SELECT count(*) FROM " + table + L" WHERE NOT (" + keyed + L")";
}

}  // namespace korvane
