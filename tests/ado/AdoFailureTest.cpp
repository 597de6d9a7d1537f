// A failure of each ADO call that a transfer makes, injected in the stand-in
// ADO provider, as a client of CInOutFileDB sees it: the result, the error
// object, and what is left behind (references, the table, the files).
#include <windows.h>
#include <doctest/doctest.h>

#include "AdoTestSupport.h"
#include "ErrorObject.h"
#include "Korvane_TLB.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"

#include <algorithm>
#include <map>

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;

namespace {

const Bytes oldContent = pattern(300, 99);
const Bytes content = pattern(10000, 4);

struct Scenario {
  const char* what;
  bool write;
  std::vector<AdoRow> rows;
  std::optional<int> id;  // nullopt: ID left out, a new row
};

// The calls of a log that can fail: every line but the last releases.
struct Call {
  std::wstring name;  // "Field.AppendChunk"
  long occurrence;    // its how-manieth call of that name, from 1
};
std::vector<Call> callsOf(const Calls& log) {
  std::vector<Call> calls;
  std::map<std::wstring, long> seen;
  for (const std::wstring& line : log) {
    const std::wstring name = line.substr(0, line.find(L'('));
    if (name.ends_with(L".Release")) continue;
    calls.push_back({name, ++seen[name]});
  }
  return calls;
}

// The index in `log` of the failed call.
size_t indexOf(const Calls& log, const Call& call) {
  long seen = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].substr(0, log[i].find(L'(')) == call.name && ++seen == call.occurrence) return i;
  }
  FAIL("the failed call is not in the log");
  return 0;
}

bool anyBefore(const Calls& log, size_t end, std::initializer_list<const wchar_t*> prefixes) {
  return std::any_of(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(end), [&](const std::wstring& line) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const wchar_t* prefix) { return line.starts_with(prefix); });
  });
}

// What a transfer that stopped may still call: the question whether the
// failed object describes its failures, and the end of the session.
bool isCleanup(const std::wstring& line) {
  return line == L"Recordset.CancelUpdate" || line == L"Recordset.Close" || line == L"Connection.Close" ||
         line.ends_with(L".Release") || line.ends_with(L".QueryInterface(ISupportErrorInfo)");
}

class Client {
 public:
  Client() {
    REQUIRE(server_.create(CLSID_CInOutFileDB, object_) == S_OK);
  }

  VARIANT_BOOL transfer(const AdoFixture& ado, const Scenario& s) {
    const Bstr connection(adoConnection), table(L"Files"), image(L"img"), key(L"id");
    const Variant id = s.id ? Variant::integer(*s.id) : Variant::missing();
    if (s.write) {
      const Bstr file(ado.folder + L"in.bin");
      return object_->WriteFileToDatabase(connection.get(), file.get(), 4096, table.get(), image.get(), key.get(), id);
    }
    const Bstr file(ado.folder + L"target.bin");
    return object_->ReadFileFromDatabase(connection.get(), file.get(), 4096, table.get(), image.get(), key.get(), id);
  }

 private:
  ServerModule server_;
  ComPtr<ICInOutFileDB> object_;
};

}  // namespace

