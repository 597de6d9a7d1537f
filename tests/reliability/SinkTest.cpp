// Hostile event sinks: sinks that fail, raise exceptions, scribble over the
// event's arguments, call the object again, release it, disconnect or swap
// themselves, or block. Whatever a sink does, the transfer moves the bytes
// it would move without one (up to a cancel), and the object outlives the
// call that sends the events.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <doctest/doctest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CaseTable.h"
#include "InOutFileDBClient.h"
#include "support/Bstr.h"

using namespace korvane::test;
using korvane::ComPtr;
using Bytes = std::vector<std::byte>;

namespace {

// Two contents with different seeds, so bytes that come from the wrong side do not match.
const Bytes stored = pattern(10000, 41), sent = pattern(10000, 42);

// The percentages in the order the sink heard them, separated by spaces; the result is empty when
// no event arrived.
std::string eventsOf(const EventSink& sink) {
  std::string text;
  for (long percentage : sink.percentages()) text += (text.empty() ? "" : " ") + std::to_string(percentage);
  return text;
}

// What a write into row 1, or a read of it into out.bin, came to: the
// result, the events the sink heard, and what the row or the file holds.
std::string outcomeOf(InOutFileDBClient& client, Direction direction, VARIANT_BOOL result, const EventSink& sink) {
  std::string outcome = result == VARIANT_TRUE ? "true" : "false";
  outcome += ", events " + eventsOf(sink) + ", ";
  // A write is judged by row 1 and a read by out.bin; each is compared with what its source held.
  const auto data = direction == Direction::Write ? client.stored(1) : readFile(client.folder + L"out.bin");
  const Bytes& whole = direction == Direction::Write ? sent : stored;
  if (data == whole) return outcome + "all bytes";
  // A transfer stopped after its first chunk leaves exactly 4096 bytes, which must equal the start
  // of the source.
  if (data && data->size() == 4096 && std::equal(data->begin(), data->end(), whole.begin())) {
    return outcome + "the first chunk";
  }
  return outcome + "other bytes";
}

// Puts the row and the files back as every case starts from them.
void reset(InOutFileDBClient& client) {
  // Each case starts from one row holding stored, in.bin holding sent, no out.bin, and a sink with
  // no hooks, no recorded events and an S_OK result.
  client.db.execute(L"DELETE FROM " + client.table);
  client.db.insert(client.table, 1, stored);
  writeFile(client.folder + L"in.bin", sent);
  DeleteFileW((client.folder + L"out.bin").c_str());
  client.sink.forgetEvents();
  client.sink.onEvent = nullptr;
  client.sink.onInvoke = nullptr;
  client.sink.invokeResult = S_OK;
}

// Both directions use row 1 and a chunk of 4096, so 10000 bytes take three chunks.
VARIANT_BOOL run(InOutFileDBClient& client, Direction direction) {
  return client.transfer(direction, client.call(direction == Direction::Write ? L"in.bin" : L"out.bin", 4096,
                                                Variant::integer(1)));
}

}  // namespace

