// The boundaries at which failures leave the library, called directly: what
// each interface convention makes of a Failure with and without a code of
// its own, of running out of memory, and of a fault that is no Failure.
#include <windows.h>
#include <doctest/doctest.h>

#include <new>
#include <optional>
#include <string>

#include "ErrorObject.h"
#include "ServerModule.h"
#include "server/ErrorBoundary.h"

using namespace korvane;
using korvane::test::takeErrorObject;

namespace {

// The error source each boundary is given; outcomeOf checks that any error object left behind
// names this GUID and this ProgID.
const ErrorSource source{{0x49138D78, 0xBC01, 0x40A9, {0xA3, 0x30, 0xA3, 0xD5, 0x44, 0x8B, 0xBD, 0x11}},
                         L"Korvane.Test"};

enum class Raised { PlainFailure, FailureWithCode, OutOfMemory, OtherFault };

// Each kind of fault leaves by a different throw: a Failure with no code of its own, a Failure
// carrying E_POINTER, std::bad_alloc, and an int, which is not a Failure.
void raise(Raised raised) {
  switch (raised) {
    case Raised::PlainFailure: throw Failure(L"File not open");
    case Raised::FailureWithCode: throw Failure(L"Invalid pointer", E_POINTER);
    case Raised::OutOfMemory: throw std::bad_alloc();
    case Raised::OtherFault: throw 42;
  }
}

// The result is a long so that an HRESULT, a VARIANT_BOOL and a registry code all fit in one table
// column.
struct Outcome {
  long result;
  std::optional<std::wstring> description;  // of the error object left, if any
};

// Runs one boundary around a body that raises, and takes the error object.
template <class Boundary>
Outcome outcomeOf(Boundary boundary) {
  // The error object is read only after the boundary returns, so it is whatever the boundary left
  // on the thread.
  const long result = boundary();
  const auto error = takeErrorObject();
  if (error) {
    CHECK(IsEqualGUID(error->guid, source.guid));
    CHECK(error->source == source.progId);
  }
  // No error object gives an empty description, which the tables compare against `none`.
  return {result, error ? std::optional(error->description) : std::nullopt};
}

}  // namespace

TEST_CASE("each convention makes its result of a failure; out of memory is E_OUTOFMEMORY everywhere") {
  const test::ComApartment apartment;
  using Text = std::optional<std::wstring>;
  const Text none;
  struct Case {
    const char* convention;
    Raised raised;
    long result;
    Text description;
  };
  // For example, HRESULT with a plain Failure gives E_UNEXPECTED and an error object saying "File
  // not open", while the registry code convention gives -1 and leaves no error object for any
  // fault.
  const Case cases[] = {
      {"HRESULT", Raised::PlainFailure, E_UNEXPECTED, L"File not open"},
      {"HRESULT", Raised::FailureWithCode, E_POINTER, L"Invalid pointer"},
      {"HRESULT", Raised::OutOfMemory, E_OUTOFMEMORY, L"Out of memory"},
      {"HRESULT", Raised::OtherFault, E_UNEXPECTED, none},
      {"VARIANT_BOOL", Raised::PlainFailure, VARIANT_FALSE, L"File not open"},
      {"VARIANT_BOOL", Raised::OutOfMemory, VARIANT_FALSE, L"Out of memory"},
      {"VARIANT_BOOL", Raised::OtherFault, VARIANT_FALSE, none},
      {"registry code", Raised::FailureWithCode, -1, none},
      {"registry code", Raised::OutOfMemory, -1, none},
      {"failure code", Raised::PlainFailure, E_UNEXPECTED, none},
      {"failure code", Raised::FailureWithCode, E_POINTER, none},
      {"failure code", Raised::OutOfMemory, E_OUTOFMEMORY, none},
      {"fixed result", Raised::FailureWithCode, E_FAIL, none},
      {"fixed result", Raised::OutOfMemory, E_OUTOFMEMORY, none},
      {"fixed result", Raised::OtherFault, E_FAIL, none},
      {"construction", Raised::OutOfMemory, E_OUTOFMEMORY, L"Out of memory"},
      {"construction", Raised::OtherFault, E_UNEXPECTED, none},
  };
  for (const Case& c : cases) {
    CAPTURE(c.convention);
    CAPTURE(static_cast<int>(c.raised));
    // Clears the thread's error object, so one case cannot read another case's leftover as its
    // own.
    SetErrorInfo(0, nullptr);
    const std::string convention = c.convention;
    const auto body = [&] { raise(c.raised); };
    Outcome outcome{};
    if (convention == "HRESULT") {
      outcome = outcomeOf([&] { return callReportingHResult(source, body); });
    } else if (convention == "VARIANT_BOOL") {
      // The returns after body() only give each lambda the result type its boundary expects: raise
      // throws for every Raised value.
      outcome = outcomeOf([&] { return callReportingBool(source, [&] { body(); return true; }); });
    } else if (convention == "registry code") {
      outcome = outcomeOf([&] { return callReportingCode([&] { body(); return 0L; }); });
    } else if (convention == "failure code") {
      // E_UNEXPECTED is the code used when the Failure brings none; a Failure with E_POINTER
      // returns E_POINTER instead.
      outcome = outcomeOf([&] { return callReturningFailureCode(E_UNEXPECTED, [&] { body(); return S_OK; }); });
    } else if (convention == "fixed result") {
      // Every fault except running out of memory returns the fixed E_FAIL here.
      outcome = outcomeOf([&] { return callReturningOnFailure(E_FAIL, [&] { body(); return S_OK; }); });
    } else {
      outcome = outcomeOf([&] { return callConstructing(source, body); });
    }
    CHECK(outcome.result == c.result);
    CHECK(outcome.description == c.description);
  }
}

TEST_CASE("a VARIANT_BOOL method that answers false without failing leaves no error object") {
  const test::ComApartment apartment;
  // A stale error object is left on the thread first, so finding none afterwards shows the
  // boundary removes it rather than merely adding nothing.
  test::leaveStaleErrorObject();
  const Outcome outcome = outcomeOf([] { return callReportingBool(source, [] { return false; }); });
  CHECK(outcome.result == VARIANT_FALSE);
  CHECK_FALSE(outcome.description);
}
