// ADO providers that break ADO's rules, played by the stand-in ADO provider
// told to misbehave (tests/adostandin/StandInControl.h), and the rules ADO
// documents for real providers. Whatever the provider does, a call of
// CInOutFileDB comes to one of three ends: true with the data moved, false
// with nothing to move and no error object, or false with an error object
// that describes this failure and no other. The process lives on, every ADO
// object is released, a failed read keeps its target and a failed write
// saves nothing.
#include <windows.h>
#include <ocidl.h>
#include <doctest/doctest.h>

#include "AdoTestSupport.h"
#include "CaseTable.h"
#include "ErrorObject.h"
#include "EventSink.h"
#include "Korvane_TLB.h"
#include "StandInControl.h"
#include "support/Bstr.h"
#include "support/SystemText.h"
#include "ado/Interfaces.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
namespace ado = korvane::ado;

namespace {

const Bytes oldContent = pattern(300, 99);
const Bytes content = pattern(10000, 4);

// How a failure with E_FAIL and no description of its own ends: the
// system's text for the code ("Unspecified error" on Windows, "Call failed."
// under Wine), then the code.
const std::string unspecified = toAnsi(korvane::systemMessage(static_cast<DWORD>(E_FAIL))) + " (0x80004005)";

// A client of CInOutFileDB on objects of the DLL the test loads itself, with
// a sink connected for the events.
class Client {
 public:
  Client() {
    REQUIRE(server_.create(CLSID_CInOutFileDB, object_) == S_OK);
    ComPtr<IConnectionPointContainer> container;
    REQUIRE(object_.query(container) == S_OK);
    REQUIRE(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point_.put()) == S_OK);
    REQUIRE(point_->Advise(&sink, &cookie_) == S_OK);
  }
  ~Client() { CHECK(point_->Unadvise(cookie_) == S_OK); }

  // Reads img of the row whose id is `id` into target.bin, in chunks of 4096.
  VARIANT_BOOL read(const AdoFixture& ado, int id) {
    sink.forgetEvents();
    const Bstr connection(adoConnection), file(ado.folder + L"target.bin"), table(L"Files"), image(L"img"),
        key(L"id");
    return object_->ReadFileFromDatabase(connection.get(), file.get(), 4096, table.get(), image.get(), key.get(),
                                         Variant::integer(id));
  }
  // Writes in.bin into img of the row whose id is `id`, or of a new row.
  VARIANT_BOOL write(const AdoFixture& ado, std::optional<int> id) {
    sink.forgetEvents();
    const Bstr connection(adoConnection), file(ado.folder + L"in.bin"), table(L"Files"), image(L"img"),
        key(L"id");
    return object_->WriteFileToDatabase(connection.get(), file.get(), 4096, table.get(), image.get(), key.get(),
                                        id ? Variant::integer(*id) : Variant::missing());
  }

  EventSink sink{DIID_ICInOutFileDBEvents};  // outlives the object's references