TEST_CASE("a failure of any ADO call: false, ADO's description, every reference released, nothing kept") {
  const Scenario scenarios[] = {
      {"writing into the second row", true, {{1, oldContent, {}}, {2, oldContent, {}}}, 2},
      {"writing a new row", true, {{1, oldContent, {}}}, {}},
      {"reading", false, {{1, content, {}}}, 1},
  };
  Client client;
  for (const Scenario& s : scenarios) {
    CAPTURE(std::string(s.what));
    const auto prepare = [&](AdoFixture& ado) {
      for (const AdoRow& row : s.rows) ado.insert(row);
      writeFile(ado.folder + L"in.bin", content);
      writeFile(ado.folder + L"target.bin", oldContent);
    };
    Calls clean;
    std::vector<AdoRow> saved;
    {
      AdoFixture ado(L"ado_failures");
      prepare(ado);
      REQUIRE(client.transfer(ado, s) == VARIANT_TRUE);
      clean = ado.standIn.calls();
      saved = ado.table();
    }

    for (const Call& call : callsOf(clean)) {
      const std::string failed = toAnsi(call.name) + " #" + std::to_string(call.occurrence);
      CAPTURE(failed);
      AdoFixture ado(L"ado_failures");
      prepare(ado);
      const std::wstring description = L"Injected failure of " + call.name;
      ado.standIn.failCall(call.name, call.occurrence, E_FAIL, description);

      // After Update has saved the row, the key it was saved under is asked
      // for (LastKey), and before the first chunk the field's type: a
      // provider that cannot say either does not fail the write.
      const bool askingSavedKey = anyBefore(clean, indexOf(clean, call), {L"Recordset.Update"}) &&
                                  !call.name.ends_with(L".Close");
      const bool askingType = call.name == L"Field.get_Type";
      if (askingType) {
        CHECK(client.transfer(ado, s) == VARIANT_TRUE);
        CHECK(ado.table() == saved);
        CHECK(ado.standIn.liveObjects() == 0);
        continue;
      }
      leaveStaleErrorObject();
      CHECK(client.transfer(ado, s) == (askingSavedKey ? VARIANT_TRUE : VARIANT_FALSE));
      const auto error = takeErrorObject();
      const Calls log = ado.standIn.calls();
      if (askingSavedKey) {
        CHECK_FALSE(error);
        CHECK(ado.table() == saved);
        CHECK(ado.standIn.liveObjects() == 0);
        continue;
      }
      const size_t at = indexOf(log, call);
      // The read's size and chunk lookups end the read in order (the closing
      // event, the file and the session closed) and then report their failure
      // like every other call.
      REQUIRE(error);
      CHECK(error->source == L"Korvane.CInOutFileDB");
      CHECK(IsEqualGUID(error->guid, IID_ICInOutFileDB));
      CAPTURE(toAnsi(error->description));
      if (call.name.ends_with(L".CreateInstance") || call.name.ends_with(L".QueryInterface")) {
        // No object to ask for error information: the system's text.
        CHECK(error->description.starts_with(L"ADO "));
        CHECK(error->description.ends_with(L"(0x80004005)"));
      } else {
        CHECK(error->description == description);
      }
      // The transfer stops at the failed call: only the session's end follows.
      CHECK(std::all_of(log.begin() + static_cast<std::ptrdiff_t>(at) + 1, log.end(), isCleanup));
      CHECK(ado.standIn.liveObjects() == 0);

      // An edit begun and not saved is cancelled before the recordset closes.
      const bool updated = anyBefore(log, at, {L"Recordset.Update"});
      const bool edited = anyBefore(log, at + 1, {L"Recordset.AddNew", L"Field.AppendChunk"});
      const auto cancel = std::find(log.begin(), log.end(), L"Recordset.CancelUpdate");
      CHECK((cancel != log.end()) == (edited && !updated));
      if (cancel != log.end()) {
        CHECK(std::find(log.begin(), cancel, L"Recordset.Close") == cancel);
        CHECK(std::find(cancel, log.end(), L"Recordset.Close") != log.end());
      }
      if (anyBefore(log, at, {L"Recordset.Open"})) {
        CHECK(std::count(log.begin(), log.end(), L"Recordset.Close") == 1);
      }

      // Nothing of a failed write is saved; a Close that fails after Update
      // finds the row saved already.
      std::vector<AdoRow> unchanged = s.rows;
      CHECK(ado.table() == (updated ? saved : unchanged));
      CHECK(readFile(ado.folder + L"target.bin") == oldContent);
      std::vector<std::wstring> files = filesIn(ado.folder);
      std::sort(files.begin(), files.end());
      CHECK(files == std::vector<std::wstring>{L"in.bin", L"target.bin"});
    }
  }
}
