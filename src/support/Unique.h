// Owner of one handle of a C interface: a kernel object, a registry key, an
// ODBC handle, a BSTR. Unique<Handle, Close> holds at most one handle and
// hands it to Close exactly once: when it is reset, when the slot is reused
// for an out-parameter, or when the owner goes. IsOpen tells a handle worth
// closing from the type's "none" values (by default, anything but null).
//
// The verbs are those of every owner of the library: get, put, reset, release.
#pragma once
#include <utility>

namespace korvane {

template <class Handle>
constexpr bool isNotNull(Handle handle) {
  return handle != Handle{};
}

template <class Handle, auto Close, auto IsOpen = &isNotNull<Handle>>
class Unique {
 public:
  Unique() = default;
  // Takes over a handle the caller owns.
  explicit Unique(Handle handle) : handle_(handle) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : handle_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return IsOpen(handle_); }

  // Closes what is held, and holds `handle` instead.
  void reset(Handle handle = Handle{}) {
    const Handle old = std::exchange(handle_, handle);
    if (IsOpen(old)) Close(old);
  }
  // The slot for an out-parameter; closes what is held first.
  Handle* put() {
    reset();
    return &handle_;
  }
  // Gives up ownership: the caller closes the handle.
  Handle release() { return std::exchange(handle_, Handle{}); }

 private:
  Handle handle_{};
};

}  // namespace korvane
