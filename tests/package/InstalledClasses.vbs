' The three classes as an installed package serves them to a script, each
' created by its ProgID. CFileAccess and CInOutFileDB are called late-bound;
' CKorvane has no IDispatch, so the script host refuses it with error 430
' ("Class doesn't support Automation") after COM has built it, where an
' unregistered class fails with 429.
' Argument: a SQLite database (a Unix path) with the table
' Files (Id INTEGER PRIMARY KEY, Data BLOB), empty.

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim sample: sample = ScratchPath("sample.txt")
Dim back: back = ScratchPath("back.txt")
Const Text = "Korvane, as installed."

Dim file: Set file = CreateObject("Korvane.CFileAccess")
file.FileName = sample
AssertEqual "CFileAccess: Rewrite creates the file", True, file.Rewrite
AssertEqual "CFileAccess: the file is open", 1, file.State
AssertEqual "CFileAccess: Close", True, file.Close

Dim stream: Set stream = fso.CreateTextFile(sample, True)
stream.Write Text
stream.Close

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
Dim conn: conn = "DRIVER={SQLite3};Database=" & TestArgument(0)
AssertEqual "CInOutFileDB: the file into a new row", True, _
  db.WriteFileToDatabase(conn, sample, 4096, "Files", "Data")
AssertEqual "CInOutFileDB: row 1 back into a file", True, _
  db.ReadFileFromDatabase(conn, back, 4096, "Files", "Data", "Id", 1)
AssertEqual "CInOutFileDB: the text came back", Text, fso.OpenTextFile(back).ReadAll

On Error Resume Next
Dim korvane: Set korvane = CreateObject("Korvane.CKorvane")
Dim created: created = Err.Number
Err.Clear
Dim missing: Set missing = CreateObject("Korvane.NoSuchClass")
Dim unknown: unknown = Err.Number
On Error GoTo 0
AssertEqual "CKorvane: built, but not an automation object", 430, created
AssertEqual "an unregistered ProgID, for comparison", 429, unknown

Finish
