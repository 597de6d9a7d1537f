#include "Store.h"

#include <cwchar>
#include <cwctype>

namespace standin {
namespace {

constexpr HRESULT DbErrorsInCommand = static_cast<HRESULT>(0x80040E14);  // DB_E_ERRORSINCOMMAND
constexpr HRESULT DbCantConvertValue = static_cast<HRESULT>(0x80040E07);  // DB_E_CANTCONVERTVALUE

// The message quotes the token where parsing stopped: near L"FORM" gives Incorrect syntax near
// 'FORM'.
Error syntaxError(std::wstring_view near) {
  return {DbErrorsInCommand, L"Incorrect syntax near '" + std::wstring(near) + L"'."};
}

Error typeMismatch() { return {DbCantConvertValue, L"Data type mismatch in criteria expression."}; }

bool isNameCharacter(wchar_t c) { return std::iswalnum(c) || c == L'_' || c == L'$'; }

// The tokens of a query: names (with their marks and dots), keywords,
// punctuation, numbers and text literals.
class Tokens {
 public:
  // Keeps only a view, so the query text must outlive the Tokens; only next and skipSpace move
  // position_.
  explicit Tokens(std::wstring_view text) : text_(text) {}

  bool atEnd() {
    skipSpace();
    return position_ >= text_.size();
  }
  // Reads a token and then restores the position, so peek followed by next returns the same token
  // twice.
  std::wstring_view peek() {
    const size_t start = position_;
    const std::wstring_view token = next();
    position_ = start;
    return token;
  }
  // Returns an empty view at the end of the text. A token is a quoted literal, a run of name
  // characters, dots, marked parts and signs, or else a single character.
  std::wstring_view next() {
    skipSpace();
    const size_t start = position_;
    if (position_ >= text_.size()) return {};
    const wchar_t c = text_[position_];
    // A literal runs to the first apostrophe that is not doubled: 'it''s' is one token of seven
    // characters. Without a closing apostrophe it runs to the end of the text.
    if (c == L'\'') {
      for (++position_; position_ < text_.size(); ++position_) {
        if (text_[position_] != L'\'') continue;
        // A doubled apostrophe is stepped over as a pair so that it does not end the literal.
        if (position_ + 1 < text_.size() && text_[position_ + 1] == L'\'') {
          ++position_;
        } else {
          ++position_;
          break;
        }
      }
    } else if (c == L'[' || c == L'"' || c == L'`' || isNameCharacter(c) || c == L'-' || c == L'+' ||
               c == L'.') {
      // Marked parts such as [a b] are taken whole up to their closing mark, so spaces and dots
      // inside stay in the token; an unclosed mark takes the rest of the text.
      while (position_ < text_.size()) {
        const wchar_t d = text_[position_];
        if (d == L'[' || d == L'"' || d == L'`') {
          const wchar_t closing = d == L'[' ? L']' : d;
          const size_t end = text_.find(closing, position_ + 1);
          position_ = end == std::wstring_view::npos ? text_.size() : end + 1;
        } else if (isNameCharacter(d) || d == L'.' || ((d == L'-' || d == L'+') && position_ == start) ||
                   ((d == L'-' || d == L'+') && (text_[position_ - 1] == L'e' || text_[position_ - 1] == L'E'))) {
          // A sign joins only as the token's first character or right after e or E, so -1.5e-3 is
          // one token while a-b stops after a.
          ++position_;
        } else {
          break;
        }
      }
    } else {
      // Any other character, such as =, a comma or *, is a token by itself.
      ++position_;
    }
    return text_.substr(start, position_ - start);
  }

