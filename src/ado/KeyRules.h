// How the ADO backend compares a write's key with the rows' key fields, as
// the component Korvane replaces did and its clients rely on: in the
// library, by the values' automation types, the first row of the recordset
// whose key equals the client's ID receiving the file. (The other backends
// leave the comparison to the database, as a read does.)
#pragma once
#include "database/RecordKeys.h"

#include <windows.h>
#include <oleauto.h>

#include <optional>

namespace korvane::ado {

// Equality of a row's key field value, as ADO gives it, and the key a
// client is looking for. The rules are the library's own (not those of
// VarCmp): each side falls into a group by its variant type, and the first
// rule that applies decides. Throws Failure when the two cannot be compared:
// a side of a type that no rule takes (Empty, Decimal, objects, errors,
// arrays, references, ...), or a text that has to be read as a number,
// currency or boolean and does not.
bool keysEqual(const VARIANT& fieldValue, const VARIANT& key);

// A key field's value, as ADO gives it, as a key: a whole number, a real or
// a text; nothing for Null and any other type.
std::optional<SqlKey> keyOf(const VARIANT& value);

// The order of keys in a listing: numbers before texts, numbers by value,
// texts by their characters' codes.
bool keyBefore(const SqlKey& a, const SqlKey& b);

}  // namespace korvane::ado
