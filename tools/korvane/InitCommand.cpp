// korvane init: a table for files made in the embedded engine's database.
#include "Commands.h"
#include "FailureAdvice.h"
#include "ServerObjects.h"
#include "TextStream.h"
#include "TransferCalls.h"
#include "support/Bstr.h"

namespace korvane::cli {

// Creates the table through the transfer object's CreateStore, passing the connection, table,
// binary field and key field as BSTRs; nothing is written to the output unless it succeeds.
ExitCode runInit(const InitCommand& command) {
  const ComPtr<ICInOutFileDB3> store = createTransferObject();
  const Bstr connection(command.connection), table(command.table), field(command.field),
      keyField(command.keyField);
  if (const HRESULT hr = store->CreateStore(connection.get(), table.get(), field.get(), keyField.get()); FAILED(hr)) {
    // The object's own error description is preferred, and the HRESULT's text is used only when
    // the object gives none.
    const std::wstring reason = errorDescription(*store.get()).value_or(resultText(hr));
    const CommandSubject subject{command.connection, command.table, command.field, command.keyField, L""};
    // The advice is chosen from the kind of the object's last error and the names the command was
    // given.
    throw CommandError(MethodFailed, withAdvice(reason, lastError(*store.get()).kind, subject));
  }
  // With quiet the success line is skipped, but a failure still throws.
  if (!command.quiet) {
    standardOutput().write(command.table + L" is ready for put and get: key field " + command.keyField +
                           L", binary field " + command.field + L"\n");
  }
  return Success;
}

}  // namespace korvane::cli
