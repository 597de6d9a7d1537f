// Event connection of an automation object: its single connection point
// (one sink at a time, cookie 1), the enumerators, and the sending of events
// to the connected sink's event interface.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <optional>

#include "support/ComPtr.h"
#include "support/Implements.h"

namespace korvane {

class ConnectionPoint final : public InterfaceList<IConnectionPoint> {
 public:
  // The cookie of the one sink a point holds.
  static constexpr DWORD sinkCookie = 1;

  // The point shares the reference count of `owner` (the object's own
  // IUnknown): a client that holds the point keeps the object alive.
  ConnectionPoint(IUnknown& owner, IConnectionPointContainer& container, const IID& eventInterface);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

  const IID& eventInterface() const { return eventInterface_; }
  // The connected sink as Advise received it, or null.
  const ComPtr<IUnknown>& sink() const { return sink_; }
  // The connected sink's event interface, asked for once by Advise, or null.
  const ComPtr<IDispatch>& events() const { return events_; }
  IUnknown& owner() const { return owner_; }

 private:
  HRESULT connect(IUnknown& sink, DWORD& cookie);
  void disconnect();

  IUnknown& owner_;
  IConnectionPointContainer& container_;
  const IID eventInterface_;
  ComPtr<IUnknown> sink_;
  ComPtr<IDispatch> events_;
};

// What an automation object holds for its events: the connection point of
// its event interface, if the class has one.
class EventConnection {
 public:
  EventConnection(IUnknown& owner, IConnectionPointContainer& container, const IID& eventInterface);

  HRESULT enumConnectionPoints(IEnumConnectionPoints** points);
  HRESULT findConnectionPoint(REFIID iid, IConnectionPoint** point);

  // Sends one event, with its arguments in reverse order, to the connected
  // sink; without a sink nothing is sent. The sink's answer is not reported:
  // an event never fails its sender. Arguments passed by reference carry
  // back whatever the sink stored in them.
  void send(DISPID member, DISPPARAMS& arguments);

 private:
  IUnknown& owner_;
  std::optional<ConnectionPoint> point_;
};

}  // namespace korvane
