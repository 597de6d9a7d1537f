/*
 * Reads the thread's COM error object into plain fields, and plants a stale one for tests that
 * check a later call replaces it. GetErrorInfo hands the object over and clears it from the
 * thread, so a second take finds none.
 */
#include "ErrorObject.h"

#include "TestSupport.h"
#include "support/Bstr.h"
#include "support/ComPtr.h"

#include <doctest/doctest.h>

namespace korvane::test {

std::optional<ErrorObject> takeErrorObject() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo returns S_FALSE when the thread has no error object, which gives std::nullopt.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return std::nullopt;
  ErrorObject error{};
  Bstr source, description, helpFile;
  // The help context is preset to 99, so a GetHelpContext that leaves it unwritten shows as 99
  // rather than 0.
  error.helpContext = 99;
  CHECK(info->GetGUID(&error.guid) == S_OK);
  CHECK(info->GetSource(source.put()) == S_OK);
  CHECK(info->GetDescription(description.put()) == S_OK);
  CHECK(info->GetHelpFile(helpFile.put()) == S_OK);
  CHECK(info->GetHelpContext(&error.helpContext) == S_OK);
  error.source = source.view();
  error.description = description.view();
  error.helpFile = helpFile.view();
  return error;
}

std::string errorText() {
  const auto error = takeErrorObject();
  return error ? toAnsi(error->description) : std::string();
}

void leaveStaleErrorObject() {
  ComPtr<ICreateErrorInfo> created;
  REQUIRE(CreateErrorInfo(created.put()) == S_OK);
  // SetDescription takes a non-const string, hence the cast; the text is not changed.
  created->SetDescription(const_cast<LPOLESTR>(L"stale"));
  ComPtr<IErrorInfo> info;
  REQUIRE(created.query(info) == S_OK);
  REQUIRE(SetErrorInfo(0, info.get()) == S_OK);
}

}  // namespace korvane::test
