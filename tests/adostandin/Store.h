// The stand-in's state, shared by its COM objects and its control functions:
// in-memory databases, the log of every call with its arguments, the failures
// to inject, and the options a test sets. One state per process, used on one
// thread at a time (the objects are apartment-threaded).
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "support/Variant.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin {

using korvane::Variant;

enum class ColumnType { Integer, Text, Binary, Decimal, Date, Currency, Double };

struct Column {
  std::wstring name;
  ColumnType type;
};

struct Table {
  std::wstring name;
  std::vector<Column> columns;
  std::vector<std::vector<Variant>> rows;  // binary values as VT_ARRAY | VT_UI1

  // The column named `name` (letter case aside).
  std::optional<size_t> column(std::wstring_view name) const;
};

struct Database {
  std::map<std::wstring, Table> tables;  // by name in lower case
  Table* table(std::wstring_view name);
};

// A failure as ADO reports it: an HRESULT and the description of its error
// information.
struct Error {
  HRESULT code;
  std::wstring description;
};
using Outcome = std::optional<Error>;  // nothing: success

// ADO's own errors, by their numbers (3021: no current record, ...).
Error adoError(int number);

// A query of the one shape the stand-in answers:
// SELECT <* | names> FROM <table> [WHERE <name>=<literal>].
struct Query {
  std::wstring table;
  std::vector<std::wstring> columns;  // empty for *
  struct Condition {
    std::wstring column;
    std::variant<double, std::wstring> literal;
  };
  std::optional<Condition> where;
};
std::variant<Query, Error> parseQuery(std::wstring_view text);
// Whether the row's value of the condition's column equals its literal;
// an Error when they cannot be compared.
std::variant<bool, Error> rowMatches(const Table& table, size_t row, const Query::Condition& condition);

// A name without its [], "" or `` and without qualification.
std::wstring plainName(std::wstring_view name);
std::wstring lowerCase(std::wstring_view text);

// How the log shows arguments.
std::wstring quoted(BSTR text);
std::wstring describe(const VARIANT& value);

class Store {
 public:
  void reset();

  Database& createDatabase(std::wstring_view dataSource) { return databases_[lowerCase(dataSource)]; }
  Database* database(std::wstring_view dataSource);

  // Logs a call; answers the failure injected for it, if any. A misbehaviour
  // injected for it is the current one until the next call is entered.
  Outcome enter(std::wstring_view call, std::wstring_view arguments);
  // Whether the call being made is to misbehave so (a StandInMisbehaviour).
  bool misbehaving(long misbehaviour) const { return misbehaviour_ == misbehaviour; }
  long misbehaviour() const { return misbehaviour_; }
  void note(std::wstring line) { log_.push_back(std::move(line)); }
  std::wstring log() const;

  void failCall(std::wstring call, long occurrence, HRESULT code, std::wstring description);
  void misbehave(std::wstring call, long occurrence, long misbehaviour);
  // Keeps `value` until the next reset: what a by-reference answer points to.
  Variant& keep(Variant value) { return kept_.emplace_back(std::move(value)); }

  VARTYPE chunkEnd = VT_NULL;
  std::optional<std::wstring> connectionStringReadBack;
  std::map<std::wstring, LONGLONG> reportedSizes;  // by column name in lower case
  long liveObjects = 0;

 private:
  // What a test made of one call.
  struct Injection {
    std::wstring call;
    long occurrence;
    std::variant<Error, long> effect;  // a failure, or a StandInMisbehaviour
  };
  std::map<std::wstring, Database> databases_;  // by data source in lower case
  std::vector<std::wstring> log_;
  std::map<std::wstring, long> calls_;  // how often each call was made
  std::vector<Injection> injections_;
  long misbehaviour_ = 0;
  std::deque<Variant> kept_;  // a deque: what is kept does not move
};

Store& store();

}  // namespace standin
