// The key of a row, as a database compares it with a key field: a number or
// a text, bound as a parameter or written as a literal. It is read from a
// client's ID in the spelling of support/KeyLiteral.h, which the
// command-line client shares, so that a read and a write given the same ID
// reach the same row, the first the database finds with it.
#pragma once
#include "support/KeyLiteral.h"

#include <windows.h>
#include <oleauto.h>

namespace korvane {

using SqlKey = KeyLiteral;

// What a key is read for: a write also takes a text that is no SQL spelling
// as the key itself.
enum class KeyUse { Read, Write };

// The key of a client's ID. A number stays a number; a text (spaces around
// it aside) that reads as a number is that number; a text in apostrophes is
// the text inside; for a write, any other text is the text itself. A text
// reaches the database as the client wrote it; one with half of a
// character (a surrogate without its pair) is refused. Anything else (Null,
// Empty, dates, booleans, objects, and for a read any other text) is
// refused with a Failure.
SqlKey parseSqlKey(const VARIANT& id, KeyUse use = KeyUse::Read);

}  // namespace korvane
