' CreateStore, LastError and LastErrorKind of CInOutFileDB as a VBScript
' program sees them:
' late-bound, on a store that CreateStore makes from nothing in the scratch
' folder, and on the table that TransferTable.cmake has just made (a
' primary key, id integer, name varchar(20) and the binary img, with one
' row: id 1, name 'first', img Null), for the cases a store made by
' CreateStore cannot hold.
' Arguments: the SQLite file of that table (a Unix path), then the table.

' The constants of KorvaneErrorKind that these calls end with. VBScript does
' not see a type library's constants: a script spells them itself.
Const kvNone = 0, kvNoRow = 1, kvNullField = 2, kvEmptyField = 3, kvNotBinary = 4, kvBadArgument = 6, kvFileError = 7

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")

Function Content(path)
  Content = fso.OpenTextFile(path).ReadAll
End Function

Dim store: store = "Provider=Korvane.SQLite;Data Source=" & ScratchPath("files.db")
Dim sample: sample = ScratchPath("sample.txt")
Dim emptyFile: emptyFile = ScratchPath("empty.txt")
Dim back: back = ScratchPath("back.txt")
WriteText sample, "Korvane keeps this line in a store that CreateStore made."
WriteText emptyFile, ""

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
AssertEqual "LastError is empty before any call", "", db.LastError
AssertEqual "LastErrorKind is kvNone before any call", kvNone, db.LastErrorKind
AssertEqual "LastErrorKind is a Long", vbLong, VarType(db.LastErrorKind)

' IDField left out: its default "ID" names the key field.
db.CreateStore store, "Files", "Data"
AssertEqual "CreateStore makes the database file", True, fso.FileExists(ScratchPath("files.db"))
AssertEqual "a file goes into a new row of the new table", True, _
  db.WriteFileToDatabase(store, sample, 4096, "Files", "Data")
AssertEqual "LastError is empty after True", "", db.LastError
AssertEqual "LastErrorKind is kvNone after True", kvNone, db.LastErrorKind
db.CreateStore store, "Files", "Data", "ID"
AssertEqual "CreateStore on the store that is there keeps its row", True, _
  db.ReadFileFromDatabase(store, back, 4096, "Files", "Data", "ID", 1)
AssertEqual "the row holds the file", Content(sample), Content(back)

' Why nothing moved: a False result raises no error, LastError tells why.
On Error Resume Next
AssertEqual "no row 9 to write into", False, _
  db.WriteFileToDatabase(store, sample, 4096, "Files", "Data", "ID", 9)
AssertEqual "a missing row raises no error", 0, Err.Number
On Error GoTo 0
AssertEqual "LastError names the row and the way out", _
  "No row of Files has ID = 9: add the row first, or leave ID out to store the file in a new row", db.LastError
AssertEqual "LastErrorKind says no row has the key", kvNoRow, db.LastErrorKind
AssertEqual "no row 9 to read", False, db.ReadFileFromDatabase(store, back, 4096, "Files", "Data", "ID", 9)
AssertEqual "LastError names the row", "No row of Files has ID = 9", db.LastError
AssertEqual "an empty file into row 1", True, db.WriteFileToDatabase(store, emptyFile, 4096, "Files", "Data", "ID", 1)
AssertEqual "nothing to read from an empty field", False, _
  db.ReadFileFromDatabase(store, back, 4096, "Files", "Data", "ID", 1)
AssertEqual "LastError says the field is empty", _
  "Data of the row of Files where ID = 1 is empty: the file stored there had no bytes", db.LastError
AssertEqual "LastErrorKind says the field is empty", kvEmptyField, db.LastErrorKind

Dim conn: conn = "DRIVER={SQLite3};Database=" & TestArgument(0)
Dim table: table = TestArgument(1)
AssertEqual "nothing to read from a Null field", False, db.ReadFileFromDatabase(conn, back, 4096, table, "img", "id", 1)
AssertEqual "LastError says the field is Null", _
  "img of the row of " & table & " where id = 1 is Null: no file has been stored there", db.LastError
AssertEqual "LastErrorKind says the field is Null", kvNullField, db.LastErrorKind
AssertEqual "nothing to read from a text field", False, _
  db.ReadFileFromDatabase(conn, back, 4096, table, "name", "name", "'first'")
AssertEqual "LastError says it is no binary field", "name of the row of " & table & _
  " where name = 'first' holds no binary data: give the table's binary field (BLOB, bytea, ...)", _
  db.LastError
AssertEqual "LastErrorKind says it is no binary field", kvNotBinary, db.LastErrorKind
AssertEqual "the reads that found nothing kept the target", Content(sample), Content(back)

' A failed transfer is False too; LastError is the error's description.
AssertEqual "a file that does not exist", False, _
  db.WriteFileToDatabase(store, ScratchPath("missing.txt"), 4096, "Files", "Data")
AssertEqual "LastError describes the failure", "File not found: " & ScratchPath("missing.txt"), db.LastError
AssertEqual "LastErrorKind says the local file failed", kvFileError, db.LastErrorKind

' CreateStore raises its failures as script errors.
Dim refused: refused = "Table ""Files; DROP TABLE Files"" is not a valid name: use letters, digits, _ and $, " & _
  "optionally qualified with dots or enclosed in [], """" or ``"
On Error Resume Next
db.CreateStore store, "Files; DROP TABLE Files", "Data"
ExpectError "CreateStore refuses a table name that is no name", &H8000FFFF, "Korvane.CInOutFileDB", refused
db.CreateStore "DRIVER={SQLite3};Database=" & UnixPath(ScratchPath("other.db")), "Files", "Data"
AssertEqual "CreateStore refuses another engine's database", True, _
  InStr(Err.Description, "A store is created in the embedded engine only") = 1
Err.Clear
On Error GoTo 0
AssertEqual "LastError has the failure too", True, InStr(db.LastError, "A store is created in the embedded engine only") = 1
AssertEqual "LastErrorKind says the argument was refused", kvBadArgument, db.LastErrorKind
AssertEqual "the refused CreateStore made no file", False, fso.FileExists(ScratchPath("other.db"))
AssertEqual "the store is still there", True, db.WriteFileToDatabase(store, sample, 4096, "Files", "Data", "ID", 1)

Finish
