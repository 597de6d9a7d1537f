// CInOutFileDB: streams a local file into a binary field of one database row
// and back, with progress events the client can cancel; makes a store for
// the transfers in the embedded engine; and tells why its last call moved
// nothing or failed, in words and as a KorvaneErrorKind.
#pragma once
#include "Korvane_TLB.h"
#include "server/ObjectCore.h"

#include <exception>
#include <string>

namespace korvane {

class TCInOutFileDB final : public AutomationObject<ICInOutFileDB3> {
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

  // ICInOutFileDB3
  HRESULT STDMETHODCALLTYPE get_LastErrorKind(KorvaneErrorKind* Value) override;

 private:
  class PercentCompleteEvents;

  // Why a call had nothing to do, in words and as its kind.
  struct NothingDone {
    KorvaneErrorKind kind;
    std::wstring why;
  };

  // The outcome of the object's last call of a transfer or of CreateStore,
  // as LastError and LastErrorKind tell it: nothing after a success, why
  // there was nothing to do, or the failure that the call reported.
  class LastOutcome {
   public:
    void succeeded() noexcept;
    void nothingDone(NothingDone nothing) noexcept;
    void failed(std::exception_ptr failure) noexcept;
    std::wstring description() const;
    KorvaneErrorKind kind() const;

   private:
    NothingDone nothingDone_{kvNone, {}};
    std::exception_ptr failure_;
  };

  enum class Direction { FileToDatabase, DatabaseToFile };
  // One call of a transfer method, with its events and its outcome kept.
  VARIANT_BOOL transfer(Direction direction, BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                        BSTR ImageField, BSTR IDField, const VARIANT& ID);

  // Runs `call`, which returns why it had nothing to do (a NothingDone) or
  // nothing when it did its work, and keeps its outcome; a failure is kept
  // and passed on to the method's error boundary. True when the call did
  // its work.
  template <class Call>
  bool keepingOutcome(Call call);

  LastOutcome lastOutcome_;
};

}  // namespace korvane
