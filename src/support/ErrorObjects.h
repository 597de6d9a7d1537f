// The error object a failed COM call left, as a client reads it: the ADO
// backend after a failed ADO call, korvane.exe after a failed call of a
// Korvane object.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <optional>
#include <string>

namespace korvane {

// The description of the error object that a failed call through the
// interface `iid` of `object` left for this thread, without the white space
// at its end. Asked for only when the object says (ISupportErrorInfo) that
// the interface reports its failures so; nothing when it does not, when
// there is no object (a null `object`) or no error object, or when the
// description is empty.
std::optional<std::wstring> errorDescription(IUnknown* object, REFIID iid);

}  // namespace korvane
