#include "server/ConnectionPoint.h"

#include "server/ErrorBoundary.h"
#include "support/ExcepInfo.h"
#include "support/Variant.h"

namespace korvane {

namespace {

// The connection point's companion enumerators, each over at most one
// element: the container's one point, or the point's one sink. An
// enumerator has a count of its own and holds one reference on the object
// for as long as it lives, so that a client holding it keeps the object
// alive. The element is read when it is asked for: a sink disconnected
// meanwhile is not listed.
//
// The IEnumXXXX rules for the out-pointers of Next: the array must be there
// for any element, and the count may be left out only when one is asked for.
// A refused call fetches nothing.
template <class Interface, class Element>
class OneElementEnumerator final : public Implements<Interface> {
 public:
  using Entry = typename Element::Entry;

  OneElementEnumerator(IUnknown& owner, Element element, ULONG position)
      : owner_(&owner), element_(element), position_(position) {}

  STDMETHODIMP Next(ULONG wanted, Entry* entries, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if ((wanted > 0 && !entries) || (wanted > 1 && !fetched)) return E_POINTER;
    ULONG filled = 0;
    for (; filled < wanted && position_ < count(); ++position_) entries[filled++] = element_.entry();
    if (fetched) *fetched = filled;
    return filled == wanted ? S_OK : S_FALSE;
  }

  // The position never passes the element, however large the count.
  STDMETHODIMP Skip(ULONG wanted) override {
    ULONG skipped = 0;
    for (; skipped < wanted && position_ < count(); ++position_) ++skipped;
    return skipped == wanted ? S_OK : S_FALSE;
  }

  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(Interface** clone) override {
    if (!clone) return E_POINTER;
    *clone = nullptr;
    return callReturningFailureCode(E_OUTOFMEMORY, [&] {
      *clone = new OneElementEnumerator(*owner_.get(), element_, position_);
      return S_OK;
    });
  }

 private:
  ULONG count() const { return element_.present() ? 1 : 0; }

  const ComPtr<IUnknown> owner_;
  const Element element_;
  ULONG position_;
};

// The container's connection point, if the class has one.
struct PointElement {
  using Entry = IConnectionPoint*;
  ConnectionPoint* point;

  bool present() const { return point != nullptr; }
  Entry entry() const {
    point->AddRef();
    return point;
  }
};

// The point's connected sink, if one is connected now.
struct SinkElement {
  using Entry = CONNECTDATA;
  const ConnectionPoint* point;

  bool present() const { return static_cast<bool>(point->sink()); }
  Entry entry() const { return {ComPtr<IUnknown>(point->sink()).release(), ConnectionPoint::sinkCookie}; }
};

using ConnectionPointsEnumerator = OneElementEnumerator<IEnumConnectionPoints, PointElement>;
using ConnectionsEnumerator = OneElementEnumerator<IEnumConnections, SinkElement>;

}  // namespace

ConnectionPoint::ConnectionPoint(IUnknown& owner, IConnectionPointContainer& container, const IID& eventInterface)
    : owner_(owner), container_(container), eventInterface_(eventInterface) {}

ConnectionPoint::~ConnectionPoint() {
  disconnect();
}

STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() {
  return owner_.AddRef();
}

STDMETHODIMP_(ULONG) ConnectionPoint::Release() {
  return owner_.Release();
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = eventInterface_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = nullptr;
  container_.AddRef();
  *container = &container_;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  if (sink_) return CONNECT_E_CANNOTCONNECT;
  return connect(*sink, *cookie);
}

// The sink is asked once for its event interface, which the point keeps.
HRESULT ConnectionPoint::connect(IUnknown& sink, DWORD& cookie) {
  ComPtr<IDispatch> events;
  const HRESULT answered = sink.QueryInterface(eventInterface_, events.putVoid());
  if (FAILED(answered)) return answered;
  if (!events) return E_UNEXPECTED;

  // Nothing below can fail: the connection is made whole or not at all.
  events_ = std::move(events);
  sink_ = ComPtr<IUnknown>(&sink);
  cookie = sinkCookie;
  return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie != sinkCookie || !sink_) return CONNECT_E_NOCONNECTION;
  disconnect();
  return S_OK;
}

// The sink is released last, once the point is empty: it may call back.
void ConnectionPoint::disconnect() {
  events_.reset();
  const ComPtr<IUnknown> sink = std::move(sink_);
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  return callReturningFailureCode(E_UNEXPECTED, [&] {
    *connections = new ConnectionsEnumerator(owner_, SinkElement{this}, 0);
    return S_OK;
  });
}

EventConnection::EventConnection(IUnknown& owner, IConnectionPointContainer& container, const IID& eventInterface)
    : owner_(owner) {
  if (!IsEqualIID(eventInterface, GUID_NULL)) point_.emplace(owner, container, eventInterface);
}

HRESULT EventConnection::enumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  return callReturningFailureCode(E_UNEXPECTED, [&] {
    *points = new ConnectionPointsEnumerator(owner_, PointElement{point_ ? &*point_ : nullptr}, 0);
    return S_OK;
  });
}

HRESULT EventConnection::findConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (!point_ || !IsEqualIID(iid, point_->eventInterface())) return CONNECT_E_NOCONNECTION;
  point_->AddRef();
  *point = &*point_;
  return S_OK;
}

void EventConnection::send(DISPID member, DISPPARAMS& arguments) {
  if (!point_) return;
  // Held for the call: the handler may disconnect the sink meanwhile.
  const ComPtr<IDispatch> events = point_->events();
  if (!events) return;
  Variant result;
  ExcepInfo exception;
  // The sink's answer is not passed on: a failing sink cannot disturb the
  // method that sends the event.
  [[maybe_unused]] const HRESULT ignored =
      events->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &arguments, result.get(), exception.get(), nullptr);
}

}  // namespace korvane
