// The IUnknown of the small COM objects beside Korvane's classes (the
// enumerators, the class objects, the connection points, event sinks), in
// the spirit of C++/WinRT's implements<>: the interfaces an object answers
// are listed as template arguments, and QueryInterface is answered from the
// list.
//
//   class Enumerator final : public Implements<IEnumConnections> { ... };
//
// IUnknown is always answered, always with the same pointer (the first
// listed interface's); IDispatch is answered when a listed interface derives
// from it. The count:
//  - Implements<I...>: an object made with new, its maker holding the first
//    reference (ComPtr::adopt); the last Release deletes it.
//  - ImplementsInScope<I...>: an object that lives in a scope (the stack)
//    longer than any reference it hands out: counted from zero so that the
//    scope can see none is left, never deleted by a Release.
//  - InterfaceList<I...>: QueryInterface alone, for an object whose lifetime
//    another count decides; AddRef and Release are its own.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <tuple>
#include <type_traits>

namespace korvane {

template <class... Interfaces>
class InterfaceList : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "an object answers at least one interface");

 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = answer(iid);
    if (!*ppv) return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }

 protected:
  InterfaceList() = default;
  ~InterfaceList() = default;

  // The object's pointer for `iid` when the list answers it, else null.
  void* answer(REFIID iid) {
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    if (IsEqualIID(iid, IID_IUnknown)) return static_cast<IUnknown*>(static_cast<First*>(this));
    void* found = nullptr;
    ((found = found ? found : answerAs<Interfaces>(iid)), ...);
    return found;
  }

 private:
  template <class Interface>
  void* answerAs(REFIID iid) {
    if (IsEqualIID(iid, __uuidof(Interface))) return static_cast<Interface*>(this);
    if constexpr (std::is_base_of_v<IDispatch, Interface> && !std::is_same_v<IDispatch, Interface>) {
      if (IsEqualIID(iid, IID_IDispatch)) return static_cast<IDispatch*>(static_cast<Interface*>(this));
    }
    return nullptr;
  }
};

// What ends an object that counts its own references.
enum class Lifetime {
  deletedAtZero,  // made with new; the last Release deletes it
  scoped,         // outlives its references in a scope of its maker's
};

template <Lifetime lifetime, class... Interfaces>
class CountedObject : public InterfaceList<Interfaces...> {
 public:
  STDMETHODIMP_(ULONG) AddRef() final { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() final {
    const LONG left = --references_;
    if constexpr (lifetime == Lifetime::deletedAtZero) {
      if (left == 0) delete this;
    }
    return static_cast<ULONG>(left);
  }

  // The references held now.
  LONG references() const { return references_; }

 protected:
  CountedObject() = default;
  virtual ~CountedObject() = default;
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

 private:
  std::atomic<LONG> references_{lifetime == Lifetime::deletedAtZero ? 1 : 0};
};

template <class... Interfaces>
using Implements = CountedObject<Lifetime::deletedAtZero, Interfaces...>;

template <class... Interfaces>
using ImplementsInScope = CountedObject<Lifetime::scoped, Interfaces...>;

}  // namespace korvane
