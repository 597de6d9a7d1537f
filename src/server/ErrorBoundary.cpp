/*
 * Turns the exception being handled into a CaughtFailure, then into what a boundary reports: an
 * error object for the thread, a message box for construction, or a bare code. caughtFailure works
 * by rethrowing, so it runs only inside a catch block. failureDescription gets into one through
 * rethrow_exception.
 */
#include "server/ErrorBoundary.h"

#include <new>

#include "support/Bstr.h"
#include "support/ComPtr.h"

namespace korvane {

namespace {

// The first setter that fails stops the chain and makes the description fail.
bool describe(ICreateErrorInfo& info, const CaughtFailure& failure, const ErrorSource& source) {
  // No help file: the server has none. Every failure has help context 0.
  return SUCCEEDED(info.SetGUID(source.guid)) && SUCCEEDED(info.SetSource(Bstr(source.progId).get())) &&
         SUCCEEDED(info.SetDescription(Bstr(failure.message).get())) && SUCCEEDED(info.SetHelpContext(0));
}

bool installErrorObject(const CaughtFailure& failure, const ErrorSource& source) noexcept {
  try {
    ComPtr<ICreateErrorInfo> created;
    // A false result makes publishFailure fall back to a bare code.
    if (FAILED(CreateErrorInfo(created.put())) || !describe(*created.get(), failure, source)) return false;
    if (const auto info = created.query<IErrorInfo>()) SetErrorInfo(0, info.get());
    return true;
  } catch (...) {
    return false;
  }
}

// Shown when an object cannot be built.
void showConstructionFailure(std::wstring_view text) noexcept {
  try {
    std::wstring message(text);
    // A message ending in a character below '.', such as '!' or ')', keeps its ending. "Cannot
    // read" becomes "Cannot read.".
    if (!message.empty() && message.back() > L'.') message += L'.';
    MessageBoxW(nullptr, message.c_str(), L"DAX Error", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  } catch (...) {
  }
}

}  // namespace

CaughtFailure caughtFailure() noexcept {
  try {
    throw;
  } catch (const Failure& failure) {
    return {true, failure.message(), failure.code()};
  } catch (const std::bad_alloc&) {
    return {true, L"Out of memory", E_OUTOFMEMORY};
  } catch (...) {
    return {false, {}, S_OK};
  }
}

std::wstring failureDescription(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    const CaughtFailure caught = caughtFailure();
    return caught.described ? std::wstring(caught.message) : std::wstring(L"Unexpected failure");
  }
}

HRESULT publishFailure(const CaughtFailure& failure, const ErrorSource& source) noexcept {
  if (installErrorObject(failure, source)) return failure.resultOr(E_UNEXPECTED);
  // With no error object, only out of memory keeps its own code.
  return failure.code == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_UNEXPECTED;
}

HRESULT reportCaught(const ErrorSource& source) noexcept {
  const CaughtFailure failure = caughtFailure();
  return failure.described ? publishFailure(failure, source) : E_UNEXPECTED;
}

HRESULT reportConstructionFailure(const ErrorSource& source) noexcept {
  const CaughtFailure failure = caughtFailure();
  // Out of memory is reported with an error object, not a message box.
  if (failure.code == E_OUTOFMEMORY) return publishFailure(failure, source);
  if (failure.described) showConstructionFailure(failure.message);
  return E_UNEXPECTED;
}

}  // namespace korvane
