// The two kinds of record key:
// - a write's key: the client's ID, compared in the library with the value
//   of each row's key field by the rules of keysEqual, so that the first
//   row whose key equals it receives the file (moveToKey);
// - a read's key (SqlKey): a number or a text that the database compares
//   with the key field, bound as a parameter or written as a literal. It is
//   read from the client's ID in the spelling of support/KeyLiteral.h, which
//   the command-line client shares.
#pragma once
#include "support/KeyLiteral.h"
#include "support/Variant.h"

#include <windows.h>
#include <oleauto.h>

namespace korvane {

// Equality of a row's key field value and the key a client is looking for.
// The rules are the library's own (not those of VarCmp): each side falls into
// a group by its variant type, and the first rule that applies decides.
// `fieldValue` is typed the way ADO types field values (VT_I4 for an integer
// column, VT_BSTR for text, VT_NULL, ...). Throws Failure when the two
// cannot be compared: a side of a type that no rule takes (Empty, Decimal,
// objects, errors, arrays, references, ...), or a text that has to be read as
// a number, currency or boolean and does not.
bool keysEqual(const VARIANT& fieldValue, const VARIANT& key);

// Walks `rows` from its current row on to the first whose key equals `key`:
// false when the rows end first. Rows is any type with onRow() (whether
// there is a current row), key() (its key field's value, typed as for
// keysEqual) and next().
template <class Rows>
bool moveToKey(Rows& rows, const VARIANT& key) {
  for (; rows.onRow(); rows.next()) {
    if (keysEqual(rows.key(), key)) return true;
  }
  return false;
}

// The key of a read.
using SqlKey = KeyLiteral;

// The key of a read, from the client's ID. A number stays a number; a text
// (spaces around it aside) that reads as a number is that number; a text in
// apostrophes is the text inside, passed through the system code page as
// every text the library hands on. Anything else (Null, Empty, other text,
// dates, objects) is refused with a Failure.
SqlKey parseSqlKey(const VARIANT& id);

}  // namespace korvane
