// A CInOutFileDB with an event sink connected, for the reliability programs:
// its transfers move a table's field img of the row whose id is the key, and
// may run a callback inside the transfer, in the first event after the
// opening 0.
#pragma once
#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <string>

#include "EventSink.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "support/ComPtr.h"

namespace korvane::test {

class ObjectWithSink {
 public:
  explicit ObjectWithSink(const ServerModule& server);
  ~ObjectWithSink();
  ObjectWithSink(const ObjectWithSink&) = delete;
  ObjectWithSink& operator=(const ObjectWithSink&) = delete;

  // Whether the transfer returned True.
  bool transfer(bool writing, const std::wstring& connection, const std::wstring& file, const std::wstring& table,
                int key, const std::function<void()>& duringTransfer = nullptr);
  // The transfer of row 1 as "true", or "false" with the error object's
  // description when there is one.
  std::string outcome(bool writing, const std::wstring& connection, const std::wstring& file,
                      const std::wstring& table, const std::function<void()>& duringTransfer = nullptr);
  // LastErrorKind after the last transfer.
  long lastErrorKind() const;

 private:
  EventSink sink_{DIID_ICInOutFileDBEvents};
  ComPtr<ICInOutFileDB> object_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace korvane::test
