// CInOutFileDB: streams a local file into a binary field of one database row
// and back, with progress events the client can cancel; makes a store for
// the transfers in the embedded engine; and tells why its last call moved
// nothing or failed.
#pragma once
#include "Korvane_TLB.h"
#include "server/ObjectCore.h"

#include <exception>
#include <string>

namespace korvane {

class TCInOutFileDB final : public AutomationObject<ICInOutFileDB2> {
 public:
  TCInOutFileDB(ClassObject& classObject, IUnknown* outer) : AutomationObject(classObject, outer) {}

  // ICInOutFileDB
  VARIANT_BOOL STDMETHODCALLTYPE WriteFileToDatabase(BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                                     BSTR ImageField, BSTR IDField, VARIANT ID) override;
  VARIANT_BOOL STDMETHODCALLTYPE ReadFileFromDatabase(BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                                                      BSTR ImageField, BSTR IDField, VARIANT ID) override;

  // ICInOutFileDB2
  HRESULT STDMETHODCALLTYPE CreateStore(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField) override;
  HRESULT STDMETHODCALLTYPE get_LastError(BSTR* Value) override;

 private:
  class PercentCompleteEvents;

  // The outcome of the object's last call of a transfer or of CreateStore,
  // as LastError tells it: nothing after a success, why there was nothing
  // to do, or the failure that the call reported.
  class LastOutcome {
   public:
    void succeeded() noexcept;
    void nothingDone(std::wstring why) noexcept;
    void failed(std::exception_ptr failure) noexcept;
    std::wstring description() const;

   private:
    std::wstring nothingDone_;
    std::exception_ptr failure_;
  };

  enum class Direction { FileToDatabase, DatabaseToFile };
  // One call of a transfer method, with its events and its outcome kept.
  VARIANT_BOOL transfer(Direction direction, BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                        BSTR ImageField, BSTR IDField, const VARIANT& ID);

  // Runs `call`, which returns why it had nothing to do or nothing when it
  // did its work, and keeps its outcome; a failure is kept and passed on to
  // the method's error boundary. True when the call did its work.
  template <class Call>
  bool keepingOutcome(Call call);

  LastOutcome lastOutcome_;
};

}  // namespace korvane
