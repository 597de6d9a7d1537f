// The event sink of one transfer. Each OnPercentComplete goes to the
// display; once Ctrl+C has been pressed, a sink given the interrupt sets the
// event's Cancel, so that the transfer stops after the chunk it has just
// moved (a sink without one lets the transfer run to its end). The sink lives
// on the stack of the command, longer than its connection.
#pragma once
#include <oaidl.h>
#include <ocidl.h>
#include <windows.h>

#include "ConsoleInterrupt.h"
#include "Korvane_TLB.h"
#include "PercentageListener.h"
#include "support/ComPtr.h"
#include "support/Implements.h"

namespace korvane::cli {

class ProgressSink final : public ImplementsInScope<ICInOutFileDBEvents> {
 public:
  ProgressSink(PercentageListener& display, const ConsoleInterrupt* interrupt)
      : display_(display), interrupt_(interrupt) {}

  // Whether the sink stopped the transfer before its end.
  bool cancelled() const { return cancelled_; }
  // The last percentage the transfer reported before it was cancelled.
  long percentage() const { return percentage_; }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* arguments, VARIANT*, EXCEPINFO*, UINT*) override;

 private:
  void percentComplete(long percentage, VARIANT_BOOL& cancel);

  PercentageListener& display_;
  const ConsoleInterrupt* interrupt_;
  bool cancelled_ = false;
  long percentage_ = 0;
};

// A sink connected to an object's connection point for the object's events,
// for the lifetime of the connection.
class EventConnection {
 public:
  EventConnection(IUnknown& source, const IID& events, IUnknown& sink);
  ~EventConnection();
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace korvane::cli
