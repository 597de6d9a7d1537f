// CInOutFileDB: streams a local file into a binary field of one database row
// and back, with progress events the client can cancel; makes a store for
// the transfers in the embedded engine; and tells why its last call moved
// nothing or failed, in words and as a KorvaneErrorKind.
#pragma once
#include "Korvane_TLB.h"
#include "server/ObjectCore.h"

#include "documents/DocumentStore.h"
#include "support/KeyLiteral.h"

#include <exception>
#include <optional>
#include <string>

namespace korvane {

class TCInOutFileDB final : public AutomationObject<ICInOutFileDB4> {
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

  // ICInOutFileDB4
  HRESULT STDMETHODCALLTYPE OpenStore(BSTR ConStr, BSTR Table, BSTR ImageField, BSTR IDField) override;
  HRESULT STDMETHODCALLTYPE CloseStore() override;
  HRESULT STDMETHODCALLTYPE PutFile(BSTR FileName, BSTR Name, VARIANT_BOOL Update,
                                    KorvanePutOutcome* Outcome) override;
  HRESULT STDMETHODCALLTYPE GetFile(BSTR Name, BSTR FileName, VARIANT_BOOL* Read) override;
  HRESULT STDMETHODCALLTYPE GetFileByKey(VARIANT ID, BSTR FileName, VARIANT_BOOL* Read) override;
  HRESULT STDMETHODCALLTYPE DeleteFile(VARIANT ID, VARIANT_BOOL* Deleted) override;
  HRESULT STDMETHODCALLTYPE DeleteFileByName(BSTR Name, long* Deleted) override;
  HRESULT STDMETHODCALLTYPE ListFiles(VARIANT AfterKey, long MaxRows, VARIANT* Rows) override;
  HRESULT STDMETHODCALLTYPE VerifyFile(VARIANT ID, VARIANT_BOOL* Matches) override;
  HRESULT STDMETHODCALLTYPE get_LastSHA256(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_AllOrNothing(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_AllOrNothing(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_NameField(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_NameField(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_SizeField(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_SizeField(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_TimeField(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_TimeField(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_HashField(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_HashField(BSTR Value) override;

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

  // The document store's members: each needs the open store.
  DocumentStore& openStore();
  // Runs a document member that reports through its HRESULT, its outcome kept.
  template <class Call>
  HRESULT documentCall(Call call);
  // Keeps a transfer's checksum and tells what it came to.
  CallResult transferOutcome(const TransferResult& result, bool writing, std::wstring_view table,
                             std::wstring_view imageField, std::wstring_view idField, const VARIANT& key);
  HRESULT getField(const std::wstring& field, BSTR* value);
  HRESULT putField(std::wstring& field, BSTR value);

  LastOutcome lastOutcome_;
  std::optional<DocumentStore> store_;
  DocumentFieldNames fieldNames_;
  bool allOrNothing_ = false;
  std::wstring lastSha256_;
};

}  // namespace korvane
