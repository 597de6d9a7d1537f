// The rules of a table that read the values written into it: they must see
// the value a write stores, whole.
//
// The field writer streams a value through a BLOB handle: the field is first
// sized with zeros in one statement, then filled in place. Whatever the
// table makes of a value when a statement writes it would then see the
// zeros, or nothing: a CHECK constraint and triggers (which would let a
// forbidden value in and record zeros), a generated column computed from
// the field, an index that holds the field or an expression, a partial
// index's condition (the engine refuses to open an indexed field for
// writing at all). A table with any of these is written in one statement
// with the whole value instead (see FieldWriter.h).
#pragma once
#include "sqlite/Connection.h"
#include "sqlite/Rows.h"

namespace korvane::embedded {

// Whether `column`'s table has such rules. The reading is cautious rather
// than exact: any CHECK constraint of the table counts, whatever it reads,
// and any trigger on it, whatever its event.
bool rulesReadValues(sqlite::Connection& connection, const ImageColumn& column);

}  // namespace korvane::embedded
