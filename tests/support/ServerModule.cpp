/*
 * Loads Korvane.dll into the test process and resolves its four exports. Objects are created
 * through the class object that DllGetClassObject returns, without the registry. The COM apartment
 * is set up before the DLL loads and is ended before it is freed.
 */
#include "ServerModule.h"

#include <stdexcept>

#include "TestSupport.h"

namespace korvane::test {

namespace {

// A missing export throws std::runtime_error naming it. The cast goes through void* to turn
// FARPROC into the exact function type.
template <class Function>
Function entryPoint(HMODULE module, const char* name) {
  auto address = GetProcAddress(module, name);
  if (!address) throw std::runtime_error(std::string("Korvane.dll does not export ") + name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

// apartment_ is declared before module_, so COM is initialised before LoadLibraryW runs. Without
// the explicit reset in the destructor, reverse declaration order would free the DLL first.
ServerModule::ServerModule() : apartment_(std::in_place), module_(LoadLibraryW(dllPath().c_str())) {
  if (!module_) throw std::runtime_error("Korvane.dll cannot be loaded");
  getClassObject_ = entryPoint<decltype(getClassObject_)>(module_.get(), "DllGetClassObject");
  canUnloadNow_ = entryPoint<decltype(canUnloadNow_)>(module_.get(), "DllCanUnloadNow");
  registerServer_ = entryPoint<decltype(registerServer_)>(module_.get(), "DllRegisterServer");
  unregisterServer_ = entryPoint<decltype(unregisterServer_)>(module_.get(), "DllUnregisterServer");
}

// COM is uninitialised first, while the DLL is still loaded.
ServerModule::~ServerModule() { apartment_.reset(); }

HRESULT ServerModule::create(REFCLSID clsid, REFIID iid, void** ppv, IUnknown* outer) const {
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  const HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, iid, ppv);
}

ComApartment::ComApartment() {
  // S_FALSE, meaning COM was already initialised on this thread, counts as success and is still
  // balanced by CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) throw std::runtime_error("CoInitializeEx failed");
}

ComApartment::~ComApartment() {
  CoUninitialize();
}

}  // namespace korvane::test