 private:
  void skipSpace() {
    while (position_ < text_.size() && std::iswspace(text_[position_])) ++position_;
  }
  std::wstring_view text_;
  size_t position_ = 0;
};

// Compares case-insensitively, so the keyword must be given in lower case to ever match.
bool isKeyword(std::wstring_view token, const wchar_t* keyword) { return lowerCase(token) == keyword; }

// Refusing the three keywords makes SELECT FROM t fail at FROM instead of reading FROM as a
// column. A name starts with a mark, a letter or an underscore, so numbers and literals are never
// names.
bool isName(std::wstring_view token) {
  if (token.empty() || isKeyword(token, L"select") || isKeyword(token, L"from") || isKeyword(token, L"where")) {
    return false;
  }
  const wchar_t first = token.front();
  return first == L'[' || first == L'"' || first == L'`' || std::iswalpha(first) || first == L'_';
}

// Accepted only when wcstod consumes the whole token and it ends in a digit or a dot: 12, -3.5 and
// 1e3 pass, while words wcstod also reads, such as inf or nan, do not.
std::optional<double> number(std::wstring_view token) {
  if (token.empty()) return std::nullopt;
  const std::wstring text(token);
  wchar_t* end = nullptr;
  const double value = std::wcstod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(std::iswdigit(text.back()) || text.back() == L'.')) {
    return std::nullopt;
  }
  return value;
}

// A quoted token becomes its text with each doubled apostrophe kept once, so 'it''s' gives it's.
// Other tokens are tried as numbers, and nullopt means neither.
std::optional<std::variant<double, std::wstring>> literal(std::wstring_view token) {
  if (token.size() >= 2 && token.front() == L'\'' && token.back() == L'\'') {
    std::wstring text;
    for (size_t i = 1; i + 1 < token.size(); ++i) {
      text += token[i];
      if (token[i] == L'\'') ++i;  // '' stands for one apostrophe
    }
    return text;
  }
  if (auto value = number(token)) return *value;
  return std::nullopt;
}

// Converts with the invariant locale, so the decimal separator does not depend on the machine; a
// value that cannot become VT_R8 gives nullopt.
std::optional<double> asNumber(const VARIANT& value) {
  Variant real;
  if (FAILED(VariantChangeTypeEx(real.get(), const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0, VT_R8))) {
    return std::nullopt;
  }
  return V_R8(real.get());
}

}  // namespace

// A linear search ignoring letter case; with duplicate names the first column wins.
std::optional<size_t> Table::column(std::wstring_view name) const {
  const std::wstring wanted = lowerCase(name);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (lowerCase(columns[i].name) == wanted) return i;
  }
  return std::nullopt;
}

// Marks and qualification are dropped before the lookup, so [dbo].[Items] finds the table stored
// as items.
Table* Database::table(std::wstring_view name) {
  const auto found = tables.find(lowerCase(plainName(name)));
  return found == tables.end() ? nullptr : &found->second;
}

// Numbers without a description of their own get a generic one. The HRESULT is an error in the
// control facility carrying the number in its low bits.
Error adoError(int number) {
  const wchar_t* description = L"Unknown ADO error.";
  switch (number) {
    case 3001:
      description = L"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.";
      break;
    case 3021:
      description = L"Either BOF or EOF is True, or the current record has been deleted. Requested operation "
                    L"requires a current record.";
      break;
    case 3219: description = L"Operation is not allowed in this context."; break;
    case 3265:
      description = L"Item cannot be found in the collection corresponding to the requested name or ordinal.";
      break;
    case 3704: description = L"Operation is not allowed when the object is closed."; break;
    case 3705: description = L"Operation is not allowed when the object is open."; break;
    case 3706: description = L"Provider cannot be found. It may not be properly installed."; break;
    case 3709:
      description = L"The connection cannot be used to perform this operation. It is either closed or invalid in "
                    L"this context.";
      break;
  }
  return {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number), description};
}

