// The open store of CInOutFileDB's document members: one table, its key
// and binary fields and the document fields it has, found once when the
// store is opened, in one database kept open for all the store's calls
// (database/Database.h). Each file goes in its own transaction, so a
// failure or a cancel loses nothing stored before it. Each public member is
// one call of the client, which waits for locks at most its busy timeout.
#pragma once
#include "database/Database.h"
#include "database/DocumentRows.h"
#include "database/Documents.h"
#include "database/Listing.h"
#include "transfer/ProgressEvents.h"
#include "transfer/Transfers.h"

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// What PutFile did.
enum class PutOutcome { Added, Replaced, Unchanged };

struct PutResult {
  PutOutcome outcome;
  std::optional<SqlKey> key;  // the row stored into, or the one left as it was
  std::wstring sha256;
};

// The names the store was opened with, as the client gave them.
struct StoreNames {
  std::wstring table, imageField, idField;
};

class DocumentStore {
 public:
  // Checks the names and reaches the table; a wrong name fails here.
  DocumentStore(std::wstring connectionString, std::wstring_view table, std::wstring_view imageField,
                std::wstring_view idField, const DocumentFieldNames& fieldNames);

  // Stores `fileName` under `name` (DocumentNames.h): a new row, or with
  // `update` the row holding the name (the highest key), replaced when its
  // checksum or size differs from the file's and left when they are equal.
  PutResult put(std::wstring_view fileName, std::wstring_view name, bool update, bool allOrNothing,
                ProgressEvents* events);
  // Reads the row holding `name` (the highest key) into `fileName`, checked
  // and given the row's time. Nothing (NoRow) when no row holds it.
  TransferResult get(std::wstring_view name, std::wstring_view fileName, bool allOrNothing, ProgressEvents* events);
  TransferResult getByKey(const VARIANT& id, std::wstring_view fileName, bool allOrNothing, ProgressEvents* events);
  // Reads the row's bytes, writing no file, and compares them with its
  // checksum: a Failure of kind ChecksumMismatch when they differ, of kind
  // NoChecksum when the row or the table holds none.
  TransferResult verify(const VARIANT& id);
  std::int64_t remove(const VARIANT& id);
  std::int64_t removeNamed(std::wstring_view name);
  StoredFilesPage list(const VARIANT& after, long maxRows);
  const StoreNames& names() const { return names_; }

 private:
  TransferResult readKeyed(const VARIANT& id, std::wstring_view fileName, const DocumentTransfer& documents,
                           ProgressEvents* events);
  void requireNameField() const;

  StoreNames names_;
  DocumentFieldNames fieldNames_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<DocumentRows> rows_;
};

}  // namespace korvane
