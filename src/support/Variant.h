// Owner of one VARIANT: cleared on destruction. The factories make the
// values the library and its clients pass most (Variant::text(L"abc"),
// Variant::missing() for an optional argument left out, ...); any other
// value is built in place through get().
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string_view>
#include <utility>

namespace korvane {

class Variant {
 public:
  // Empty (VT_EMPTY), all of its bytes zero.
  Variant() : v_{} {}
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : Variant() { std::swap(v_, other.v_); }
  Variant& operator=(Variant&& other) noexcept {
    std::swap(v_, other.v_);
    return *this;
  }
  ~Variant() { VariantClear(&v_); }

  // VT_I4.
  static Variant integer(long value);
  // VT_R8.
  static Variant real(double value);
  // VT_BOOL: VARIANT_TRUE or VARIANT_FALSE.
  static Variant boolean(bool value);
  // VT_BSTR holding a copy of the text (an allocated BSTR, also when empty).
  // Throws std::bad_alloc.
  static Variant text(std::wstring_view text);
  // VT_NULL.
  static Variant null();
  // An optional argument left out, as automation passes it: VT_ERROR holding
  // DISP_E_PARAMNOTFOUND.
  static Variant missing();
  // VT_DISPATCH holding a new reference on the object.
  static Variant object(IDispatch* object);
  // A copy of another VARIANT (VariantCopy). Throws Failure.
  static Variant copyOf(const VARIANT& value);
  // Takes over a value the caller owns.
  static Variant adopt(const VARIANT& value) {
    Variant v;
    v.v_ = value;
    return v;
  }

  // Wherever a VARIANT is read: an argument by value or by const reference.
  operator const VARIANT&() const { return v_; }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* operator->() { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  VARTYPE type() const { return V_VT(&v_); }
  // Clears the value and hands out the slot for an out-parameter.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }
  // Gives up the value: the caller clears it. The owner is left empty.
  VARIANT release() { return std::exchange(v_, VARIANT{}); }

 private:
  VARIANT v_;
};

// Whether `v` is a VARIANT that the system's variant functions may safely
// read: a known type, with the array and by-reference flags only where
// automation allows them, and a non-null reference for a by-reference
// value. A reference to a VARIANT must lead to one held by value. What a
// value points to beyond that (an object, a safe array) cannot be checked.
bool isWellFormed(const VARIANT& v);

}  // namespace korvane
