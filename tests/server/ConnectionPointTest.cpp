// The connection point of the automation objects: one sink at a time, the
// enumerators, and who keeps whom alive.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <doctest/doctest.h>

#include "EventSink.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "support/ComPtr.h"

using korvane::ComPtr;
using korvane::test::EventSink;
using korvane::test::ServerModule;

namespace {

// One class with a connection point: its name for failure reports, its CLSID, and its event
// dispinterface.
struct ClassCase {
  const char* name;
  const CLSID& clsid;
  const IID& events;
};

const ClassCase classes[] = {
    {"CInOutFileDB", CLSID_CInOutFileDB, DIID_ICInOutFileDBEvents},
    {"CFileAccess", CLSID_CFileAccess, DIID_ICFileAccessEvents},
};

// REQUIRE ends the test case on failure, so callers dereference the result without checking.
ComPtr<IConnectionPointContainer> createContainer(const ServerModule& server, const ClassCase& c) {
  ComPtr<IConnectionPointContainer> container;
  REQUIRE(server.create(c.clsid, container) == S_OK);
  return container;
}

ComPtr<IConnectionPoint> findPoint(IConnectionPointContainer& container, const ClassCase& c) {
  ComPtr<IConnectionPoint> point;
  // REQUIRE ends the test case on failure, so the point returned is always usable.
  REQUIRE(container.FindConnectionPoint(c.events, point.put()) == S_OK);
  return point;
}

}  // namespace

TEST_CASE("the container has exactly one point, for the class's event interface") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    auto container = createContainer(server, c);

    // Preset non-null so the check below proves FindConnectionPoint clears the out-pointer when it
    // refuses.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1234);
    CHECK(container->FindConnectionPoint(IID_IDispatch, &none) == CONNECT_E_NOCONNECTION);
    CHECK(none == nullptr);

    auto point = findPoint(*container.get(), c);
    IID iid{};
    CHECK(point->GetConnectionInterface(&iid) == S_OK);
    CHECK(IsEqualIID(iid, c.events));
    ComPtr<IConnectionPointContainer> owner;
    CHECK(point->GetConnectionPointContainer(owner.put()) == S_OK);
    // The point must hand back the very container it came from, compared as the same pointer.
    CHECK(owner.get() == container.get());

    ComPtr<IEnumConnectionPoints> points;
    REQUIRE(container->EnumConnectionPoints(points.put()) == S_OK);
    IConnectionPoint* fetched[2] = {};
    ULONG count = 0;
    // Two are asked of an enumerator over one point: S_FALSE with a count of 1, and the next call
    // finds nothing.
    CHECK(points->Next(2, fetched, &count) == S_FALSE);
    CHECK(count == 1);
    CHECK(fetched[0] == point.get());
    // Next returns an AddRef'd pointer, released here so the point's reference count stays
    // balanced.
    fetched[0]->Release();
    CHECK(points->Next(1, fetched, &count) == S_FALSE);
    CHECK(count == 0);
    CHECK(points->Reset() == S_OK);
    // From the start, Skip(1) reaches the end with S_OK; a second Skip(1) has nothing left and
    // returns S_FALSE.
    CHECK(points->Skip(1) == S_OK);
    CHECK(points->Skip(1) == S_FALSE);
    CHECK(points->Reset() == S_OK);

    ComPtr<IEnumConnectionPoints> clone;
    REQUIRE(points->Clone(clone.put()) == S_OK);
    // The clone is taken after Reset, so its first Next yields the one point; a null count is
    // allowed when one element is asked for.
    CHECK(clone->Next(1, fetched, nullptr) == S_OK);
    fetched[0]->Release();
  }
}

TEST_CASE("one sink at a time, always under cookie 1") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    auto container = createContainer(server, c);
    auto point = findPoint(*container.get(), c);
    EventSink first(c.events), second(c.events);

    DWORD cookie = 0;
    REQUIRE(point->Advise(&first, &cookie) == S_OK);
    // The first sink gets cookie 1; after Unadvise the next sink gets cookie 1 again.
    CHECK(cookie == 1);

    DWORD other = 77;
    // A second Advise while a sink is connected is refused, leaves the cookie untouched and holds
    // no reference on the second sink.
    CHECK(point->Advise(&second, &other) == CONNECT_E_CANNOTCONNECT);
    CHECK(other == 77);
    CHECK(second.references() == 0);

    // Only cookie 1 names a connection; 0 and 2 are refused.
    for (DWORD wrong : {0ul, 2ul}) CHECK(point->Unadvise(wrong) == CONNECT_E_NOCONNECTION);
    CHECK(point->Unadvise(1) == S_OK);
    // Unadvise must drop every reference the point took on the sink.
    CHECK(first.references() == 0);
    CHECK(point->Unadvise(1) == CONNECT_E_NOCONNECTION);

    REQUIRE(point->Advise(&second, &cookie) == S_OK);
    CHECK(cookie == 1);
    CHECK(point->Unadvise(1) == S_OK);
  }
}

