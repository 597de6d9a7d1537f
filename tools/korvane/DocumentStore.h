// The document store as a command uses it: one Korvane.CInOutFileDB with one
// open store (one connection) for the whole command, AllOrNothing on, so that
// Ctrl+C or a failure leaves the file in hand and its row as they were.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FailureAdvice.h"
#include "Korvane_TLB.h"
#include "support/ComPtr.h"
#include "support/Variant.h"

namespace korvane::cli {

// A row of the store's listing. Its name, size, time and checksum are
// nothing where the row or the table has none.
struct StoredDocument {
  Variant key;
  std::wstring keyText;  // as korvane prints keys (printedKey), ? for a key it cannot spell
  std::optional<std::wstring> name;
  std::optional<std::int64_t> bytes;
  std::optional<std::wstring> modified;  // UTC, YYYY-MM-DDTHH:MM:SS.fffffffZ
  std::optional<std::wstring> sha256;
  KorvaneListedKind kind;
};

class DocumentStore {
 public:
  // Opens the store; throws a CommandError that says why it cannot be (a
  // Korvane.dll without the document store included).
  explicit DocumentStore(CommandSubject subject);
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  ICInOutFileDB4& object() const { return *object_.get(); }
  const CommandSubject& subject() const { return subject_; }

  // Why the last call failed (hr) or answered false (S_OK), with advice on
  // `file` (a path or a stored name), and its kind.
  struct Failure {
    std::wstring message;
    KorvaneErrorKind kind;
  };
  Failure failure(HRESULT hr, const std::wstring& file) const;
  // Throws the failure as a CommandError with exit code MethodFailed.
  [[noreturn]] void fail(HRESULT hr, const std::wstring& file) const;

  // Every listed row in key order, a page at a time; answers how many rows
  // were left out because their key is Null. `visit` answers whether to go
  // on.
  std::int64_t forEachDocument(const std::function<bool(const StoredDocument&)>& visit) const;

 private:
  CommandSubject subject_;
  ComPtr<ICInOutFileDB4> object_;
};

}  // namespace korvane::cli
