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

// The question whether a table has such rules, as two result columns of a
// statement whose parameters 1, 2 and 3 are the schema, the table and the
// field as the engine names them (ImageColumn). The reading is cautious
// rather than exact: any CHECK constraint of the table counts, whatever it
// reads, and any trigger on it, whatever its event.
std::wstring rulesQuestion(const ImageColumn& column);
// The answer, from the statement's row whose column `first` is the first of
// the question's.
bool rulesReadValues(sqlite3_stmt* row, int first);

}  // namespace korvane::embedded
