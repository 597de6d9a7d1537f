' The document store from VBScript: three files with names outside the
' ANSI code page (the script's arguments: Wine's VBScript has no ChrW) put
' into an open store under their relative names, listed with their
' document fields, one read back by name with its time, verified, deleted,
' and the store closed. A name that climbs out of its folder is refused.

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim names: names = Array(TestArgument(0) & ".pdf", TestArgument(1) & ".pdf", TestArgument(2) & ".pdf")

Dim source: source = ScratchPath("docs")
fso.CreateFolder source
fso.CreateFolder source & "\sub"
Dim i
For i = 0 To 2
  WriteText source & "\sub\" & names(i), "document " & i & ": " & String(5000 * (i + 1), "d")
Next

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
Dim store: store = "Provider=Korvane.SQLite;Data Source=" & ScratchPath("docs.db")
db.CreateStore store, "Docs", "Data"

On Error Resume Next
db.PutFile source & "\sub\" & names(0), "sub\" & names(0)
ExpectError "PutFile needs an open store", &H8000FFFF, "Korvane.CInOutFileDB", _
  "No store is open: call OpenStore with the connection string, the table and its fields first"
On Error GoTo 0
AssertEqual "its kind is kvBadArgument", 6, db.LastErrorKind

db.OpenStore store, "Docs", "Data"
For i = 0 To 2
  AssertEqual "a new name is added", 0, db.PutFile(source & "\sub\" & names(i), "sub\" & names(i))
  AssertEqual "its checksum is 64 hex digits", 64, Len(db.LastSHA256)
Next
AssertEqual "the same file again with Update is unchanged", 2, db.PutFile(source & "\sub\" & names(1), "sub\" & names(1), True)
WriteText source & "\sub\" & names(1), "changed"
AssertEqual "a changed file with Update replaces its row", 1, db.PutFile(source & "\sub\" & names(1), "sub\" & names(1), True)
Dim replacedKey: replacedKey = db.LastKey
Dim changedSha: changedSha = db.LastSHA256

On Error Resume Next
db.PutFile source & "\sub\" & names(0), "..\" & names(0)
AssertEqual "a name with .. is refused as a bad argument", 6, db.LastErrorKind
Err.Clear
On Error GoTo 0

Dim rows: rows = db.ListFiles()
AssertEqual "three rows listed", 2, UBound(rows, 2)
AssertEqual "six columns", 5, UBound(rows, 1)
AssertEqual "the second row's name", "sub\" & names(1), rows(1, 1)
AssertEqual "its size", 7, rows(2, 1)
AssertEqual "its checksum", changedSha, rows(4, 1)
AssertEqual "its key is the row replaced", replacedKey, rows(0, 1)
AssertEqual "its time ends in Z", "Z", Right(rows(3, 1), 1)

Dim target: target = ScratchPath("restored.pdf")
AssertEqual "GetFile reads the row holding the name", True, db.GetFile("sub\" & names(2), target)
AssertEqual "the bytes came back", "document 2: " & String(15000, "d"), fso.OpenTextFile(target).ReadAll
AssertEqual "the file has the stored time", _
  fso.GetFile(source & "\sub\" & names(2)).DateLastModified, fso.GetFile(target).DateLastModified
AssertEqual "VerifyFile finds the bytes as stored", True, db.VerifyFile(rows(0, 2))
AssertEqual "GetFile of a name no row holds is False", False, db.GetFile("sub\none.pdf", target)
AssertEqual "with kvNoRow", 1, db.LastErrorKind

AssertEqual "DeleteFile deletes the row", True, db.DeleteFile(rows(0, 0))
AssertEqual "a second time there is none", False, db.DeleteFile(rows(0, 0))
AssertEqual "DeleteFileByName counts the rows deleted", 1, db.DeleteFileByName("sub\" & names(2))
AssertEqual "one row is left", 0, UBound(db.ListFiles(), 2)
db.CloseStore
On Error Resume Next
db.ListFiles
AssertEqual "after CloseStore the store's members need OpenStore again", 6, db.LastErrorKind
Err.Clear
On Error GoTo 0
Finish