 private:
  ServerModule server_;
  ComPtr<ICInOutFileDB> object_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// One transfer with the rows it starts from: a read of row 1, which holds
// `content`, or a write of `content` into a row that holds oldContent, or
// into a new one.
struct Scenario {
  const char* what;
  bool write;
  std::optional<int> id;  // a write without one adds a row
};
const Scenario scenarios[] = {
    {"read", false, 1},
    {"write into row 2", true, 2},
    {"write a new row", true, {}},
};

std::vector<AdoRow> rowsBefore(const Scenario& s) {
  if (!s.write) return {{1, content, {}}};
  return {{1, oldContent, {}}, {2, oldContent, {}}};
}

std::vector<AdoRow> rowsWritten(const Scenario& s) {
  std::vector<AdoRow> rows = rowsBefore(s);
  if (s.id) {
    rows[static_cast<size_t>(*s.id) - 1].img = content;
  } else {
    rows.push_back({{}, content, {}});
  }
  return rows;
}

// The stand-in's table with the scenario's rows, in.bin and target.bin.
void prepare(AdoFixture& ado, const std::vector<AdoRow>& rows) {
  for (const AdoRow& row : rows) ado.insert(row);
  writeFile(ado.folder + L"in.bin", content);
  writeFile(ado.folder + L"target.bin", oldContent);
}

VARIANT_BOOL run(Client& client, const AdoFixture& ado, const Scenario& s) {
  return s.write ? client.write(ado, s.id) : client.read(ado, *s.id);
}

std::string eventsOf(const EventSink& sink) {
  std::string text;
  for (long percentage : sink.percentages()) text += (text.empty() ? "" : " ") + std::to_string(percentage);
  return text;
}

// What a read's target holds, against the field it read.
std::string targetState(const AdoFixture& ado, const Bytes& field) {
  const auto target = readFile(ado.folder + L"target.bin");
  if (target == oldContent) return "target kept";
  if (target == field) return "all " + std::to_string(field.size()) + " bytes";
  if (target && target->size() < field.size() && std::equal(target->begin(), target->end(), field.begin())) {
    return "the first " + std::to_string(target->size()) + " bytes";
  }
  return "other bytes";
}

std::string rowsState(const AdoFixture& ado, const Scenario& s) {
  const std::vector<AdoRow> rows = ado.table();
  if (rows == rowsBefore(s)) return "rows kept";
  if (rows == rowsWritten(s)) return "row holds the file";
  return "rows changed otherwise";
}

// What a call came to, in the words of the tables: "true, events 0 100; all
// 10000 bytes", "false; target kept" (nothing to transfer: no error object),
// "false: <the error object's description>; rows kept". What must never be
// is added: an error object of another source, ADO objects left alive,
// files left behind.
std::string outcomeOf(VARIANT_BOOL result, const Client& client, const AdoFixture& ado, const Scenario& s,
                      const Bytes& field = content) {
  std::string outcome;
  if (result == VARIANT_TRUE) {
    outcome = "true, events " + eventsOf(client.sink);
  } else {
    outcome = "false";
    if (const auto error = takeErrorObject()) {
      outcome += ": " + toAnsi(error->description);
      if (error->source != L"Korvane.CInOutFileDB") outcome += " (from " + toAnsi(error->source) + ")";
    }
  }
  outcome += "; " + (s.write ? rowsState(ado, s) : targetState(ado, field));
  if (const long alive = ado.standIn.liveObjects()) outcome += "; " + std::to_string(alive) + " ADO objects alive";
  std::vector<std::wstring> files = filesIn(ado.folder);
  std::sort(files.begin(), files.end());
  if (files != std::vector<std::wstring>{L"in.bin", L"target.bin"}) outcome += "; files left behind";
  return outcome;
}

// A call as the stand-in logs it and counts it: "Field.GetChunk", #2.
struct Call {
  std::wstring name;
  long occurrence;
  size_t line;  // in the log
};

// The calls of a log that can be made to misbehave: all but the releases.
std::vector<Call> callsOf(const Calls& log) {
  std::vector<Call> calls;
  std::map<std::wstring, long> seen;
  for (size_t line = 0; line < log.size(); ++line) {
    const std::wstring name = log[line].substr(0, log[line].find(L'('));
    if (name.ends_with(L".Release")) continue;
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

bool endsWith(const std::wstring& name, const wchar_t* method) {
  return name.ends_with(std::wstring(L".") + method);
}

// The name Korvane's messages give a call the stand-in logs as `logged`.
std::string korvaneName(const std::wstring& logged) {
  const size_t dot = logged.find(L'.');
  const std::wstring kind = logged.substr(0, dot), method = logged.substr(dot + 1);
  if (method == L"CreateInstance") return "CoCreateInstance(" + toAnsi(kind) + ")";
  if (method == L"QueryInterface") return toAnsi(kind) + ".QueryInterface(_" + toAnsi(kind) + ")";
  if (method.starts_with(L"get_") || method.starts_with(L"put_")) return toAnsi(kind + L"." + method.substr(4));
  return toAnsi(logged);
}

// How a scenario's rows or target end after a failure of the call on
// `line`: a write's row is saved by Update, before the session ends.
std::string keptAfterFailure(const Scenario& s, const Calls& log, size_t line) {
  if (!s.write) return "target kept";
  const auto update = std::find(log.begin(), log.end(), L"Recordset.Update(missing, missing)");
  return update != log.end() && static_cast<size_t>(update - log.begin()) < line ? "row holds the file"
                                                                                  : "rows kept";
}

// The log of the scenario run without misbehaviour.
Calls cleanLog(Client& client, const Scenario& s) {
  AdoFixture ado(L"hostile_ado");
  prepare(ado, rowsBefore(s));
  REQUIRE(run(client, ado, s) == VARIANT_TRUE);
  return ado.standIn.calls();
}

// The outcome of the scenario run without misbehaviour.
std::string cleanOutcome(Client& client, const Scenario& s) {
  AdoFixture ado(L"hostile_ado");
  prepare(ado, rowsBefore(s));
  return outcomeOf(run(client, ado, s), client, ado, s);
}

// Whether a write ends as if nothing went wrong when `call` misbehaves: the
// field's type, asked before the first chunk (a provider that cannot tell it
// is written as before), and after Update has saved the row, the key it was
// saved under (LastKey), which a provider may not be able to say.
bool writeSurvives(const Scenario& s, const Calls& log, const Call& call) {
  if (!s.write) return false;
  if (call.name == L"Field.get_Type") return true;
  const auto update = std::find(log.begin(), log.end(), L"Recordset.Update(missing, missing)");
  return update != log.end() && static_cast<size_t>(update - log.begin()) < call.line &&
         !endsWith(call.name, L"Close");
}

}  // namespace

TEST_CASE("ADO calls that succeed without the object they answer") {
  CaseGroup group("ado calls answering no object");
  Client client;
  for (const Scenario& s : scenarios) {
    const Calls log = cleanLog(client, s);
    for (const Call& call : callsOf(log)) {
      if (!endsWith(call.name, L"CreateInstance") && !endsWith(call.name, L"QueryInterface") &&
          !endsWith(call.name, L"get_Fields") && !endsWith(call.name, L"get_Item")) {
        continue;
      }
      const std::string what = std::string(s.what) + ": " + toAnsi(call.name) + " #" + std::to_string(call.occurrence);
      const std::string expected = writeSurvives(s, log, call)
                                       ? cleanOutcome(client, s)
                                       : "false: ADO " + korvaneName(call.name) + " succeeded but answered no object; " +
                                             keptAfterFailure(s, log, call.line);
      group.row(what, expected, [&] {
        AdoFixture ado(L"hostile_ado");
        prepare(ado, rowsBefore(s));
        ado.standIn.misbehave(call.name, call.occurrence, StandIn_AnswerNoObject);
        return outcomeOf(run(client, ado, s), client, ado, s);
      });
    }
  }

  // The object that failed cannot say whether it describes its failures:
  // the system's text for the code, not the description it left.
  group.row("read: GetChunk #2 fails, its object answers no ISupportErrorInfo",
            "false: ADO Field.GetChunk failed: " + unspecified + "; target kept", [&] {
              AdoFixture ado(L"hostile_ado");
              prepare(ado, rowsBefore(scenarios[0]));
              ado.standIn.failCall(L"Field.GetChunk", 2, E_FAIL, L"described");
              ado.standIn.misbehave(L"Field.QueryInterface", 1, StandIn_AnswerNoObject);
              return outcomeOf(run(client, ado, scenarios[0]), client, ado, scenarios[0]);
            });
}

TEST_CASE("ADO calls that fail without error information while an older error object is on the thread") {
  CaseGroup group("ado failures without error information");
  Client client;
  // Each call fails so, right after the nearest method call before it has
  // succeeded and still left an error object.
  for (const Scenario& s : scenarios) {
    const Calls log = cleanLog(client, s);
    std::optional<Call> before;
    for (const Call& call : callsOf(log)) {
      const std::string name = korvaneName(call.name);
      const std::string failed = name == "Connection.Open"
                                     ? "ADO could not open a connection through the provider "
                                       "\"Microsoft.Jet.OLEDB.4.0\": " + unspecified
                                     : "ADO " + name + " failed: " + unspecified;
      const std::string what = std::string(s.what) + ": " + toAnsi(call.name) + " #" + std::to_string(call.occurrence);
      const std::string expected = writeSurvives(s, log, call)
                                       ? cleanOutcome(client, s)
                                       : "false: " + failed + "; " + keptAfterFailure(s, log, call.line);
      group.row(what, expected, [&] {
        AdoFixture ado(L"hostile_ado");
        prepare(ado, rowsBefore(s));
        if (before) ado.standIn.misbehave(before->name, before->occurrence, StandIn_SucceedWithErrorInfo);
        ado.standIn.misbehave(call.name, call.occurrence, StandIn_FailWithoutErrorInfo);
        return outcomeOf(run(client, ado, s), client, ado, s);
      });
      if (!endsWith(call.name, L"CreateInstance") && !endsWith(call.name, L"QueryInterface")) before = call;
    }
  }

  // Older error objects of other origins: one that a failed object left
  // without saying it describes its failures (so it stays unread), and one
  // that an event sink left.
  // The read reports its own failure, not the Close that follows it.
  group.row("read: GetChunk #2 fails with an error object its object does not vouch for, then Recordset.Close fails",
            "false: ADO Field.GetChunk failed: " + unspecified + "; target kept", [&] {
              AdoFixture ado(L"hostile_ado");
              prepare(ado, rowsBefore(scenarios[0]));
              ado.standIn.failCall(L"Field.GetChunk", 2, E_FAIL, L"not vouched for");
              ado.standIn.misbehave(L"Field.QueryInterface", 1, StandIn_AnswerNoObject);
              ado.standIn.misbehave(L"Recordset.Close", 1, StandIn_FailWithoutErrorInfo);
              return outcomeOf(client.read(ado, 1), client, ado, scenarios[0]);
            });
  group.row("read: the sink leaves an error object, then GetChunk #2 fails",
            "false: ADO Field.GetChunk failed: " + unspecified + "; target kept", [&] {
              AdoFixture ado(L"hostile_ado");
              prepare(ado, rowsBefore(scenarios[0]));
              client.sink.onEvent = [](size_t, VARIANT_BOOL*) { leaveStaleErrorObject(); };
              ado.standIn.misbehave(L"Field.GetChunk", 2, StandIn_FailWithoutErrorInfo);
              const VARIANT_BOOL result = client.read(ado, 1);
              client.sink.onEvent = nullptr;
              return outcomeOf(result, client, ado, scenarios[0]);
            });
}

TEST_CASE("GetChunk answers of every shape, with the field's size known and unknown") {
  CaseGroup group("ado chunks");
  Client client;
  const Scenario& read = scenarios[0];
  const std::string kept = "; target kept";
  const std::string notBytes = "false: The database answered a chunk of the field that is not bytes" + kept;
  const std::string withoutData = "false: The database answered an array of 4096 bytes without the bytes" + kept;
  const std::string tooLong = "false: The database answered more bytes than asked for" + kept;
  const auto endedAfter = [&](int bytes) {
    return "false: The database ended the field after " + std::to_string(bytes) + " of its 10000 bytes" + kept;
  };
  const auto firstBytes = [](int bytes) { return "true, events 0 100; the first " + std::to_string(bytes) + " bytes"; };
  const std::string nothing = "false" + kept;

  // The answer at the first chunk and at the second, with ActualSize 10000,
  // then with ActualSize -1 (adUnknown), which is read until GetChunk's end.
  struct Case {
    const char* what;
    long misbehaviour;
    std::string known1, known2, unknown1, unknown2;
  };
  const Case cases[] = {
      {"Null", StandIn_ChunkNull, endedAfter(0), endedAfter(4096), nothing, firstBytes(4096)},
      {"Empty", StandIn_ChunkEmpty, endedAfter(0), endedAfter(4096), nothing, firstBytes(4096)},
      {"an empty array", StandIn_ChunkEmptyArray, endedAfter(0), endedAfter(4096), nothing, firstBytes(4096)},
      {"an array never allocated", StandIn_ChunkUnallocated, endedAfter(0), endedAfter(4096), nothing,
       firstBytes(4096)},
      {"a short chunk", StandIn_ChunkShort, endedAfter(2048), endedAfter(6144), firstBytes(2048), firstBytes(6144)},
      {"more bytes than asked for", StandIn_ChunkTooLong, tooLong, tooLong, tooLong, tooLong},
      {"text", StandIn_ChunkText, nothing, notBytes, nothing, notBytes},
      {"a number", StandIn_ChunkInteger, nothing, notBytes, nothing, notBytes},
      {"an array of VARIANTs", StandIn_ChunkVariants, nothing, notBytes, nothing, notBytes},
      {"a two-dimensional byte array", StandIn_ChunkTwoDimensions, nothing, notBytes, nothing, notBytes},
      {"a byte array by reference", StandIn_ChunkByReference, nothing, notBytes, nothing, notBytes},
      {"a variant type automation does not have", StandIn_ChunkUnknownType, nothing, notBytes, nothing, notBytes},
      {"a byte array without its data", StandIn_ChunkWithoutData, withoutData, withoutData, withoutData,
       withoutData},
  };
  for (const Case& c : cases) {
    for (const bool known : {true, false}) {
      for (const long chunk : {1L, 2L}) {
        const std::string& expected = known ? (chunk == 1 ? c.known1 : c.known2) : (chunk == 1 ? c.unknown1 : c.unknown2);
        const std::string what = std::string(c.what) + " at chunk " + std::to_string(chunk) + ", size " +
                                 (known ? "known" : "unknown");
        group.row(what, expected, [&] {
          AdoFixture ado(L"hostile_ado");
          prepare(ado, rowsBefore(read));
          if (!known) ado.standIn.setReportedSize(L"img", -1);
          ado.standIn.misbehave(L"Field.GetChunk", chunk, c.misbehaviour);
          return outcomeOf(client.read(ado, 1), client, ado, read);
        });
      }
    }
  }

  // An unknown size read to GetChunk's end, whatever the end answers.
  struct Whole {
    const char* what;
    std::optional<Bytes> field;
    VARTYPE end;
    std::string expected;
  };
  const Bytes twoChunks = pattern(8192, 5);
  const Whole wholes[] = {
      {"10000 bytes, the end Null", content, VT_NULL, "true, events 0 100; all 10000 bytes"},
      {"8192 bytes, the end an empty array", twoChunks, VARTYPE(VT_ARRAY | VT_UI1), "true, events 0 100; all 8192 bytes"},
      {"8192 bytes, the end Empty", twoChunks, VT_EMPTY, "true, events 0 100; all 8192 bytes"},
      {"an empty field", Bytes{}, VT_NULL, nothing},
  };
  for (const Whole& w : wholes) {
    group.row(std::string("size unknown: ") + w.what, w.expected, [&] {
      AdoFixture ado(L"hostile_ado");
      prepare(ado, {{1, w.field, {}}});
      ado.standIn.setReportedSize(L"img", -1);
      ado.standIn.setChunkEnd(w.end);
      return outcomeOf(client.read(ado, 1), client, ado, read, *w.field);
    });
  }
}

namespace {

// A recordset of the stand-in's table Files on its first row, driven as an
// ADO client would drive it.
class StandInRows {
 public:
  StandInRows() {
    REQUIRE(korvane::createInstance(ado::CLSID_Connection, connection_) == S_OK);
    REQUIRE(connection_->Open(Bstr(adoConnection).get(), nullptr, nullptr, 0) == S_OK);
    REQUIRE(korvane::createInstance(ado::CLSID_Recordset, recordset_) == S_OK);
    REQUIRE(recordset_->Open(Variant::text(L"Files"), Variant::object(connection_.get()), ado::adOpenKeyset,
                             ado::adLockOptimistic, ado::adCmdTable) == S_OK);
  }
  ~StandInRows() {
    CHECK(recordset_->Close() == S_OK);
    CHECK(connection_->Close() == S_OK);
  }

  ComPtr<ado::Field> field(const wchar_t* name) {
    ComPtr<ado::Fields> fields;
    REQUIRE(recordset_->get_Fields(fields.put()) == S_OK);
    ComPtr<ado::Field> field;
    REQUIRE(fields->get_Item(Variant::text(name), field.put()) == S_OK);
    return field;
  }
  // Reads the name field's value.
  void touchName() {
    Variant value;
    REQUIRE(field(L"name")->get_Value(value.put()) == S_OK);
  }
  Bytes getChunk(long length) {
    Variant chunk;
    REQUIRE(field(L"img")->GetChunk(length, chunk.put()) == S_OK);
    return *bytesOf(chunk);
  }
  void appendChunk(const Bytes& bytes) { REQUIRE(field(L"img")->AppendChunk(bytesValue(bytes)) == S_OK); }
  void update() { REQUIRE(recordset_->Update(Variant::missing(), Variant::missing()) == S_OK); }

 private:
  ComPtr<ado::Connection> connection_;
  ComPtr<ado::Recordset> recordset_;
};

Bytes slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Whether, between the first and the last line that makes `chunkCall` in
// `log`, every field looked up is img and no field's value is read or set.
bool onlyImageBetweenChunks(const Calls& log, const std::wstring& chunkCall) {
  const auto isChunk = [&](const std::wstring& line) { return line.starts_with(chunkCall); };
  const auto first = std::find_if(log.begin(), log.end(), isChunk);
  const auto last = std::find_if(log.rbegin(), log.rend(), isChunk).base();
  return first < last && std::all_of(first, last, [&](const std::wstring& line) {
           return isChunk(line) || line == L"Recordset.get_Fields" || line == L"Fields.get_Item(VT_BSTR \"img\")" ||
                  line == L"Fields.Release" || line == L"Field.Release";
         });
}

}  // namespace

TEST_CASE("what ADO documents of real providers: another field's use ends a chunk sequence") {
  CaseGroup group("ado chunk sequences");
  // The stand-in does as ADO documents, so that a client that touched another
  // field between chunks would lose data here as it would there.
  group.row("GetChunk after GetChunk", "goes on", [&] {
    AdoFixture ado(L"hostile_ado");
    ado.insert({1, content, L"first"});
    StandInRows rows;
    rows.getChunk(100);
    return rows.getChunk(100) == slice(content, 100, 100) ? "goes on" : "starts again";
  });
  group.row("GetChunk after another field's value is read", "starts again", [&] {
    AdoFixture ado(L"hostile_ado");
    ado.insert({1, content, L"first"});
    StandInRows rows;
    rows.getChunk(100);
    rows.touchName();
    return rows.getChunk(100) == slice(content, 0, 100) ? "starts again" : "goes on";
  });
  group.row("AppendChunk after another field's value is read", "starts the value over", [&] {
    AdoFixture ado(L"hostile_ado");
    ado.insert({1, oldContent, L"first"});
    {
      StandInRows rows;
      rows.appendChunk(slice(content, 0, 100));
      rows.touchName();
      rows.appendChunk(slice(content, 100, 100));
      rows.update();
    }
    return ado.table()[0].img == slice(content, 100, 100) ? "starts the value over" : "appends";
  });

  // Korvane looks up img afresh for each chunk, and touches nothing else
  // from the first chunk to the last.
  Client client;
  for (const Scenario& s : scenarios) {
    group.row(s.what, std::string("true, events 0 41 82 100 100; ") + (s.write ? "row holds the file" : "all 10000 bytes") +
                          "; only img between chunks",
              [&] {
                AdoFixture ado(L"hostile_ado");
                prepare(ado, rowsBefore(s));
                std::string outcome = outcomeOf(run(client, ado, s), client, ado, s);
                const std::wstring chunkCall = s.write ? L"Field.AppendChunk" : L"Field.GetChunk";
                return outcome + (onlyImageBetweenChunks(ado.standIn.calls(), chunkCall) ? "; only img between chunks"
                                                                                       : "; other fields between chunks");
              });
  }
  group.row("read of a size unknown", "true, events 0 100; all 10000 bytes; only img between chunks", [&] {
    AdoFixture ado(L"hostile_ado");
    prepare(ado, rowsBefore(scenarios[0]));
    ado.standIn.setReportedSize(L"img", -1);
    std::string outcome = outcomeOf(client.read(ado, 1), client, ado, scenarios[0]);
    return outcome + (onlyImageBetweenChunks(ado.standIn.calls(), L"Field.GetChunk") ? "; only img between chunks"
                                                                                    : "; other fields between chunks");
  });
}
