/*
 * Creates a CInOutFileDB through the server module and keeps an EventSink advised on its event
 * connection point for the whole life of the wrapper, unadvising in the destructor. transfer and
 * outcome drive WriteFileToDatabase or ReadFileFromDatabase with the columns img and id and a 4096
 * chunk. For the length of one call, transfer installs a hook that runs the caller's callback in
 * the event of index 1. outcome and lastErrorKind then read the error state that the last call
 * left.
 */
#include "ObjectWithSink.h"

#include <doctest/doctest.h>

#include "ErrorObject.h"
#include "support/Bstr.h"
#include "support/Variant.h"

namespace korvane::test {

ObjectWithSink::ObjectWithSink(const ServerModule& server) {
  REQUIRE(server.create(CLSID_CInOutFileDB, object_) == S_OK);
  ComPtr<IConnectionPointContainer> container;
  REQUIRE(object_.query(container) == S_OK);
  REQUIRE(container->FindConnectionPoint(DIID_ICInOutFileDBEvents, point_.put()) == S_OK);
  REQUIRE(point_->Advise(&sink_, &cookie_) == S_OK);
}

ObjectWithSink::~ObjectWithSink() { point_->Unadvise(cookie_); }

bool ObjectWithSink::transfer(bool writing, const std::wstring& connection, const std::wstring& file,
                              const std::wstring& table, int key, const std::function<void()>& duringTransfer) {
  sink_.forgetEvents();
  // The hook captures duringTransfer by reference, so it is cleared after the call, before that
  // reference can dangle.
  sink_.onEvent = [&](size_t index, VARIANT_BOOL*) {
    if (index == 1 && duringTransfer) duringTransfer();
  };
  const Bstr c(connection), f(file), t(table), img(L"img"), id(L"id");
  const auto method = writing ? &ICInOutFileDB::WriteFileToDatabase : &ICInOutFileDB::ReadFileFromDatabase;
  const bool done = (object_.get()->*method)(c.get(), f.get(), 4096, t.get(), img.get(), id.get(),
                                             Variant::integer(key)) == VARIANT_TRUE;
  sink_.onEvent = nullptr;
  return done;
}

std::string ObjectWithSink::outcome(bool writing, const std::wstring& connection, const std::wstring& file,
                                    const std::wstring& table, const std::function<void()>& duringTransfer) {
  if (transfer(writing, connection, file, table, 1, duringTransfer)) return "true";
  const std::string message = errorText();
  // errorText is empty when the failed call set no error object, which leaves a bare "false".
  return message.empty() ? "false" : "false: " + message;
}

long ObjectWithSink::lastErrorKind() const {
  KorvaneErrorKind kind = kvNone;
  REQUIRE(object_.query<ICInOutFileDB3>()->get_LastErrorKind(&kind) == S_OK);
  return kind;
}

}  // namespace korvane::test
