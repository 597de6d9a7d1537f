/*
 * Builds the owned VARIANT values that Variant's factories hand out, and checks whether a VARIANT
 * the library is given can be read by the system's variant functions. Each factory starts from the
 * all-zero empty Variant and sets the value's payload and type tag. isWellFormed splits the type
 * into its base type and the array and by-reference flags, and judges each combination.
 * isScalarType is the list of element types that these cases share.
 */
#include "support/Variant.h"

#include <new>

#include "support/Failure.h"

namespace korvane {
namespace {

// The element types a VARIANT may hold, by value, in an array or by reference.
bool isScalarType(VARTYPE type) {
  // VT_EMPTY, VT_NULL and VT_VARIANT are not on this list: isWellFormed accepts them only where it
  // handles them itself.
  switch (type) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
    case VT_RECORD:
      return true;
    default:
      return false;
  }
}

}  // namespace

Variant Variant::integer(long value) {
  Variant v;
  V_VT(&v.v_) = VT_I4;
  V_I4(&v.v_) = value;
  return v;
}

Variant Variant::real(double value) {
  Variant v;
  V_VT(&v.v_) = VT_R8;
  V_R8(&v.v_) = value;
  return v;
}

Variant Variant::boolean(bool value) {
  Variant v;
  V_VT(&v.v_) = VT_BOOL;
  V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::text(std::wstring_view text) {
  Variant v;
  // The BSTR is stored before the type tag. If allocation fails, the Variant is still VT_EMPTY, so
  // its destructor clears nothing while bad_alloc unwinds.
  V_BSTR(&v.v_) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!V_BSTR(&v.v_)) throw std::bad_alloc();
  V_VT(&v.v_) = VT_BSTR;
  return v;
}

Variant Variant::null() {
  Variant v;
  V_VT(&v.v_) = VT_NULL;
  return v;
}

Variant Variant::missing() {
  Variant v;
  V_VT(&v.v_) = VT_ERROR;
  V_ERROR(&v.v_) = DISP_E_PARAMNOTFOUND;
  return v;
}

Variant Variant::object(IDispatch* object) {
  Variant v;
  // The Variant holds its own reference, which VariantClear in the destructor releases. A null
  // object is stored as a VT_DISPATCH with a null pointer.
  if (object) object->AddRef();
  V_VT(&v.v_) = VT_DISPATCH;
  V_DISPATCH(&v.v_) = object;
  return v;
}

Variant Variant::copyOf(const VARIANT& value) {
  Variant v;
  throwIfFailed(VariantCopy(&v.v_, const_cast<VARIANT*>(&value)), L"Copying a VARIANT");
  return v;
}

bool isWellFormed(const VARIANT& v) {
  const VARTYPE vt = V_VT(&v);
  // Any bit outside the type mask and the array and by-reference flags refuses the value.
  // VT_ARRAY|VT_BYREF|VT_I4 passes this test, for example.
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE type = vt & VT_TYPEMASK;
  const bool array = vt & VT_ARRAY;
  const bool reference = vt & VT_BYREF;

  if (!array && !reference) {
    if (type == VT_EMPTY || type == VT_NULL) return true;
    if (type == VT_RECORD) return V_RECORDINFO(&v) != nullptr;
    return isScalarType(type);
  }
  if (!isScalarType(type) && type != VT_VARIANT) return false;
  if (reference && !V_BYREF(&v)) return false;
  if (array) return true;  // a null array by value is an empty one, as Visual Basic passes it
  if (type == VT_RECORD) return V_RECORDINFO(&v) != nullptr;
  if (type == VT_VARIANT) {
    const VARIANT& referred = *V_VARIANTREF(&v);
    // Only one level of reference is followed. VT_BYREF|VT_VARIANT pointing at a VT_BYREF|VT_I4 is
    // refused, while one pointing at a VT_I4 is accepted.
    return !(V_VT(&referred) & VT_BYREF) && isWellFormed(referred);
  }
  return true;
}

}  // namespace korvane
