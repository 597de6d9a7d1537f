// CInOutFileDB: streams a local file into a binary field of one database row
// and back, with progress events the client can cancel; makes a store for
// the transfers in the embedded engine; and tells why its last call moved
// nothing or failed, in words and as a KorvaneErrorKind.
#pragma once
#include "Korvane_TLB.h"
#include "server/ObjectCore.h"

#include "support/KeyLiteral.h"

#include <exception>
#include <optional>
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
  HRESULT STDMETHODCALLTYPE get_LastKey(VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE ListStoredFiles(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField,
                                            VARIANT AfterKey, long MaxRows, VARIANT* Rows) override;

 private:
  class PercentCompleteEvents;

  // Why a call had nothing to do, in words and as its kind.
  struct NothingDone {
    KorvaneErrorKind kind;
    std::wstring why;
  };

  // What a call that did not fail came to: nothing done, and why; or done,
  // with the key of the row a write stored into, where there is one.
  struct CallResult {
    std::optional<NothingDone> nothingDone;
    std::optional<KeyLiteral> storedKey;
  };

  // The outcome of the object's last call of a transfer, CreateStore or
  // ListStoredFiles, as LastError, LastErrorKind and LastKey tell it:
  // nothing after a success (but the key a write stored into), why there
  // was nothing to do, or the failure that the call reported.
  class LastOutcome {
   public:
    void succeeded(std::optional<KeyLiteral> storedKey) noexcept;
    void nothingDone(NothingDone nothing) noexcept;
    void failed(std::exception_ptr failure) noexcept;
    std::wstring description() const;
    KorvaneErrorKind kind() const;
    const std::optional<KeyLiteral>& storedKey() const { return storedKey_; }

   private:
    NothingDone nothingDone_{kvNone, {}};
    std::exception_ptr failure_;
    std::optional<KeyLiteral> storedKey_;
  };

  enum class Direction { FileToDatabase, DatabaseToFile };
  // One call of a transfer method, with its events and its outcome kept.
  VARIANT_BOOL transfer(Direction direction, BSTR ConStr, BSTR FileName, long BufferSize, BSTR Table,
                        BSTR ImageField, BSTR IDField, const VARIANT& ID);

  // Runs `call`, which returns what it came to (a CallResult), and keeps its
  // outcome; a failure is kept and passed on to the method's error boundary.
  // True when the call did its work.
  template <class Call>
  bool keepingOutcome(Call call);

  LastOutcome lastOutcome_;
};

}  // namespace korvane
