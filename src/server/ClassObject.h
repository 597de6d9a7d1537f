// The class object (IClassFactory) of one creatable class, and the static
// description from which the server builds it at start-up.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <string>
#include <vector>

#include "server/DispatchArguments.h"
#include "server/ErrorBoundary.h"
#include "support/ComPtr.h"
#include "support/Implements.h"

namespace korvane {

class ClassObject;
class ObjectCore;
class ServerState;

// What the server needs to know of an implementing class before the type
// library says the rest (name, description, interfaces).
struct ClassDescription {
  const CLSID& clsid;
  const wchar_t* implementationName;  // e.g. L"TCFileAccess", used in start-up messages
  bool automation;                    // dual interface with IDispatch and events
  // The interface the implementing class implements: the coclass's default
  // interface, or an interface the coclass names that derives from it.
  const IID& classInterface;
  // Builds an object around the given outer object (null when not aggregated).
  ObjectCore* (*create)(ClassObject& classObject, IUnknown* outer);
};

class ClassObject final : public InterfaceList<IClassFactory> {
 public:
  // Reads the class's name, description and interfaces from the type library;
  // throws Failure when the library does not describe the class.
  ClassObject(const ClassDescription& description, ServerState& server);

  ServerState& server() const { return server_; }

  const CLSID& clsid() const { return description_.clsid; }
  // Whether the object answers `iid` with its class interface: the class
  // interface itself and each interface of the library it derives from.
  bool answersWithClassInterface(REFIID iid) const;
  const std::wstring& className() const { return className_; }
  const std::wstring& description() const { return text_; }
  const std::wstring& progId() const { return progId_; }
  ITypeInfo* coclassInfo() const { return coclassInfo_.get(); }
  // The dispatch description of the class interface, inherited members
  // included (automation classes only).
  ITypeInfo* dispatchInfo() const { return dispatchInfo_.get(); }
  // The parameters of each member of the class interface.
  const DispatchArguments& dispatchArguments() const { return dispatchArguments_; }
  // The default source interface, or GUID_NULL when the class raises no events.
  const IID& eventInterface() const { return eventInterface_; }
  // Where error objects say a failure of the object comes from: by default
  // the coclass's default interface, else the interface whose method failed.
  ErrorSource errorSource() const { return errorSource(defaultInterface_); }
  ErrorSource errorSource(REFIID failing) const { return {failing, progId_}; }

  // IUnknown: one reference count shared by all class objects; a class
  // object lives until the library is unloaded, whatever its count.
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IClassFactory
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  void readInterfaces();
  void readEvents();

  const ClassDescription& description_;
  ServerState& server_;
  std::wstring className_;
  std::wstring text_;
  std::wstring progId_;
  ComPtr<ITypeInfo> coclassInfo_;
  IID defaultInterface_ = GUID_NULL;
  std::vector<IID> classInterfaces_;  // the class interface, then its bases in the library
  ComPtr<ITypeInfo> dispatchInfo_;
  DispatchArguments dispatchArguments_;
  IID eventInterface_ = GUID_NULL;
};

}  // namespace korvane
