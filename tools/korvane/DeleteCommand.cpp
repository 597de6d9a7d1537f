// korvane delete: the row with a key, or the rows holding a name, through the
// document store.
#include "Commands.h"
#include "DocumentStore.h"
#include "TextStream.h"
#include "support/Bstr.h"

namespace korvane::cli {

// Exactly one of command.rows.key and command.rows.name is expected to be set. The else branch
// reads the name without checking it, so a command with neither set must not reach this function.
ExitCode runDelete(const DeleteCommand& command) {
  const DocumentStore store({command.connection, command.table, command.field, command.keyField, L""});
  std::wstring said;
  if (command.rows.key) {
    const Variant key = command.rows.key->forWrite();
    VARIANT_BOOL deleted = VARIANT_FALSE;
    // A call that succeeds but answers VARIANT_FALSE also goes to fail. With hr at S_OK, the
    // message comes from the store's LastError rather than from a call description.
    if (const HRESULT hr = store.object().DeleteFile(*key.get(), &deleted); FAILED(hr) || deleted == VARIANT_FALSE) {
      store.fail(hr, L"");
    }
    said = L"Deleted the row of " + command.table + L" where " + command.keyField + L" = " +
           command.rows.key->spelling();
  } else {
    const Bstr name(*command.rows.name);
    long deleted = 0;
    if (const HRESULT hr = store.object().DeleteFileByName(name.get(), &deleted); FAILED(hr)) store.fail(hr, L"");
    // A name that matches no row is a successful call with a count of zero, so it gets its own
    // error here and points at the list command.
    if (deleted == 0) {
      throw CommandError(MethodFailed, L"no row of " + command.table + L" holds the name " + *command.rows.name +
                                           L"\nThe names there are listed by: korvane list \"" + command.connection +
                                           L"\" " + command.table + L" <field>");
    }
    said = L"Deleted " + std::to_wstring(deleted) + (deleted == 1 ? L" row" : L" rows") + L" of " + command.table +
           L" holding the name " + *command.rows.name;
  }
  // --quiet silences only this confirmation; failures above are thrown either way.
  if (!command.quiet) standardOutput().write(said + L"\n");
  return Success;
}

}  // namespace korvane::cli
