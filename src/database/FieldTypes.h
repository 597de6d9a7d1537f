// What a field's declared type says about the files it may take: a write
// never replaces a text with a file's bytes.
#pragma once
#include "database/SqlNames.h"
#include "support/Failure.h"

#include <string_view>

namespace korvane {

// Whether SQLite gives a column of this declared type text affinity: its
// type names no INT and names CHAR, CLOB or TEXT (the letter case aside).
// A column without a declared type has BLOB affinity, so not text.
bool hasSqliteTextAffinity(std::wstring_view declaredType);

// The refusal of a write into the text field `field` of `table`, whose type
// the database declares as `declaredType`.
Failure textFieldRefused(const SqlName& table, const SqlName& field, std::wstring_view declaredType);

// What a value that is no file's bytes is, for a message: "text", "a number".
enum class HeldValue { Text, Number };

// The refusal of a write into `field` of a row of `table` that holds a value
// of another kind than bytes, where the database types values row by row
// (SQLite): a read of that field finds no file in it, and the write would
// replace the value.
Failure heldValueRefused(const SqlName& table, const SqlName& field, HeldValue held);

}  // namespace korvane
