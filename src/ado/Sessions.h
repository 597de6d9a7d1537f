// The ADO backend's sessions: one ADO Connection and one Recordset each,
// created with CoCreateInstance and called through their vtables
// (Interfaces.h), for connection strings that name an OLE DB provider.
//
// Writing opens the table itself as the recordset (adCmdTable), walks it for
// a row by key or adds one, and appends each chunk to the field with
// AppendChunk; reading opens "SELECT ImageField FROM Table WHERE
// IDField=<key>" (adCmdText), the names as the client wrote them (SqlName
// has validated them) and the key as an SQL literal (spellKeyLiteral), and
// reads the field with GetChunk. Each field access looks the field up afresh
// through Fields and Item and releases both references after its one use.
//
// Chunks travel as ADO carries them, in automation byte arrays
// (support/ByteArray.h): a write's chunk is placed in one array, reused for
// every chunk and resized only when a chunk's size differs (a write of no
// chunk sets the field's Value to an empty array); a read's chunk is
// GetChunk's array, copied out.
//
// A failed ADO call becomes a Failure whose message is ADO's own error
// description (the error information that call left: the thread's is cleared
// before each call), or the system's text for the HRESULT when the object
// gives none. A call that succeeds without the object it answers (Fields,
// Item, an interface asked for) fails the same way, and so does a chunk whose
// array has no storage for its bytes. A session abandoned with an edit in
// progress (after AddNew or AppendChunk, before Update) cancels the edit
// before it closes the recordset, so nothing of it is saved. Closing runs
// CancelUpdate if an edit is still pending, the recordset's Close, the
// connection's Close, then the release of each; a Close that fails still
// lets the others run, and then its failure is thrown.
#pragma once
#include "database/Listing.h"
#include "database/ReadSession.h"
#include "database/WriteSession.h"
#include "support/ConnectionString.h"

#include <memory>

namespace korvane::ado {

std::unique_ptr<WriteSession> openWriteSession(const ConnectionString& connection, const TableRows& rows);
std::unique_ptr<ReadSession> openReadSession(const ConnectionString& connection, const KeyedRow& row);
StoredFilesPage listStoredFiles(const ConnectionString& connection, const StoredFilesQuery& query);

}  // namespace korvane::ado
