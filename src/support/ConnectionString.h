// A connection string as clients write them for ADO and ODBC:
// keyword=value pairs separated by semicolons, read once into one value that
// says which engine serves it and holds its pairs.
//
// A value in braces ({SQLite3}) or in quotes ("..." or '...') may hold
// semicolons of its own; inside quotes, the quote doubled stands for itself
// ('it''s.db' is it's.db). Keywords are compared without regard to letter
// case. The string goes to:
// - the engine embedded in the library when its Provider is Korvane.SQLite;
// - ODBC when it names no Provider, or ADO's provider for ODBC (MSDASQL);
// - ADO, through the provider it names, otherwise.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The Provider of the engine embedded in the library.
inline constexpr std::wstring_view EmbeddedProvider = L"Korvane.SQLite";

class ConnectionString {
 public:
  enum class Engine { Embedded, Odbc, Ado };

  // One keyword=value pair: the keyword without the blanks around it, the
  // value without them and without its quotes; no value for a pair that has
  // no '='. `written` is the pair as the string spells it.
  struct Pair {
    std::wstring keyword;
    std::optional<std::wstring> value;
    std::wstring written;
  };

  explicit ConnectionString(std::wstring_view text);

  // The string as the client gave it.
  const std::wstring& text() const { return text_; }
  Engine engine() const { return engine_; }
  // The provider the string names first, without quotes; empty when it
  // names none.
  const std::wstring& provider() const { return provider_; }
  const std::vector<Pair>& pairs() const { return pairs_; }
  // The value of the first pair with `keyword` that has one.
  std::optional<std::wstring> value(std::wstring_view keyword) const;
  // The pairs as written, Provider left out: what an ODBC driver manager
  // is given.
  std::wstring withoutProvider() const;

 private:
  std::wstring text_;
  std::vector<Pair> pairs_;
  std::wstring provider_;
  Engine engine_ = Engine::Odbc;
};

// Whether two keywords (or provider names) are the same, letter case aside.
bool sameKeyword(std::wstring_view a, std::wstring_view b);

// Whether a name that is not `known` is close enough to it to be taken for a
// misspelling of it (DataSource for Data Source, Timout for Timeout): a few
// letters changed, added or removed, fewer for a short name.
bool resembles(std::wstring_view written, std::wstring_view known);

// Whether a provider name that is not Korvane.SQLite is close enough to it
// to be taken for a misspelling of it (Korvane.SQlite3, Korvane.Sqlight).
bool resemblesEmbeddedProvider(std::wstring_view provider);

}  // namespace korvane