TEST_CASE("hostile sinks") {
  TestServer server;
  forEachBackend([&](const Backend& backend) {
    CaseGroup group("hostile sinks (" + std::string(backend.name) + ")");
    // With 10000 bytes in chunks of 4096, the events are 0, then 41 for 4096 bytes, 82 for 8192
    // and 100 for 10000, and then a final 100.
    const char* whole = "true, events 0 41 82 100 100, all bytes";

    struct Case {
      const char* what;
      Direction direction;
      std::function<void(InOutFileDBClient&)> arrange;
      std::string outcome;
    };
    const Case cases[] = {
        {"a sink that fails every event", Direction::Write,
         [](InOutFileDBClient& c) { c.sink.invokeResult = E_FAIL; }, whole},
        {"a sink that raises an exception with its description", Direction::Read,
         [](InOutFileDBClient& c) {
           // The sink returns DISP_E_EXCEPTION and fills the EXCEPINFO when one is given, so the
           // object receives a complete exception report from the event.
           c.sink.invokeResult = DISP_E_EXCEPTION;
           c.sink.onInvoke = [](DISPPARAMS&, EXCEPINFO* exception) {
             if (!exception) return;
             exception->bstrSource = SysAllocString(L"hostile sink");
             exception->bstrDescription = SysAllocString(L"refused");
             exception->scode = E_FAIL;
           };
         },
         whole},
        {"a sink that scribbles over the arguments", Direction::Write,
         [](InOutFileDBClient& c) {
           // Replaces every argument, including the cancel flag, with an I4 of -1; the transfer
           // must still move all the bytes.
           c.sink.onInvoke = [](DISPPARAMS& arguments, EXCEPINFO*) {
             for (UINT i = 0; i < arguments.cArgs; ++i) {
               V_VT(&arguments.rgvarg[i]) = VT_I4;
               V_I4(&arguments.rgvarg[i]) = -1;
             }
           };
         },
         whole},
        {"a sink that cancels with 1 instead of -1", Direction::Read,
         [](InOutFileDBClient& c) { c.sink.onEvent = [](size_t, VARIANT_BOOL* cancel) { *cancel = 1; }; },
         "true, events 0 41 100, the first chunk"},
        // The flag is what the sink last stored when the chunk is checked.
        {"a sink that cancels, then withdraws it in the next event", Direction::Write,
         [](InOutFileDBClient& c) {
           // Sets cancel in event 0 and clears it in event 1; since the flag is checked after the
           // sink's last store, nothing is cancelled.
           c.sink.onEvent = [](size_t index, VARIANT_BOOL* cancel) { *cancel = index == 0 ? VARIANT_TRUE : 0; };
         },
         whole},
        {"a sink that reads the row again inside an event", Direction::Write,
         [](InOutFileDBClient& c) {
           // The inner read sends its own 0 41 82 100 100 through the same sink, between the outer
           // write's 41 and its 82.
           c.sink.onEvent = [&c](size_t index, VARIANT_BOOL*) {
             if (index != 1) return;
             TransferCall inner = c.call(L"inner.bin", 4096, Variant::integer(1));
             CHECK(c.transfer(Direction::Read, inner) == VARIANT_TRUE);
             CHECK(readFile(c.folder + L"inner.bin") == stored);  // the write is not saved yet
           };
         },
         "true, events 0 41 0 41 82 100 100 82 100 100, all bytes"},
        {"a sink that releases the object", Direction::Read,
         [](InOutFileDBClient& c) {
           // Drops every reference the client holds while the call is still running; zeroing the
           // cookie keeps the client from unadvising later.
           c.sink.onEvent = [&c](size_t index, VARIANT_BOOL*) {
             if (index != 1) return;
             c.cookie = 0;
             c.point.reset();
             c.object.reset();
           };
         },
         whole},
        {"a sink that disconnects itself", Direction::Write,
         [](InOutFileDBClient& c) {
           // After the disconnect no more events arrive, so only 0 and 41 are heard, but the
           // transfer still completes.
           c.sink.onEvent = [&c](size_t index, VARIANT_BOOL*) {
             if (index == 1) c.disconnect();
           };
         },
         "true, events 0 41, all bytes"},
        {"a sink that tries to connect a second sink", Direction::Read,
         [](InOutFileDBClient& c) {
           // The case expects the connection point to refuse a second sink while the first one is
           // connected.
           c.sink.onEvent = [&c](size_t index, VARIANT_BOOL*) {
             if (index != 1) return;
             EventSink other(DIID_ICInOutFileDBEvents);
             DWORD cookie = 0;
             CHECK(c.point->Advise(&other, &cookie) == CONNECT_E_CANNOTCONNECT);
           };
         },
         whole},
        {"a sink that asks the object about itself inside an event", Direction::Write,
         [](InOutFileDBClient& c) {
           // Runs in every event: the object must answer these calls on its connection point and
           // its type information while it is sending events.
           c.sink.onEvent = [&c](size_t, VARIANT_BOOL*) {
             ComPtr<IEnumConnections> connections;
             CHECK(c.point->EnumConnections(connections.put()) == S_OK);
             ComPtr<IDispatch> dispatch;
             CHECK(c.object.query(dispatch) == S_OK);
             ComPtr<ITypeInfo> info;
             CHECK(dispatch->GetTypeInfo(0, 0, info.put()) == S_OK);
           };
         },
         whole},
    };
    for (const Case& c : cases) {
      group.row(c.what, c.outcome, [&] {
        // Each case gets a new client, and after release it must leave no reference on the sink
        // and no live object in the server.
        InOutFileDBClient client(backend, L"hostile_sinks", server.create());
        reset(client);
        c.arrange(client);
        const VARIANT_BOOL result = run(client, c.direction);
        std::string outcome = outcomeOf(client, c.direction, result, client.sink);
        client.release();
        if (client.sink.references() != 0) outcome += ", the sink still held";
        if (server.canUnloadNow() != S_OK) outcome += ", objects still alive";
        return outcome;
      });
    }

    // A sink that swaps itself for another: the other hears the rest.
    group.row("a sink that disconnects and connects another", "true, events 0 41 / 82 100 100, all bytes", [&] {
      InOutFileDBClient client(backend, L"hostile_sinks", server.create());
      reset(client);
      EventSink other(DIID_ICInOutFileDBEvents);
      DWORD otherCookie = 0;
      // In event 1, the client's sink leaves and another sink joins, so the events are split
      // between the two at that point.
      client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
        if (index != 1) return;
        client.disconnect();
        CHECK(client.point->Advise(&other, &otherCookie) == S_OK);
      };
      const VARIANT_BOOL result = run(client, Direction::Read);
      std::string outcome = outcomeOf(client, Direction::Read, result, client.sink);
      // Puts the other sink's events after the client's, giving "events 0 41 / 82 100 100".
      outcome.insert(outcome.find(", all"), " / " + eventsOf(other));
      // The other sink is local to this case, so it is unadvised before it goes out of scope.
      CHECK(client.point->Unadvise(otherCookie) == S_OK);
      return outcome;
    });

    // A sink that blocks: meanwhile another apartment reads the row and
    // finds it as it was, since nothing is saved before the end.
    group.row("a sink that blocks while another client reads the row", whole + std::string(", the reader saw the old row"), [&] {
      InOutFileDBClient client(backend, L"hostile_sinks", server.create());
      reset(client);
      bool sawOld = false;
      client.sink.onEvent = [&](size_t index, VARIANT_BOOL*) {
        if (index != 1) return;
        // The reader runs on its own thread, with its own apartment and connection; it is joined
        // before the sleep, so it reads while the write is held inside the event.
        std::thread reader([&] {
          ComApartment apartment;
          Database db(backend);
          sawOld = db.bytes(L"SELECT img FROM " + client.table + L" WHERE id = 1") == stored;
        });
        reader.join();
        // Holds the transfer in its event for a while before letting it go on.
        Sleep(1500);
      };
      const VARIANT_BOOL result = run(client, Direction::Write);
      return outcomeOf(client, Direction::Write, result, client.sink) + (sawOld ? ", the reader saw the old row" : "");
    });

    // A sink that refuses the event interface is never connected.
    group.row("a sink without the event interface", "E_NOINTERFACE, true, events , all bytes", [&] {
      InOutFileDBClient client(backend, L"hostile_sinks", server.create());
      reset(client);
      // The client's sink is disconnected before it is advised again with the interface refused.
      client.disconnect();
      client.sink.refuseEventInterface = true;
      DWORD cookie = 0;
      const HRESULT advised = client.point->Advise(&client.sink, &cookie);
      // With no sink connected, the write hears no events but must still move all the bytes.
      const VARIANT_BOOL result = run(client, Direction::Write);
      return hresultText(advised) + ", " + outcomeOf(client, Direction::Write, result, client.sink);
    });
  });
}
