#include "server/ClassObject.h"

#include "contract/TypeInfoReading.h"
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

GUID guidOf(ITypeInfo& info) { return typeAttributesOf(info)->guid; }

int entryFlags(ITypeInfo& coclass, UINT index) {
  INT flags = 0;
  throwIfFailed(coclass.GetImplTypeFlags(index, &flags), L"Reading implementation flags");
  return flags;
}

// The first interface the coclass implements with exactly the wanted
// default/source flags, or null.
ComPtr<ITypeInfo> defaultEntry(ITypeInfo& coclass, bool source) {
  const WORD count = typeAttributesOf(coclass)->cImplTypes;
  for (UINT index = 0; index < count; ++index) {
    const int flags = entryFlags(coclass, index);
    if ((flags & IMPLTYPEFLAG_FDEFAULT) && ((flags & IMPLTYPEFLAG_FSOURCE) != 0) == source) {
      return contract::implementedType(coclass, index);
    }
  }
  return nullptr;
}

// The interface `iid` among those the coclass implements (not its sources), or null.
ComPtr<ITypeInfo> implementedEntry(ITypeInfo& coclass, REFIID iid) {
  const WORD count = typeAttributesOf(coclass)->cImplTypes;
  for (UINT index = 0; index < count; ++index) {
    if (entryFlags(coclass, index) & IMPLTYPEFLAG_FSOURCE) continue;
    ComPtr<ITypeInfo> info = contract::implementedType(coclass, index);
    if (IsEqualIID(guidOf(*info.get()), iid)) return info;
  }
  return nullptr;
}

// The interface and each one it derives from, most derived first, up to
// IDispatch or IUnknown, which the object core answers itself. A dual
// interface is read through its vtable view, where its base is named.
std::vector<IID> interfaceAndBases(ITypeInfo& info) {
  ComPtr<ITypeInfo> type(&info);
  if (typeAttributesOf(info)->typekind == TKIND_DISPATCH) type = contract::vtableView(info);
  std::vector<IID> chain;
  for (;;) {
    const TypeAttributes attributes = typeAttributesOf(*type.get());
    if (IsEqualIID(attributes->guid, IID_IDispatch) || IsEqualIID(attributes->guid, IID_IUnknown)) return chain;
    chain.push_back(attributes->guid);
    if (attributes->cImplTypes == 0) return chain;
    type = contract::implementedType(*type.get(), 0);
  }
}

}  // namespace

ClassObject::ClassObject(const ClassDescription& description, ServerState& server)
    : description_(description), server_(server) {
  if (FAILED(server.typeLib().GetTypeInfoOfGuid(description.clsid, coclassInfo_.put()))) {
    throw startupFailure(L"Type information missing for class", description);
  }
  Bstr name, text;
  throwIfFailed(coclassInfo_->GetDocumentation(MEMBERID_NIL, name.put(), text.put(), nullptr, nullptr),
                L"Reading the class's name");
  className_ = name.view();
  text_ = text.view();
  progId_ = server.serverName() + L"." + className_;
  readInterfaces();
  if (description.automation) readEvents();
}

// The class interface must be the coclass's default interface or derive
// from it, so that one vtable serves clients of either.
void ClassObject::readInterfaces() {
  const ComPtr<ITypeInfo> byDefault = defaultEntry(*coclassInfo_.get(), false);
  const ComPtr<ITypeInfo> own = implementedEntry(*coclassInfo_.get(), description_.classInterface);
  if (!byDefault || !own) throw startupFailure(L"Incorrect type information for class", description_);
  defaultInterface_ = guidOf(*byDefault.get());
  classInterfaces_ = interfaceAndBases(*own.get());
  if (!answersWithClassInterface(defaultInterface_)) {
    throw startupFailure(L"Default interface not implemented by class", description_);
  }
  if (!description_.automation) return;
  dispatchInfo_ = own;
  dispatchArguments_ = DispatchArguments(*dispatchInfo_.get());
}

void ClassObject::readEvents() {
  if (auto events = defaultEntry(*coclassInfo_.get(), true)) eventInterface_ = guidOf(*events.get());
}

bool ClassObject::answersWithClassInterface(REFIID iid) const {
  for (const IID& own : classInterfaces_) {
    if (IsEqualIID(own, iid)) return true;
  }
  return false;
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
  const HRESULT built = callConstructing(errorSource(), [&] { object = description_.create(*this, outer); });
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
