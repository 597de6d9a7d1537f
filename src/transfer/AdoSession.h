// The ADO backend of DatabaseSession: one ADO Connection and one Recordset,
// created with CoCreateInstance and called through their vtables
// (AdoInterfaces.h), for connection strings that name an OLE DB provider.
//
// Writing opens the table itself as the recordset (adCmdTable); reading opens
// "SELECT ImageField FROM Table WHERE IDField=<key>" (adCmdText), the names as
// the client wrote them (SqlName has validated them) and the key as an SQL
// literal (spellKeyLiteral). Each field access looks the field up afresh through
// Fields and Item and releases both references after its one use.
//
// Chunks travel as ADO carries them, in automation byte arrays
// (ByteArray.h): a write's chunk is placed in one array, reused for every
// chunk and resized only when a chunk's size differs, and handed to
// AppendChunk (a write of no chunk sets the field's Value to an empty
// array); a read's chunk is GetChunk's array, copied out.
//
// A failed ADO call becomes a Failure whose message is ADO's own error
// description (the error information that call left: the thread's is cleared
// before each call), or the system's text for the HRESULT when the object
// gives none. A call that succeeds without the object it answers (Fields,
// Item, an interface asked for) fails the same way, and so does a chunk whose
// array has no storage for its bytes. A session abandoned with an edit in
// progress (after AddNew or AppendChunk, before Update) cancels the edit
// before it closes the recordset, so nothing of it is saved.
#pragma once
#include "support/ComPtr.h"
#include "support/Variant.h"
#include "transfer/AdoInterfaces.h"
#include "transfer/DatabaseSession.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class AdoSession final : public DatabaseSession {
 public:
  // `provider` is the provider that `connectionString` names, for messages.
  static std::unique_ptr<AdoSession> open(std::wstring_view connectionString, std::wstring_view provider,
                                          const SessionSource& source);
  AdoSession(const AdoSession&) = delete;
  AdoSession& operator=(const AdoSession&) = delete;
  ~AdoSession() override;

  bool atEnd() override;
  void moveNext() override;
  KeyValue keyValue() override;
  void addNew() override;
  void beginWrite(std::int64_t expectedBytes, WriteSource& source) override;
  std::span<std::byte> chunkRoom(std::size_t size) override;
  void append(std::size_t count) override;
  // Update.
  void commit() override;
  StoredField field() override;
  std::optional<std::size_t> read(std::span<std::byte> buffer) override;
  // CancelUpdate if an edit is still pending, the recordset's Close, the
  // connection's Close, then the release of each. A Close that fails still
  // lets the others run; then its failure is thrown.
  void close() override;

 private:
  AdoSession(std::wstring provider, const SessionSource& source);

  void openConnection(std::wstring_view connectionString);
  void openRecordset(const std::wstring& source, long options);
  // The open recordset; a Failure once the session is closed.
  ado::Recordset& recordset();
  ComPtr<ado::Field> fieldNamed(const VARIANT& index);

  std::wstring provider_;
  // The Item index of the fields asked for: ADO knows fields by their plain
  // names, without [], "" or ``.
  Variant imageIndex_;
  Variant keyIndex_;
  ComPtr<ado::Connection> connection_;
  ComPtr<ado::Recordset> recordset_;
  bool connectionOpen_ = false;
  bool recordsetOpen_ = false;
  // From the first AddNew or AppendChunk until Update has saved the row.
  bool editPending_ = false;
  // The array a write's chunks are placed in, and how many were appended.
  Variant chunk_;
  std::size_t chunksAppended_ = 0;
};

}  // namespace korvane
