// The ADO backend of DatabaseSession: one ADO Connection and one Recordset,
// created with CoCreateInstance and called through their vtables
// (AdoInterfaces.h), for connection strings that name an OLE DB provider.
//
// Writing opens the table itself as the recordset (adCmdTable); reading opens
// "SELECT ImageField FROM Table WHERE IDField=<key>" (adCmdText), the names as
// the client wrote them (SqlName has validated them) and the key as an SQL
// literal (sqlLiteral). Each field access looks the field up afresh through
// Fields and Item and releases both references after its one use.
//
// A failed ADO call becomes a Failure whose message is ADO's own error
// description (the object's error information), or the system's text for the
// HRESULT when the object gives none. A session abandoned with an edit in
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
#include <vector>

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
  Variant value(const SqlName& field) override;
  std::int64_t actualSize(const SqlName& field) override;
  Variant getChunk(const SqlName& field, long length) override;
  void addNew() override;
  void appendChunk(const SqlName& field, const VARIANT& chunk) override;
  void update() override;
  // CancelUpdate if an edit is still pending, the recordset's Close, the
  // connection's Close, then the release of each. A Close that fails still
  // lets the others run; then its failure is thrown.
  void close() override;

 private:
  explicit AdoSession(std::wstring provider) : provider_(std::move(provider)) {}

  void openConnection(std::wstring_view connectionString);
  void openRecordset(const std::wstring& source, long options);
  // The open recordset; a Failure once the session is closed.
  ado::Recordset& recordset();
  ComPtr<ado::Field> field(const SqlName& name);
  const VARIANT& fieldIndex(const SqlName& name);

  std::wstring provider_;
  ComPtr<ado::Connection> connection_;
  ComPtr<ado::Recordset> recordset_;
  bool connectionOpen_ = false;
  bool recordsetOpen_ = false;
  // From the first AddNew or AppendChunk until Update has saved the row.
  bool editPending_ = false;
  // The Item index of each field asked for, made once per session.
  std::vector<std::pair<std::wstring, Variant>> fieldIndexes_;
};

}  // namespace korvane
