' An office's folder of 150 scans kept in a document store from VBScript:
' the tree walked with Scripting.FileSystemObject and put under its
' relative names through one open store, listed with names and checksums,
' read back by name into a fresh tree with the files' times, sent again
' with Update after three files changed (exactly those three replaced, in
' their rows), verified, and a row whose bytes a program wrote without the
' document fields found by VerifyFile (False, not an error) and refused by
' GetFile.
' Arguments: "embedded" (a store CreateStore makes in the scratch folder)
' or a connection string in which %NAME% stands for an environment variable;
' the table (with the key id and the fields img, Name, Size, Modified and
' SHA256); then the parts of names outside the ANSI code page, which Wine's
' VBScript cannot spell (it has no ChrW): two folders, a folder with a
' subfolder, and two stems.

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim store, table
table = TestArgument(1)
If TestArgument(0) = "embedded" Then
  store = "Provider=Korvane.SQLite;Data Source=" & ScratchPath("docs.db")
  CreateObject("Korvane.CInOutFileDB").CreateStore store, table, "img", "id"
Else
  store = DatabaseConnection(TestArgument(0))
End If

' ---- the tree: files 0 to 147 over six folders and four stems, three of
' them large, and two files called alike in two folders.
Dim folders: folders = Array("", "2023\", "2024\Q1\", TestArgument(2) & "\", TestArgument(3) & "\", TestArgument(4) & "\2019\")
Dim stems: stems = Array("invoice ", TestArgument(5) & " ", TestArgument(6) & " ", "scan_")
Const FileCount = 150

Function FileName(i)
  If i = 148 Then
    FileName = "2023\same name.pdf"
  ElseIf i = 149 Then
    FileName = "2024\Q1\same name.pdf"
  Else
    FileName = folders(i Mod 6) & stems(i Mod 4) & i & ".pdf"
  End If
End Function

Function FileSize(i)
  Select Case i
    Case 10: FileSize = 20 * 1048576
    Case 77: FileSize = 6 * 1048576 + 7
    Case 140: FileSize = 1048576 + 1
    Case Else: FileSize = 1024 + (i * 7919) Mod 61440
  End Select
End Function

' The bytes of file i: its own text, ASCII only, so that a text file keeps
' them as they are. Edition 1, the changed file of the second run, is a
' byte longer.
Function Content(i, edition)
  Dim head: head = "file " & i & " edition " & edition & ": "
  Content = head & String(FileSize(i) - Len(head) + edition, Chr(97 + i Mod 26))
End Function

Sub MakeFolders(path)
  Dim parent: parent = fso.GetParentFolderName(path)
  If parent <> "" And Not fso.FolderExists(parent) Then MakeFolders parent
  If Not fso.FolderExists(path) Then fso.CreateFolder path
End Sub

Sub WriteFile(path, text)
  MakeFolders fso.GetParentFolderName(path)
  WriteText path, text
End Sub

' Whether the file holds `text` and nothing else. It reads a MiB at a time
' and compares binary: Wine's ReadAll takes 40 s over 20 MiB, and its "=" on
' long texts is ten times slower than StrComp.
Function SameContent(path, text)
  Dim stream: Set stream = fso.OpenTextFile(path)
  Dim piece, at, equal
  at = 1
  equal = True
  Do While equal And Not stream.AtEndOfStream
    piece = stream.Read(1048576)
    equal = StrComp(piece, Mid(text, at, Len(piece)), vbBinaryCompare) = 0
    at = at + Len(piece)
  Loop
  stream.Close
  SameContent = equal And at = Len(text) + 1
End Function

Dim source: source = ScratchPath("scans")
Dim i
For i = 0 To FileCount - 1
  WriteFile source & "\" & FileName(i), Content(i, 0)
Next

' ---- the walk: relative name -> full path, as a user's script finds them.
Dim found: Set found = CreateObject("Scripting.Dictionary")
Sub Walk(folder, prefix)
  Dim item
  For Each item In folder.Files
    found.Add prefix & item.Name, item.Path
  Next
  For Each item In folder.SubFolders
    Walk item, prefix & item.Name & "\"
  Next
End Sub
Walk fso.GetFolder(source), ""
AssertEqual "the walk finds every file", FileCount, found.Count
Dim missing: missing = ""
For i = 0 To FileCount - 1
  If Not found.Exists(FileName(i)) Then missing = missing & FileName(i) & "; "
Next
AssertEqual "under the names it was made with", "", missing

' ---- put: each file in a new row, its key and checksum kept.
Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
db.AllOrNothing = True
db.OpenStore store, table, "img", "id"
Dim keys: Set keys = CreateObject("Scripting.Dictionary")
Dim sums: Set sums = CreateObject("Scripting.Dictionary")
Dim name, odd
odd = ""
For Each name In found.Keys
  If db.PutFile(found(name), name, True) <> 0 Then odd = odd & name & "; "
  keys.Add name, db.LastKey
  sums.Add name, db.LastSHA256
Next
AssertEqual "every file is added", "", odd
AssertEqual "each in a row of its own", FileCount, UniqueCount(keys.Items)

Function UniqueCount(values)
  Dim seen: Set seen = CreateObject("Scripting.Dictionary")
  Dim value
  For Each value In values
    If Not seen.Exists(CStr(value)) Then seen.Add CStr(value), True
  Next
  UniqueCount = seen.Count
End Function

' ---- the listing: every name with its key, size, time and checksum.
Function Listed()
  Dim rows: rows = db.ListFiles()
  Dim byName: Set byName = CreateObject("Scripting.Dictionary")
  Dim row
  For row = 0 To UBound(rows, 2)
    byName.Add rows(1, row), Array(rows(0, row), rows(2, row), rows(3, row), rows(4, row))
  Next
  Set Listed = byName
End Function
' Listed()'s column of a file: 0 key, 1 size, 2 time, 3 checksum (Wine's
' VBScript cannot index what a call returns).
Function ListedField(listing, name, column)
  Dim row: row = listing(name)
  ListedField = row(column)
End Function
Dim firstListing: Set firstListing = Listed()
AssertEqual "the listing has a row per file", FileCount, firstListing.Count
odd = ""
For i = 0 To FileCount - 1
  name = FileName(i)
  If Not firstListing.Exists(name) Then
    odd = odd & name & " (not listed); "
  ElseIf ListedField(firstListing, name, 0) <> keys(name) Or ListedField(firstListing, name, 1) <> FileSize(i) _
      Or ListedField(firstListing, name, 3) <> sums(name) Or Len(ListedField(firstListing, name, 2)) <> 28 Then
    odd = odd & name & "; "
  End If
Next
AssertEqual "each row with its key, size, time and checksum", "", odd

' ---- the tree back by name, into a fresh folder, with the files' times.
Dim restored: restored = ScratchPath("restored")
odd = ""
For i = 0 To FileCount - 1
  name = FileName(i)
  MakeFolders fso.GetParentFolderName(restored & "\" & name)
  If Not db.GetFile(name, restored & "\" & name) Then odd = odd & name & " (False); "
  If db.LastSHA256 <> sums(name) Then odd = odd & name & " (checksum); "
  If Not SameContent(restored & "\" & name, Content(i, 0)) Then odd = odd & name & " (bytes); "
  If fso.GetFile(restored & "\" & name).DateLastModified <> fso.GetFile(source & "\" & name).DateLastModified Then
    odd = odd & name & " (time); "
  End If
Next
AssertEqual "every file read back with its bytes and time", "", odd
found.RemoveAll
Walk fso.GetFolder(restored), ""
AssertEqual "and nothing else", FileCount, found.Count

' ---- three files change: one character in the middle of the largest (its
' size kept), a file in a folder named outside the code page, and one of
' the two files called alike. The second run replaces exactly those.
Dim largest: largest = Content(10, 0)
WriteText source & "\" & FileName(10), Left(largest, Len(largest) \ 2) & "#" & Mid(largest, Len(largest) \ 2 + 2)
WriteText source & "\" & FileName(16), Content(16, 1)
WriteText source & "\" & FileName(149), Content(149, 1)
Dim counts: counts = Array(0, 0, 0)
Dim replaced: replaced = ""
Dim outcome, same
odd = ""
found.RemoveAll
Walk fso.GetFolder(source), ""
For i = 0 To FileCount - 1
  name = FileName(i)
  outcome = db.PutFile(found(name), name, True)
  counts(outcome) = counts(outcome) + 1
  If outcome = 1 Then replaced = replaced & name & "; "
  If db.LastKey <> keys(name) Then odd = odd & name & "; "
Next
AssertEqual "no file added", 0, counts(0)
AssertEqual "three replaced", 3, counts(1)
AssertEqual "the others unchanged", FileCount - 3, counts(2)
AssertEqual "the three changed", FileName(10) & "; " & FileName(16) & "; " & FileName(149) & "; ", replaced
AssertEqual "each in the row it had", "", odd
Dim secondListing: Set secondListing = Listed()
AssertEqual "still a row per file", FileCount, secondListing.Count
odd = ""
For i = 0 To FileCount - 1
  name = FileName(i)
  same = (ListedField(secondListing, name, 3) = ListedField(firstListing, name, 3))
  If same = (i = 10 Or i = 16 Or i = 149) Then odd = odd & name & "; "
Next
AssertEqual "the checksums of the three changed, the others kept", "", odd
AssertEqual "the longer file's size", FileSize(16) + 1, ListedField(secondListing, FileName(16), 1)
AssertEqual "the twin left alone", ListedField(firstListing, FileName(148), 3), ListedField(secondListing, FileName(148), 3)
Dim twin: twin = ScratchPath("twin.pdf")
AssertEqual "the changed twin read back", True, db.GetFile(FileName(149), twin)
AssertEqual "with its new bytes", True, SameContent(twin, Content(149, 1))

' ---- verify: every row, then a row written by a program that keeps no
' document fields (its checksum is now stale).
odd = ""
For Each name In keys.Keys
  If Not db.VerifyFile(keys(name)) Then odd = odd & name & "; "
Next
AssertEqual "every row matches its checksum", "", odd

Dim victim: victim = FileName(33)
Dim tampered: tampered = ScratchPath("tampered.pdf")
WriteText tampered, "FILE" & Mid(Content(33, 0), 5)
Dim plain: Set plain = CreateObject("Korvane.CInOutFileDB")
plain.NameField = ""
plain.SizeField = ""
plain.TimeField = ""
plain.HashField = ""
AssertEqual "a write of the bytes alone", True, plain.WriteFileToDatabase(store, tampered, 4096, table, "img", "id", keys(victim))
odd = ""
For Each name In keys.Keys
  If db.VerifyFile(keys(name)) Then
    If name = victim Then odd = odd & name & " (matches); "
  ElseIf name <> victim Then
    odd = odd & name & " (differs); "
  End If
Next
AssertEqual "VerifyFile finds that row alone", "", odd
AssertEqual "VerifyFile of it is False", False, db.VerifyFile(keys(victim))
AssertEqual "with kvChecksumMismatch", 17, db.LastErrorKind

Dim target: target = ScratchPath("kept.pdf")
WriteText target, "kept"
On Error Resume Next
db.GetFile victim, target
AssertEqual "GetFile of it fails with kvChecksumMismatch", 17, db.LastErrorKind
Err.Clear
On Error GoTo 0
AssertEqual "and leaves the target as it was", True, SameContent(target, "kept")

db.CloseStore

' A store opened without a checksum field has nothing to verify against.
plain.OpenStore store, table, "img", "id"
AssertEqual "VerifyFile without a checksum field is False", False, plain.VerifyFile(keys(victim))
AssertEqual "with kvNoChecksum", 19, plain.LastErrorKind
plain.CloseStore
Finish
