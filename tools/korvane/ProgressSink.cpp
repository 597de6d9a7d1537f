#include "ProgressSink.h"

#include <ocidl.h>

#include "CommandError.h"
#include "ServerObjects.h"

namespace korvane::cli {

STDMETHODIMP ProgressSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

STDMETHODIMP ProgressSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ProgressSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

// OnPercentComplete(Percentage, Cancel): the arguments arrive last first,
// rgvarg[1] the percentage (VT_I4), rgvarg[0] Cancel (VT_BOOL | VT_BYREF).
STDMETHODIMP ProgressSink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* arguments, VARIANT*, EXCEPINFO*,
                                  UINT*) {
  if (member != DISPID_OnPercentComplete) return DISP_E_MEMBERNOTFOUND;
  if (arguments->cArgs != 2) return DISP_E_BADPARAMCOUNT;
  const VARIANT& percentage = arguments->rgvarg[1];
  const VARIANT& cancel = arguments->rgvarg[0];
  if (V_VT(&percentage) != VT_I4 || V_VT(&cancel) != (VT_BOOL | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  percentComplete(V_I4(&percentage), *V_BOOLREF(&cancel));
  return S_OK;
}

void ProgressSink::percentComplete(long percentage, VARIANT_BOOL& cancel) {
  // After a cancel only the closing 100 comes, which is no progress.
  if (cancelled_) return;
  display_.show(percentage);
  percentage_ = percentage;
  // At 100 every chunk has been moved: there is nothing left to stop.
  if (interrupt_ && interrupt_->requested() && percentage < 100) {
    cancel = VARIANT_TRUE;
    cancelled_ = true;
  }
}

EventConnection::EventConnection(IUnknown& source, const IID& events, IUnknown& sink) {
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = queryInterface(source, container);
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events, point_.put());
  if (SUCCEEDED(hr)) hr = point_->Advise(&sink, &cookie_);
  if (FAILED(hr)) throw CommandError(MethodFailed, L"the progress events cannot be connected: " + resultText(hr));
}

EventConnection::~EventConnection() { point_->Unadvise(cookie_); }

}  // namespace korvane::cli