// Reads the parts strictly in order and returns at the first one out of place. Column names are
// stored plain, while the table name keeps its marks for Database::table to strip.
std::variant<Query, Error> parseQuery(std::wstring_view text) {
  Tokens tokens(text);
  Query query;
  // When the first word is not SELECT, the message quotes the first six characters of the raw
  // text.
  if (!isKeyword(tokens.next(), L"select")) return syntaxError(text.substr(0, 6));
  if (tokens.peek() == L"*") {
    tokens.next();
  } else {
    for (;;) {
      const std::wstring_view name = tokens.next();
      if (!isName(name)) return syntaxError(name);
      query.columns.push_back(plainName(name));
      // A comma continues the list, so SELECT a, FROM t fails because FROM is not a name.
      if (tokens.peek() != L",") break;
      tokens.next();
    }
  }
  if (const auto from = tokens.next(); !isKeyword(from, L"from")) return syntaxError(from);
  const std::wstring_view table = tokens.next();
  if (!isName(table)) return syntaxError(table);
  query.table = std::wstring(table);
  if (tokens.atEnd()) return query;
  if (const auto where = tokens.next(); !isKeyword(where, L"where")) return syntaxError(where);
  const std::wstring_view column = tokens.next();
  if (!isName(column)) return syntaxError(column);
  if (const auto equals = tokens.next(); equals != L"=") return syntaxError(equals);
  // With nothing after the equals sign, WHERE a = reports the = itself.
  if (tokens.atEnd()) return syntaxError(L"=");
  const std::wstring_view value = tokens.next();
  const auto parsed = literal(value);
  // A value that is neither quoted text nor a number, such as a bare name, is reported as a
  // column: WHERE a = b gives Invalid column name 'b'.
  if (!parsed) return Error{DbErrorsInCommand, L"Invalid column name '" + plainName(value) + L"'."};
  // Anything left after the literal is an error, so only one condition is ever accepted.
  if (!tokens.atEnd()) return syntaxError(tokens.next());
  query.where = Query::Condition{plainName(column), *parsed};
  return query;
}

// The column is looked up on each call, so a condition on an unknown column fails at the first row
// tested rather than at parsing.
std::variant<bool, Error> rowMatches(const Table& table, size_t row, const Query::Condition& condition) {
  const auto column = table.column(condition.column);
  if (!column) return Error{DbErrorsInCommand, L"Invalid column name '" + condition.column + L"'."};
  const VARIANT& value = *table.rows[row][*column].get();
  switch (table.columns[*column].type) {
    case ColumnType::Text:
      if (!std::holds_alternative<std::wstring>(condition.literal)) return typeMismatch();
      // Text compares exactly, letter case included, and embedded zeros count through the BSTR's
      // length. A stored Null or any non-string value never matches.
      return V_VT(&value) == VT_BSTR && std::wstring_view(V_BSTR(&value), SysStringLen(V_BSTR(&value))) ==
                                            std::get<std::wstring>(condition.literal);
    case ColumnType::Integer:
    case ColumnType::Double:
    case ColumnType::Decimal:
    case ColumnType::Currency: {
      std::optional<double> wanted;
      // A quoted literal is read as a number too, so WHERE Id = '3' matches a stored 3 while WHERE
      // Id = 'x' is a type mismatch.
      if (const auto* real = std::get_if<double>(&condition.literal)) {
        wanted = *real;
      } else {
        wanted = number(std::get<std::wstring>(condition.literal));
      }
      if (!wanted) return typeMismatch();
      // Null never equals a literal, and a stored value that will not convert does not match
      // either.
      if (V_VT(&value) == VT_NULL) return false;
      const auto actual = asNumber(value);
      return actual && *actual == *wanted;
    }
    default:
      // Binary and Date columns cannot be compared with a literal at all.
      return typeMismatch();
  }
}

// Keeps the last dot-separated part without its marks: dbo.Items gives Items, and [a.b] gives a.b.
std::wstring plainName(std::wstring_view name) {
  const size_t dot = name.find_last_of(L'.');
  std::wstring_view last = name;
  // A dot inside marks belongs to the name.
  if (dot != std::wstring_view::npos && !(name.back() == L']' || name.back() == L'"' || name.back() == L'`')) {
    last = name.substr(dot + 1);
  } else if (dot != std::wstring_view::npos) {
    const wchar_t opening = name.back() == L']' ? L'[' : name.back();
    // Searching back from before the closing mark finds the mark that opens the last part. For
    // quotes both marks are the same character, hence the start one place earlier: x.[a.b] gives
    // [a.b].
    last = name.substr(name.find_last_of(opening, name.size() - 2));
  }
  if (last.size() >= 2 && (last.front() == L'[' || last.front() == L'"' || last.front() == L'`')) {
    last = last.substr(1, last.size() - 2);
  }
  return std::wstring(last);
}

std::wstring lowerCase(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return lower;
}

// A null BSTR shows as two quotes with nothing between; embedded zeros are kept because the length
// comes from SysStringLen.
std::wstring quoted(BSTR text) {
  return L"\"" + std::wstring(text ? text : L"", SysStringLen(text)) + L"\"";
}

