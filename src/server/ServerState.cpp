/*
 * Keeps one process-wide ServerState that is built on first use under a mutex and published
 * through an atomic pointer. get builds it from the module and class list that attach recorded. A
 * constructor that throws publishes nothing, so the next get tries again. detach swaps the pointer
 * to null and deletes what was there.
 */
#include "server/ServerState.h"

#include <mutex>

#include "support/Bstr.h"
#include "support/Failure.h"

namespace korvane {

namespace {

HMODULE serverModule = nullptr;
std::span<const ClassDescription> servedClasses;
std::mutex starting;
std::atomic<ServerState*> runningState{nullptr};

ComPtr<ITypeLib> loadOwnTypeLib(const std::wstring& path) {
  ComPtr<ITypeLib> typeLib;
  throwIfFailed(LoadTypeLib(path.c_str(), typeLib.put()), L"Loading the type library");
  return typeLib;
}

std::wstring libraryName(ITypeLib& typeLib) {
  Bstr name;
  throwIfFailed(typeLib.GetDocumentation(-1, name.put(), nullptr, nullptr, nullptr),
                L"Reading the type library's name");
  return std::wstring(name.view());
}

// The class objects of the served classes, newest first.
std::forward_list<std::unique_ptr<ClassObject>> classObjects(std::span<const ClassDescription> classes,
                                                             ServerState& server) {
  std::forward_list<std::unique_ptr<ClassObject>> objects;
  // push_front reverses the order, so descriptions A, B, C give C, B, A.
  for (const auto& description : classes) objects.push_front(std::make_unique<ClassObject>(description, server));
  return objects;
}

}  // namespace

std::wstring moduleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(serverModule, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw Failure(L"The module's file name is not available");
    // A length equal to the buffer size means the name was cut short, so the buffer doubles (260,
    // 520, …) and the call is retried.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ServerState::attach(HMODULE module, std::span<const ClassDescription> classes) {
  serverModule = module;
  servedClasses = classes;
}

void ServerState::detach() {
  // The pointer is cleared before the delete, so running() gives null from then on.
  delete runningState.exchange(nullptr);
}

ServerState& ServerState::get() {
  if (ServerState* state = runningState.load()) return *state;
  // Not std::call_once: with this runtime a call_once whose function threw
  // blocks every later call, and a failed start must be retried.
  std::lock_guard lock(starting);
  // The pointer is checked again because another thread may have finished starting while this one
  // waited for the lock.
  if (!runningState.load()) runningState = new ServerState(servedClasses);
  return *runningState.load();
}

ServerState* ServerState::running() {
  return runningState.load();
}

// Members start in declaration order: path, then the type library loaded from it, then its name,
// then the class objects.
ServerState::ServerState(std::span<const ClassDescription> classes)
    : modulePath_(moduleFileName()),
      typeLib_(loadOwnTypeLib(modulePath_)),
      serverName_(libraryName(*typeLib_.get())),
      classes_(classObjects(classes, *this)) {}

ClassObject* ServerState::find(REFCLSID clsid) const {
  for (const auto& classObject : classes_) {
    if (IsEqualCLSID(classObject->clsid(), clsid)) return classObject.get();
  }
  return nullptr;
}

}  // namespace korvane
