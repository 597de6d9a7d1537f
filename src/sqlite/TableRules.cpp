#include "sqlite/TableRules.h"

#include "database/SqlNames.h"
#include "support/UnicodeText.h"

#include <cctype>
#include <string_view>

namespace korvane::embedded {
namespace {

bool isWordCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '_' || c == '$' || byte >= 0x80;
}

// Whether SQL text holds the word CHECK, in any letter case, as a word of its
// own. A name or a string that holds it counts too: cautious, not exact.
bool holdsCheckWord(std::string_view sql) {
  constexpr std::string_view word = "check";
  for (std::size_t at = 0; at + word.size() <= sql.size(); ++at) {
    if (sqlite3_strnicmp(sql.data() + at, word.data(), static_cast<int>(word.size())) != 0) continue;
    const bool starts = at == 0 || !isWordCharacter(sql[at - 1]);
    const bool ends = at + word.size() == sql.size() || !isWordCharacter(sql[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::wstring rulesQuestion(const ImageColumn& column) {
  const std::wstring catalog = SqlName::fromCatalog(fromUtf8(column.schema)).render(L'"') + L".sqlite_schema";
  // The table's own SQL (for its CHECK constraints), and whether any of the
  // other rules is there: a trigger, a generated column, an index that holds
  // the field or an expression, a partial index.
  return L"(SELECT sql FROM " + catalog + L" WHERE type = 'table' AND name = ?2 COLLATE NOCASE), "
         L"EXISTS (SELECT 1 FROM " + catalog + L" WHERE type = 'trigger' AND tbl_name = ?2 COLLATE NOCASE) "
         L"OR EXISTS (SELECT 1 FROM pragma_table_xinfo(?2, ?1) WHERE hidden IN (2, 3)) "
         L"OR EXISTS (SELECT 1 FROM pragma_index_list(?2, ?1) AS i, pragma_index_xinfo(i.name, ?1) AS c "
         L"WHERE i.partial OR (c.key AND (c.cid = -2 OR c.name = ?3 COLLATE NOCASE)))";
}

bool rulesReadValues(sqlite3_stmt* row, int first) {
  const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(row, first));
  return sqlite3_column_int(row, first + 1) != 0 || (sql && holdsCheckWord(sql));
}

}  // namespace korvane::embedded
