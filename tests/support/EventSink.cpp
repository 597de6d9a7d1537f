/*
 * Records each Invoke it receives as an Event. The record notes how the sender packed the call,
 * besides the arguments themselves. QueryInterface adds the one event interface to what the base
 * answers. Invoke then runs the test's hooks, onEvent before onInvoke, and returns invokeResult.
 */
#include "EventSink.h"

#include "Korvane_TLB.h"

namespace korvane::test {
namespace {

bool isZeroed(const EXCEPINFO& e) {
  // Every field must be zero or null for the sender's EXCEPINFO to count as zeroed.
  return e.wCode == 0 && e.wReserved == 0 && !e.bstrSource && !e.bstrDescription && !e.bstrHelpFile &&
         e.dwHelpContext == 0 && !e.pvReserved && !e.pfnDeferredFillIn && e.scode == 0;
}

}  // namespace

std::vector<long> EventSink::percentages() const {
  std::vector<long> values;
  for (const auto& event : events_) {
    // Arguments are held in reverse, so for a two-argument event index 1 is the first parameter,
    // the percentage, read as VT_I4 without a type check.
    if (event.member == DISPID_OnPercentComplete && event.arguments.size() == 2) values.push_back(V_I4(&event.arguments[1]));
  }
  return values;
}

STDMETHODIMP EventSink::QueryInterface(REFIID iid, void** ppv) {
  if (ppv && IsEqualIID(iid, eventInterface_) && !refuseEventInterface) {
    // The reference is added before the pointer is handed out, as COM requires of QueryInterface.
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  return ImplementsInScope<IDispatch>::QueryInterface(iid, ppv);
}

STDMETHODIMP EventSink::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  Event event{member,
              {},
              iid,
              locale,
              flags,
              params->cNamedArgs,
              result && V_VT(result) == VT_EMPTY,
              exception && isZeroed(*exception),
              argumentError != nullptr,
              VARIANT_FALSE};
  // Only shallow copies are taken: no VariantCopy is made, so strings and references still belong
  // to the sender.
  for (UINT i = 0; i < params->cArgs; ++i) event.arguments.push_back(params->rgvarg[i]);
  // A by-reference Cancel is the last parameter, which DISPPARAMS puts first.
  if (params->cArgs > 0 && V_VT(&params->rgvarg[0]) == (VT_BOOL | VT_BYREF)) {
    event.cancelOnArrival = *V_BOOLREF(&params->rgvarg[0]);
  }
  events_.push_back(event);
  // onEvent runs only for two-argument events whose last parameter is a by-reference bool, so it
  // can set Cancel.
  if (onEvent && params->cArgs == 2 && V_VT(&params->rgvarg[0]) == (VT_BOOL | VT_BYREF)) {
    onEvent(events_.size() - 1, V_BOOLREF(&params->rgvarg[0]));
  }
  if (onInvoke) onInvoke(*params, exception);
  return invokeResult;
}

}  // namespace korvane::test
