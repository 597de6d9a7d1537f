// The boundaries at which failures leave the library. Inside, every failure
// is an exception: a korvane::Failure, or std::bad_alloc for memory that
// could not be had. Each interface convention converts it in exactly one of
// these functions, and nowhere else:
//  - HRESULT methods: the error result plus an error object for the thread;
//  - VARIANT_BOOL methods: false plus an error object;
//  - registry-style methods: the code -1;
//  - methods without a result: nothing;
//  - building an object (IClassFactory::CreateInstance): E_UNEXPECTED, with
//    the failure's message shown to the user;
//  - the exported functions, class objects, connection points and
//    enumerators: a result code alone.
// Out of memory is the failure "Out of memory" with the result E_OUTOFMEMORY.
// A fault that is neither carries no message and sets no error object.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <exception>
#include <string>
#include <string_view>

#include "support/Failure.h"

namespace korvane {

// Where an error object says a failure comes from. A view: the ProgID's
// text belongs to the class object.
struct ErrorSource {
  GUID guid = GUID_NULL;        // the interface that failed
  std::wstring_view progId;     // shown to clients as the error's source
};

// What a boundary knows of the exception it caught.
struct CaughtFailure {
  bool described;            // a Failure or out of memory, with a message for an error object
  std::wstring_view message;
  HRESULT code;              // its own result code; S_OK when it has none

  // The failure's own code when it is an error code, else `otherwise`.
  HRESULT resultOr(HRESULT otherwise) const { return FAILED(code) ? code : otherwise; }
};

// The exception being handled, as a CaughtFailure. Called only inside a
// catch block; the message lives as long as that block.
CaughtFailure caughtFailure() noexcept;

// The description that an error object gives `failure`, kept by a class
// that tells its last failure again later. A fault that is neither a
// Failure nor out of memory, which has no error object, is "Unexpected
// failure".
std::wstring failureDescription(const std::exception_ptr& failure);

// Installs an error object describing the failure for the calling thread and
// returns the HRESULT that reports it: the failure's own code when it has a
// negative one, E_UNEXPECTED otherwise (also when no error object can be
// made, out of memory aside, which stays E_OUTOFMEMORY).
HRESULT publishFailure(const CaughtFailure& failure, const ErrorSource& source) noexcept;

// The exception being handled, reported as an HRESULT method reports it.
// Called only inside a catch block.
HRESULT reportCaught(const ErrorSource& source) noexcept;

template <class Body>
HRESULT callReportingHResult(const ErrorSource& source, Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return reportCaught(source);
  }
}

// For methods whose only result is a VARIANT_BOOL. The thread's error object
// is cleared first, so that after a false result an error object is present
// exactly when the call failed rather than reporting an outcome.
template <class Body>
VARIANT_BOOL callReportingBool(const ErrorSource& source, Body&& body) noexcept {
  SetErrorInfo(0, nullptr);
  try {
    return body() ? VARIANT_TRUE : VARIANT_FALSE;
  } catch (...) {
    reportCaught(source);
    return VARIANT_FALSE;
  }
}

// For methods that return a registry result code; any failure becomes -1.
template <class Body>
long callReportingCode(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

// For methods that have no way to report a failure: whatever the body left
// undone stays undone.
template <class Body>
void callReportingNothing(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// For building an object. A Failure's message is shown in a message box,
// the only message the server ever puts on the screen while it serves
// clients, and the result is E_UNEXPECTED; out of memory is E_OUTOFMEMORY
// with an error object.
HRESULT reportConstructionFailure(const ErrorSource& source) noexcept;

template <class Body>
HRESULT callConstructing(const ErrorSource& source, Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return reportConstructionFailure(source);
  }
}

// For the functions that report a result code alone. A failure returns its
// own error code when it has one (out of memory: E_OUTOFMEMORY), otherwise
// `onFailure`.
template <class Body>
HRESULT callReturningFailureCode(HRESULT onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return caughtFailure().resultOr(onFailure);
  }
}

// The same, for the functions whose every failure returns `onFailure`
// whatever its own code, but for out of memory, which is E_OUTOFMEMORY.
template <class Body>
HRESULT callReturningOnFailure(HRESULT onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return caughtFailure().code == E_OUTOFMEMORY ? E_OUTOFMEMORY : onFailure;
  }
}

}  // namespace korvane
