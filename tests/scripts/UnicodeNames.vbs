' Names outside the ANSI code page from VBScript: a folder of files whose
' names hold Polish, Greek, Chinese and fullwidth letters, each into a row
' of a store (itself named so) and back into a file of the same name, and
' CFileAccess on such a name. cscript reads a script in the ANSI code page,
' and Wine's VBScript has no ChrW (error 445), so the names come as the
' script's arguments, which reach it in Unicode: Polish, Greek, Chinese,
' a fullwidth a, then U+1F600.

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim polish: polish = TestArgument(0)
Dim greek: greek = TestArgument(1)
Dim chinese: chinese = TestArgument(2)
Dim fullwidthA: fullwidthA = TestArgument(3)
AssertEqual "the arguments came whole", "4 5 2 1", Len(polish) & " " & Len(greek) & " " & Len(chinese) & " " & Len(fullwidthA)
Dim names: names = Array(polish & ".bin", greek & ".bin", chinese & ".bin", fullwidthA & ".bin", "a.bin")

Function ReadText(path)
  ReadText = fso.OpenTextFile(path).ReadAll
End Function

Dim source: source = ScratchPath("in " & polish)
Dim target: target = ScratchPath("out " & chinese)
fso.CreateFolder source
fso.CreateFolder target
Dim i
For i = 0 To UBound(names)
  WriteText source & "\" & names(i), "file " & i & ": " & String(1000 * (i + 1), "x")
Next

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
Dim store: store = "Provider=Korvane.SQLite;Data Source=" & ScratchPath(greek & ".db")
db.CreateStore store, "Files", "Data"

' Each file of the folder into a new row: a.bin and the fullwidth a apart.
Dim file, keys
Set keys = CreateObject("Scripting.Dictionary")
For Each file In fso.GetFolder(source).Files
  AssertEqual "a file of the folder is stored", True, db.WriteFileToDatabase(store, file.Path, 4096, "Files", "Data")
  keys.Add file.Name, db.LastKey
Next
AssertEqual "every file has a row of its own", UBound(names) + 1, keys.Count

' Each row back by its key into a file of the same name, byte for byte.
Dim name
For Each name In keys.Keys
  AssertEqual "row " & keys(name) & " is read", True, _
    db.ReadFileFromDatabase(store, target & "\" & name, 4096, "Files", "Data", "ID", keys(name))
  AssertEqual "row " & keys(name) & " is its file", ReadText(source & "\" & name), ReadText(target & "\" & name)
Next
AssertEqual "the target folder holds one file per row", UBound(names) + 1, fso.GetFolder(target).Files.Count

' Half of a character cannot be a file name anywhere: refused, with the reason.
' The first half of a character beyond 16 bits (U+1F600, the last argument).
AssertEqual "the character came as a pair", 2, Len(TestArgument(4))
Dim half: half = source & "\x" & Left(TestArgument(4), 1) & ".bin"
AssertEqual "a name with half of a character is refused", False, _
  db.WriteFileToDatabase(store, half, 4096, "Files", "Data")
AssertEqual "LastError says why", True, InStr(db.LastError, "U+D83D, half of a surrogate pair") > 0

' CFileAccess binds such names as they are.
Dim access: Set access = CreateObject("Korvane.CFileAccess")
access.FileName = target & "\" & chinese & " " & fullwidthA & ".txt"
AssertEqual "FileName reads back as set", target & "\" & chinese & " " & fullwidthA & ".txt", access.FileName
AssertEqual "Rewrite creates the file", True, access.Rewrite
access.Close
AssertEqual "the file has the name as written", True, fso.FileExists(target & "\" & chinese & " " & fullwidthA & ".txt")
access.FileName = half
On Error Resume Next
access.Rewrite
ExpectError "Rewrite of a name with half of a character", &H8000FFFF, "Korvane.CFileAccess", "Invalid filename"
On Error GoTo 0

Finish
