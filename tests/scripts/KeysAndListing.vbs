' LastKey and ListStoredFiles of CInOutFileDB as a VBScript program sees
' them: late-bound, on a store that CreateStore makes in the scratch folder,
' and on the table that TransferTable.cmake has just made (rid, a primary
' key numbered by the database; id integer; name varchar(20); serial_no, a
' 64-bit integer; the binary img; one row: rid 1, id 1, name 'first',
' serial_no 9007199254740993, img Null).
' Arguments: the database, either a SQLite file (a Unix path) or a
' connection string in which %NAME% stands for an environment variable;
' then the table.


Dim small: small = ScratchPath("small.txt")
Dim large: large = ScratchPath("large.txt")
Dim emptyText: emptyText = ScratchPath("empty.txt")
WriteText small, "abc"
WriteText large, String(5000, "x")
WriteText emptyText, ""

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
AssertEqual "LastKey is Empty before any call", True, IsEmpty(db.LastKey)

' A store of CreateStore: its key is the row id, which LastKey tells.
Dim store: store = "Provider=Korvane.SQLite;Data Source=" & ScratchPath("files.db")
db.CreateStore store, "Files", "Data"
AssertEqual "a new row", True, db.WriteFileToDatabase(store, small, 4096, "Files", "Data")
AssertEqual "LastKey is the new row's key", 1, db.LastKey
AssertEqual "LastKey is a Long", vbLong, VarType(db.LastKey)
AssertEqual "another new row", True, db.WriteFileToDatabase(store, large, 4096, "Files", "Data")
AssertEqual "LastKey is the second row's key", 2, db.LastKey
AssertEqual "a third, empty", True, db.WriteFileToDatabase(store, emptyText, 4096, "Files", "Data")
AssertEqual "LastKey is 3", 3, db.LastKey
AssertEqual "a write by key", True, db.WriteFileToDatabase(store, small, 4096, "Files", "Data", "ID", "2")
AssertEqual "LastKey is the row's key as the database holds it", 2, db.LastKey
AssertEqual "a read", True, db.ReadFileFromDatabase(store, ScratchPath("back.txt"), 4096, "Files", "Data", "ID", 1)
AssertEqual "LastKey is Empty after a read", True, IsEmpty(db.LastKey)
AssertEqual "a write that fails", False, db.WriteFileToDatabase(store, ScratchPath("missing.txt"), 4096, "Files", "Data")
AssertEqual "LastKey is Empty after a failure", True, IsEmpty(db.LastKey)

' The listing: Rows(0, i) the key, Rows(1, i) the size, Rows(2, i) what the
' field holds (0: a file), in key order.
Dim rows: rows = db.ListStoredFiles(store, "Files", "Data")
AssertEqual "three rows", 2, UBound(rows, 2)
AssertEqual "three columns", 2, UBound(rows, 1)
AssertEqual "the first key", 1, rows(0, 0)
AssertEqual "the first size", 3, rows(1, 0)
AssertEqual "the first holds a file", 0, rows(2, 0)
AssertEqual "the kind is a Long", vbLong, VarType(rows(2, 0))
AssertEqual "the second, written again", 3, rows(1, 1)
AssertEqual "the third, empty", 0, rows(1, 2)
AssertEqual "the third holds a file all the same", 0, rows(2, 2)
' A page at a time: after a key, at most MaxRows.
rows = db.ListStoredFiles(store, "Files", "Data", "ID", 1, 1)
AssertEqual "one row after key 1", 0, UBound(rows, 2)
AssertEqual "which is row 2", 2, rows(0, 0)
rows = db.ListStoredFiles(store, "Files", "Data", "ID", 3)
AssertEqual "no row after the last", -1, UBound(rows, 2)
AssertEqual "LastError is empty after a listing", "", db.LastError

On Error Resume Next
rows = db.ListStoredFiles(store, "NoSuchTable", "Data")
ExpectError "a listing of a table the database does not have", &H8000FFFF, "Korvane.CInOutFileDB", _
  "SQLite: no such table: NoSuchTable (" & ScratchPath("files.db") & "); the database's tables are Files"