// A VT_ERROR holding DISP_E_PARAMNOTFOUND is how automation passes a left-out optional argument,
// so it is logged as missing. Byte arrays show only their bounds, not their bytes.
std::wstring describe(const VARIANT& value) {
  wchar_t text[64];
  switch (V_VT(&value)) {
    case VT_EMPTY: return L"Empty";
    case VT_NULL: return L"Null";
    case VT_ERROR:
      if (V_ERROR(&value) == DISP_E_PARAMNOTFOUND) return L"missing";
      std::swprintf(text, 64, L"VT_ERROR 0x%08lX", static_cast<unsigned long>(V_ERROR(&value)));
      return text;
    case VT_BSTR: return L"VT_BSTR " + quoted(V_BSTR(&value));
    case VT_I2: return L"VT_I2 " + std::to_wstring(V_I2(&value));
    case VT_I4: return L"VT_I4 " + std::to_wstring(V_I4(&value));
    case VT_R8:
      std::swprintf(text, 64, L"VT_R8 %g", V_R8(&value));
      return text;
    case VT_DISPATCH: return L"VT_DISPATCH";
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = V_ARRAY(&value);
      if (!array) return L"VT_ARRAY|VT_UI1 null";
      if (SafeArrayGetDim(array) != 1) return L"VT_ARRAY|VT_UI1 of " + std::to_wstring(SafeArrayGetDim(array)) + L" dimensions";
      // The bounds start as 0..-1, so an array whose bounds are not filled in logs as empty.
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(array, 1, &lower);
      SafeArrayGetUBound(array, 1, &upper);
      return L"VT_ARRAY|VT_UI1 " + std::to_wstring(lower) + L".." + std::to_wstring(upper);
    }
    default:
      std::swprintf(text, 64, L"VT 0x%04X", V_VT(&value));
      return text;
  }
}

// Returns every field to its starting state, so no database, injection, call count or option
// reaches the next test; clearing kept_ releases what by-reference answers pointed to.
void Store::reset() {
  databases_.clear();
  log_.clear();
  calls_.clear();
  injections_.clear();
  misbehaviour_ = 0;
  kept_.clear();
  chunkEnd = VT_NULL;
  connectionStringReadBack.reset();
  reportedSizes.clear();
  liveObjects = 0;
}

// Lookup ignores letter case and returns null for an unknown data source, where createDatabase
// would add one.
Database* Store::database(std::wstring_view dataSource) {
  const auto found = databases_.find(lowerCase(dataSource));
  return found == databases_.end() ? nullptr : &found->second;
}

// Logs name(arguments), or just the name, and raises the per-name count, so the first call is
// occurrence 1. The previous call's misbehaviour is cleared first. Matching injections apply in
// registration order, each later one replacing an earlier one of its kind.
Outcome Store::enter(std::wstring_view call, std::wstring_view arguments) {
  std::wstring line(call);
  if (!arguments.empty()) line += L"(" + std::wstring(arguments) + L")";
  log_.push_back(std::move(line));
  const long count = ++calls_[std::wstring(call)];
  misbehaviour_ = 0;
  Outcome failure;
  for (const Injection& injection : injections_) {
    if (injection.call != call || injection.occurrence != count) continue;
    if (const auto* error = std::get_if<Error>(&injection.effect)) {
      failure = *error;
    } else {
      misbehaviour_ = std::get<long>(injection.effect);
    }
  }
  return failure;
}

// One line per entry, notes included, each ending in a newline; an empty log gives an empty
// string.
std::wstring Store::log() const {
  std::wstring text;
  for (const std::wstring& line : log_) text += line + L"\n";
  return text;
}

// Occurrence counts from 1 per call name, compared exactly with the name given to enter; an
// injection stays until reset but fires only at its count.
void Store::failCall(std::wstring call, long occurrence, HRESULT code, std::wstring description) {
  injections_.push_back({std::move(call), occurrence, Error{code, std::move(description)}});
}

void Store::misbehave(std::wstring call, long occurrence, long misbehaviour) {
  injections_.push_back({std::move(call), occurrence, misbehaviour});
}

Store& store() {
  static Store instance;
  return instance;
}

}  // namespace standin