TEST_CASE("a sink without the event interface is refused") {
  ServerModule server;
  auto container = createContainer(server, classes[0]);
  auto point = findPoint(*container.get(), classes[0]);
  EventSink sink(classes[0].events);
  // With refuseEventInterface set, Advise is expected to fail with E_NOINTERFACE, keep the cookie
  // and hold no reference on the sink.
  sink.refuseEventInterface = true;

  DWORD cookie = 77;
  CHECK(point->Advise(&sink, &cookie) == E_NOINTERFACE);
  CHECK(cookie == 77);
  CHECK(sink.references() == 0);
  CHECK(point->Unadvise(1) == CONNECT_E_NOCONNECTION);
}

TEST_CASE("EnumConnections lists the connected sink, and nothing once it is gone") {
  ServerModule server;
  auto container = createContainer(server, classes[1]);
  auto point = findPoint(*container.get(), classes[1]);
  EventSink sink(classes[1].events);
  DWORD cookie = 0;
  REQUIRE(point->Advise(&sink, &cookie) == S_OK);

  ComPtr<IEnumConnections> connections;
  REQUIRE(point->EnumConnections(connections.put()) == S_OK);
  CONNECTDATA entries[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one connection exists: S_FALSE with fetched 1. The entry's pUnk is the
  // sink itself and carries a reference that the caller releases.
  CHECK(connections->Next(2, entries, &fetched) == S_FALSE);
  REQUIRE(fetched == 1);
  CHECK(entries[0].dwCookie == 1);
  CHECK(entries[0].pUnk == static_cast<IUnknown*>(&sink));
  entries[0].pUnk->Release();
  CHECK(connections->Reset() == S_OK);
  CHECK(connections->Skip(1) == S_OK);
  CHECK(connections->Skip(1) == S_FALSE);

  // An enumerator made after Unadvise must be empty, even though the earlier one was not.
  REQUIRE(point->Unadvise(cookie) == S_OK);
  ComPtr<IEnumConnections> afterwards;
  REQUIRE(point->EnumConnections(afterwards.put()) == S_OK);
  CHECK(afterwards->Next(1, entries, &fetched) == S_FALSE);
  CHECK(fetched == 0);
}

TEST_CASE("releasing the object releases a sink still connected") {
  ServerModule server;
  for (const auto& c : classes) {
    CAPTURE(c.name);
    EventSink sink(c.events);
    {
      auto container = createContainer(server, c);
      auto point = findPoint(*container.get(), c);
      DWORD cookie = 0;
      REQUIRE(point->Advise(&sink, &cookie) == S_OK);
      // Leaving this block releases the container and the point without an Unadvise, so the object
      // itself must let go of the sink.
      CHECK(sink.references() > 0);
    }
    CHECK(sink.references() == 0);
    CHECK(server.canUnloadNow() == S_OK);
  }
}

TEST_CASE("a connection point or an enumerator keeps its object alive") {
  ServerModule server;
  const auto& c = classes[0];

  SUBCASE("the connection point") {
    // The container is a temporary that is released at the end of this statement, so from here
    // only the point holds the object.
    ComPtr<IConnectionPoint> point = findPoint(*createContainer(server, c).get(), c);
    CHECK(server.canUnloadNow() == S_FALSE);
    EventSink sink(c.events);
    DWORD cookie = 0;
    CHECK(point->Advise(&sink, &cookie) == S_OK);
    CHECK(point->Unadvise(cookie) == S_OK);
    point.reset();
    CHECK(server.canUnloadNow() == S_OK);
  }

  SUBCASE("a connections enumerator") {
    ComPtr<IEnumConnections> connections;
    // Only the enumerator is kept; the point and the container are temporaries released at the end
    // of the statement.
    REQUIRE(findPoint(*createContainer(server, c).get(), c)->EnumConnections(connections.put()) == S_OK);
    CHECK(server.canUnloadNow() == S_FALSE);
    ComPtr<IEnumConnections> clone;
    REQUIRE(connections->Clone(clone.put()) == S_OK);
    connections.reset();
    // The clone holds the object on its own once the original enumerator is gone.
    CHECK(server.canUnloadNow() == S_FALSE);
    clone.reset();
    CHECK(server.canUnloadNow() == S_OK);
  }

  SUBCASE("a connection-point enumerator") {
    ComPtr<IEnumConnectionPoints> points;
    REQUIRE(createContainer(server, c)->EnumConnectionPoints(points.put()) == S_OK);
    CHECK(server.canUnloadNow() == S_FALSE);
    points.reset();
    CHECK(server.canUnloadNow() == S_OK);
  }
}

namespace {

// Every entry Next returns carries a reference; these overloads let the template release one
// whatever the entry type.
void releaseEntry(IConnectionPoint* point) { point->Release(); }
void releaseEntry(const CONNECTDATA& connection) { connection.pUnk->Release(); }

// The IEnumXXXX rules on an enumerator over exactly one element: the
// out-pointers Next needs, Skip past the end (by any count), and Next there.
template <class Enumerator, class Entry>
void checkEnumeratorRules(Enumerator& enumerator) {
  // Two slots, because one call asks for two; fetched is preset to 77 to show that Next writes it.
  Entry entries[2] = {};
  ULONG fetched = 77;

  // A null array is refused, and fetched must still be set to zero.
  CHECK(enumerator.Next(1, nullptr, &fetched) == E_POINTER);
  CHECK(fetched == 0);
  CHECK(enumerator.Next(2, entries, nullptr) == E_POINTER);  // more than one needs the count
  // Asking for zero elements needs neither an array nor a count, and succeeds.
  CHECK(enumerator.Next(0, nullptr, nullptr) == S_OK);
  CHECK(enumerator.Clone(nullptr) == E_POINTER);
  CHECK(enumerator.QueryInterface(IID_IUnknown, nullptr) == E_POINTER);

  // The refusals moved nothing: the one element is still ahead.
  CHECK(enumerator.Next(1, entries, nullptr) == S_OK);
  releaseEntry(entries[0]);

  for (ULONG skip : {1ul, 2ul, 0xFFFFFFFFul}) {
    CAPTURE(skip);
    CHECK(enumerator.Reset() == S_OK);
    // From the start, Skip(1) lands exactly at the end with S_OK. Counts of 2 or 0xFFFFFFFF go
    // past it and return S_FALSE, and each leaves the position at the end.
    CHECK(enumerator.Skip(skip) == (skip == 1 ? S_OK : S_FALSE));
    CHECK(enumerator.Next(1, entries, &fetched) == S_FALSE);
    CHECK(fetched == 0);
    CHECK(enumerator.Skip(1) == S_FALSE);
  }
  // Past the element, a huge count cannot wrap the position back to it.
  CHECK(enumerator.Reset() == S_OK);
  CHECK(enumerator.Next(1, entries, &fetched) == S_OK);
  releaseEntry(entries[0]);
  // If Skip added the count to a 32-bit position, 1 + 0xFFFFFFFF would wrap to 0 and the next Next
  // would yield the element again.
  CHECK(enumerator.Skip(0xFFFFFFFFul) == S_FALSE);
  CHECK(enumerator.Next(2, entries, &fetched) == S_FALSE);
  CHECK(fetched == 0);
}

}  // namespace

TEST_CASE("null out-pointers are refused with E_POINTER and change nothing") {
  ServerModule server;
  const auto& c = classes[0];
  EventSink sink(c.events);
  {
    auto container = createContainer(server, c);
    auto point = findPoint(*container.get(), c);
    DWORD cookie = 77;
    // Each call runs while the array is built, before any check, so every refusal happens on a
    // point with no sink connected.
    const struct {
      const char* call;
      HRESULT result;
    } cases[] = {
        {"FindConnectionPoint", container->FindConnectionPoint(c.events, nullptr)},
        {"EnumConnectionPoints", container->EnumConnectionPoints(nullptr)},
        {"point QueryInterface", point->QueryInterface(IID_IConnectionPoint, nullptr)},
        {"GetConnectionInterface", point->GetConnectionInterface(nullptr)},
        {"GetConnectionPointContainer", point->GetConnectionPointContainer(nullptr)},
        {"EnumConnections", point->EnumConnections(nullptr)},
        {"Advise without sink", point->Advise(nullptr, &cookie)},
        {"Advise without cookie", point->Advise(&sink, nullptr)},
    };
    for (const auto& refused : cases) {
      CAPTURE(refused.call);
      CHECK(refused.result == E_POINTER);
    }
    // The refused calls wrote nothing into the cookie and took no reference on the sink.
    CHECK(cookie == 77);
    CHECK(sink.references() == 0);
    REQUIRE(point->Advise(&sink, &cookie) == S_OK);  // still free for a sink

    ComPtr<IEnumConnections> connections;
    REQUIRE(point->EnumConnections(connections.put()) == S_OK);
    // The sink just advised gives the connections enumerator exactly one element, as the template
    // requires.
    checkEnumeratorRules<IEnumConnections, CONNECTDATA>(*connections.get());
    ComPtr<IEnumConnectionPoints> points;
    REQUIRE(container->EnumConnectionPoints(points.put()) == S_OK);
    // The container has one point, so this enumerator also holds exactly one element.
    checkEnumeratorRules<IEnumConnectionPoints, IConnectionPoint*>(*points.get());
  }
  // No refused call left a reference behind.
  CHECK(sink.references() == 0);
  // With the container, point and enumerators gone, nothing may still hold the server.
  CHECK(server.canUnloadNow() == S_OK);
}