On Error GoTo 0

' A table of another database (SQLite through ODBC, or PostgreSQL), whose
' generated key is rid: a new row's rid, after the row TransferTable made.
Dim conn: conn = DatabaseConnection(TestArgument(0))
Dim table: table = TestArgument(1)
AssertEqual "a new row", True, db.WriteFileToDatabase(conn, large, 4096, table, "img", "rid")
AssertEqual "LastKey is its generated key", 2, db.LastKey
AssertEqual "the key field of the new row is Null: no key", True, _
  db.WriteFileToDatabase(conn, small, 4096, table, "img", "id") And IsEmpty(db.LastKey)
rows = db.ListStoredFiles(conn, table, "img", "rid")
AssertEqual "three rows", 2, UBound(rows, 2)
AssertEqual "a Null field has the size Null", True, IsNull(rows(1, 0))
AssertEqual "and the kind kvListedNull", 1, rows(2, 0)
AssertEqual "the second row's size", 5000, rows(1, 1)
AssertEqual "the third row's size", 3, rows(1, 2)
' By id, which the two new rows left Null: the first page starts with one
' row that stands for them, key Null, size their number, kind 6.
rows = db.ListStoredFiles(conn, table, "img", "id")
AssertEqual "two rows", 1, UBound(rows, 2)
AssertEqual "the rows without a key: key Null", True, IsNull(rows(0, 0))
AssertEqual "the rows without a key: two", 2, rows(1, 0)
AssertEqual "the rows without a key: kvListedRowsWithoutKey", 6, rows(2, 0)
AssertEqual "then the keyed row", 1, rows(0, 1)
rows = db.ListStoredFiles(conn, table, "img", "id", 0)
AssertEqual "after a key, the keyed row alone", 0, UBound(rows, 2)
' A page of text keys ends with a key the next page starts after, as it came.
rows = db.ListStoredFiles(conn, table, "img", "name", Null, 1)
AssertEqual "the rows without a name, then the one with a name", 1, UBound(rows, 2)
AssertEqual "its name", "first", rows(0, 1)
rows = db.ListStoredFiles(conn, table, "img", "name", rows(0, 1), 1)
AssertEqual "no row after it", -1, UBound(rows, 2)

' A key beyond what a Double holds exactly (2^53 + 1) comes as a Decimal,
' which the script holds, counts with and hands back for the same row.
AssertEqual "a write by a 64-bit key", True, _
  db.WriteFileToDatabase(conn, small, 4096, table, "img", "serial_no", "9007199254740993")
Dim bigKey: bigKey = db.LastKey
AssertEqual "LastKey is a Decimal", 14, VarType(bigKey)
AssertEqual "LastKey holds every digit", "9007199254740993", CStr(bigKey)
AssertEqual "LastKey counts exactly", "9007199254740994", CStr(bigKey + 1)
AssertEqual "LastKey reads the same row back", True, _
  db.ReadFileFromDatabase(conn, ScratchPath("big.txt"), 4096, table, "img", "serial_no", bigKey)
AssertEqual "the row's file", "abc", _
  CreateObject("Scripting.FileSystemObject").OpenTextFile(ScratchPath("big.txt")).ReadAll
rows = db.ListStoredFiles(conn, table, "img", "serial_no")
AssertEqual "one row has a serial number, after the row for those without", 1, UBound(rows, 2)
AssertEqual "the others have none", 6, rows(2, 0)
AssertEqual "the listing's key is a Decimal too", 14, VarType(rows(0, 1))
AssertEqual "the listing's key holds every digit", "9007199254740993", CStr(rows(0, 1))
' ... and hands it back as the key the next page starts after.
rows = db.ListStoredFiles(conn, table, "img", "serial_no", rows(0, 1))
AssertEqual "no row after it", -1, UBound(rows, 2)

Finish
