#include "server/ClassObject.h"

#include "server/ObjectCore.h"
#include "server/ServerState.h"
#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/TypeDescriptions.h"

namespace korvane {

namespace {

Failure startupFailure(const wchar_t* what, const ClassDescription& description) {
  return Failure(std::wstring(what) + L" " + description.implementationName);
}

// The first interface the coclass implements with exactly the wanted
// default/source flags, or null.
ComPtr<ITypeInfo> implementedInterface(ITypeInfo& coclass, bool source) {
  const WORD count = typeAttributesOf(coclass)->cImplTypes;

  for (UINT index = 0; index < count; ++index) {
    INT flags = 0;
    throwIfFailed(coclass.GetImplTypeFlags(index, &flags), L"Reading implementation flags");
    const bool isDefault = flags & IMPLTYPEFLAG_FDEFAULT;
    const bool isSource = flags & IMPLTYPEFLAG_FSOURCE;
    if (!isDefault || isSource != source) continue;
    HREFTYPE reference = 0;
    ComPtr<ITypeInfo> info;
    throwIfFailed(coclass.GetRefTypeOfImplType(index, &reference), L"Reading an implemented interface");
    throwIfFailed(coclass.GetRefTypeInfo(reference, info.put()), L"Reading an implemented interface");
    return info;
  }
  return nullptr;
}

}  // namespace

ClassObject::ClassObject(const ClassDescription& description, ServerState& server)
    : description_(description), server_(server), errorSource_{description.defaultInterface, {}} {
  if (FAILED(server.typeLib().GetTypeInfoOfGuid(description.clsid, coclassInfo_.put()))) {
    throw startupFailure(L"Type information missing for class", description);
  }
  Bstr name, text;
  throwIfFailed(coclassInfo_->GetDocumentation(MEMBERID_NIL, name.put(), text.put(), nullptr, nullptr),
                L"Reading the class's name");
  className_ = name.view();
  text_ = text.view();
  progId_ = server.serverName() + L"." + className_;
  errorSource_.progId = progId_;
  if (description.automation) readDispatchAndEvents();
}

void ClassObject::readDispatchAndEvents() {
  dispatchInfo_ = implementedInterface(*coclassInfo_.get(), false);
  if (!dispatchInfo_) throw startupFailure(L"Incorrect type information for class", description_);
  const GUID dispatchInterface = typeAttributesOf(*dispatchInfo_.get())->guid;
  if (!IsEqualIID(dispatchInterface, description_.defaultInterface)) {
    throw startupFailure(L"Dispatch interface missing from class", description_);
  }
  dispatchArguments_ = DispatchArguments(*dispatchInfo_.get());
  if (auto events = implementedInterface(*coclassInfo_.get(), true)) eventInterface_ = typeAttributesOf(*events.get())->guid;
}

STDMETHODIMP_(ULONG) ClassObject::AddRef() {
  return server_.classReferenceAdded();
}

STDMETHODIMP_(ULONG) ClassObject::Release() {
  return server_.classReferenceReleased();
}

STDMETHODIMP ClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;

  ObjectCore* object = nullptr;
  const HRESULT built = callConstructing(errorSource_, [&] { object = description_.create(*this, outer); });
  if (FAILED(built)) return built;
  return object->handOut(iid, ppv);
}

STDMETHODIMP ClassObject::LockServer(BOOL lock) {
  const HRESULT locked = CoLockObjectExternal(static_cast<IClassFactory*>(this), lock, TRUE);
  // The object count follows the client's request whatever the platform
  // answered, so that every LockServer(FALSE) can undo a LockServer(TRUE).
  if (lock) {
    server_.objectCreated();
  } else {
    server_.objectDestroyed();
  }
  return locked;
}

}  // namespace korvane
