// What of a client's names may reach the database's SQL: plain identifiers,
// each rendered one way. Everything else is refused before a database or a
// file is touched. (Keys never reach SQL text as the client wrote them: see
// ReadSession.h and RecordKeys.h.)
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A table or field name, and the one way such a name reaches SQL text.
//
// A client's name is identifiers of letters, digits, '_' and '$', optionally
// qualified with dots, each of which may be enclosed in [], "" or `` (to pass
// a reserved word, a name beginning with a digit, or keep its letter case).
// A part that is not enclosed begins with a letter or '_', so that it can be
// neither a number nor a parameter marker ($1).
//
// A name the database's own catalog reports (a key column, say) may hold any
// character: it is one part, always enclosed.
class SqlName {
 public:
  // Throws Failure naming `what` (e.g. L"Table") for anything else.
  static SqlName parse(std::wstring_view what, std::wstring_view text);
  // The same, nothing for anything else.
  static std::optional<SqlName> tryParse(std::wstring_view text);
  // A column or table name exactly as the database's catalog gives it.
  // Throws Failure for a name that no quoting can carry (empty, or holding
  // a zero character).
  static SqlName fromCatalog(std::wstring_view name);

  // The name for SQL text. Plain parts go as the client wrote them, so the
  // database folds their case as it does for any unquoted name; enclosed
  // parts are enclosed in `quote`, the database's own identifier quote ('['
  // encloses in []), with the closing quote doubled inside, so that no name
  // can end its quote early.
  std::wstring render(wchar_t quote) const;
  // The name's last part without enclosing marks: the column or table name.
  const std::wstring& unqualified() const { return parts_.back().name; }
  const std::wstring& text() const { return text_; }

 private:
  struct Part {
    std::wstring name;
    bool enclosed;
  };
  std::wstring text_;
  std::vector<Part> parts_;
};

}  // namespace korvane
