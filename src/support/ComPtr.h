// Owner of one COM interface reference, with the verbs of the library's other
// owners (get, put, reset, release). Interface identifiers come from the
// interface types (__uuidof: the system's headers, the contract header and
// the declarations of ADO declare them), so that an identifier and the type
// it is stored as cannot disagree.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace korvane {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already owns.
  static ComPtr adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Releases the reference held.
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up ownership without calling Release: the caller owns the reference.
  T* release() { return std::exchange(p_, nullptr); }
  // The slot for an out-parameter; drops what is held first.
  T** put() {
    reset();
    return &p_;
  }
  // The same slot, for the calls that take any interface as void**.
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  // The object's interface U (null when the object has none, or nothing is
  // held), or the result of QueryInterface for it.
  template <class U>
  ComPtr<U> query() const;
  template <class U>
  HRESULT query(ComPtr<U>& out) const;

 private:
  T* p_ = nullptr;
};

// QueryInterface of `object` for the interface U.
template <class U>
HRESULT queryInterface(IUnknown& object, ComPtr<U>& out) {
  return object.QueryInterface(__uuidof(U), out.putVoid());
}

// CoCreateInstance of the class, asked for the interface U.
template <class U>
HRESULT createInstance(REFCLSID clsid, ComPtr<U>& out, DWORD context = CLSCTX_INPROC_SERVER) {
  return CoCreateInstance(clsid, nullptr, context, __uuidof(U), out.putVoid());
}

template <class T>
template <class U>
HRESULT ComPtr<T>::query(ComPtr<U>& out) const {
  if (!p_) {
    out.reset();
    return E_POINTER;
  }
  return queryInterface(*p_, out);
}

template <class T>
template <class U>
ComPtr<U> ComPtr<T>::query() const {
  ComPtr<U> out;
  query(out);
  return out;
}

}  // namespace korvane
