#include "server/ObjectCore.h"

#include "server/ServerState.h"
#include "support/Variant.h"

namespace korvane {

ObjectCore::ObjectCore(ClassObject& classObject, IUnknown* outer) : outer_(outer), class_(classObject) {
  class_.server().objectCreated();
}

ObjectCore::~ObjectCore() {
  class_.server().objectDestroyed();
}

HRESULT ObjectCore::handOut(REFIID iid, void** ppv) {
  references_ = 0;
  const HRESULT result = own_.QueryInterface(iid, ppv);
  if (references_ == 0) delete this;
  return result;
}

STDMETHODIMP ObjectCore::OwnUnknown::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* found = object_.findInterface(iid);
  *ppv = found;
  if (!found) return E_NOINTERFACE;
  // Every entry of the table starts with the IUnknown methods; for an
  // aggregated object all but this one add to the outer object's count.
  static_cast<IUnknown*>(found)->AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ObjectCore::OwnUnknown::AddRef() {
  return static_cast<ULONG>(++object_.references_);
}

STDMETHODIMP_(ULONG) ObjectCore::OwnUnknown::Release() {
  const LONG left = --object_.references_;
  if (left == 0) {
    // References taken and dropped while the object tears itself down (a
    // released sink calling back, say) must not destroy it a second time.
    object_.references_ = 1;
    delete &object_;
  }
  return static_cast<ULONG>(left);
}

namespace dispatch {

namespace {

// DISPPARAMS whose counts agree with their arrays, holding well-formed
// VARIANTs. A malformed argument is named in argumentError.
HRESULT checkParameters(const DISPPARAMS& params, UINT* argumentError) {
  if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;
  if (params.cNamedArgs > 0 && !params.rgdispidNamedArgs) return E_INVALIDARG;
  if (params.cNamedArgs > params.cArgs) return E_INVALIDARG;
  for (UINT i = 0; i < params.cArgs; ++i) {
    if (!isWellFormed(params.rgvarg[i])) {
      if (argumentError) *argumentError = i;
      return DISP_E_BADVARTYPE;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT typeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT typeInfo(ITypeInfo* dispatchInfo, UINT index, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  dispatchInfo->AddRef();
  *info = dispatchInfo;
  return S_OK;
}

HRESULT idsOfNames(ITypeInfo* dispatchInfo, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!ids) return E_POINTER;
  if (count > 0 && !names) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    if (!names[i]) return E_INVALIDARG;
  }
  return DispGetIDsOfNames(dispatchInfo, names, count, ids);
}

HRESULT invoke(const ClassObject& classObject, IDispatch* instance, REFIID iid, DISPID member, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!params) return E_INVALIDARG;
  if (const HRESULT malformed = checkParameters(*params, argumentError); FAILED(malformed)) return malformed;
  // A property assignment is offered as both put and put-by-reference, so
  // that clients reach the put of FileName whichever of the two they use.
  constexpr WORD assignment = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
  if (flags & assignment) flags = assignment;
  if (const HRESULT refused = classObject.dispatchArguments().check(member, flags, *params, argumentError);
      FAILED(refused)) {
    return refused;
  }
  return classObject.dispatchInfo()->Invoke(instance, member, flags, params, result, exception, argumentError);
}

}  // namespace dispatch

}  // namespace korvane
