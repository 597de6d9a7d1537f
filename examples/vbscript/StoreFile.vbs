' StoreFile.vbs <file> [<database file>]
' Stores a file in a new row of the table Files of an embedded SQLite
' database (Provider=Korvane.SQLite) with Korvane.CInOutFileDB, then reads
' that row back by its key into <file>.copy. The database file (files.db in
' the current folder unless named) and its table are made by CreateStore when
' they are missing: Files, with the key field Id (numbered by the database)
' and the binary field Data. Korvane.dll must be registered; run it with
'   cscript //nologo StoreFile.vbs photo.jpg
'   cscript //nologo StoreFile.vbs photo.jpg C:\data\files.db
Option Explicit

Const Table = "Files"
Const DataField = "Data"
Const KeyField = "Id"
Const ChunkSize = 4096

If WScript.Arguments.Count < 1 Or WScript.Arguments.Count > 2 Then
  WScript.Echo "usage: cscript //nologo StoreFile.vbs <file> [<database file>]"
  WScript.Quit 2
End If
Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim source: source = fso.GetAbsolutePathName(WScript.Arguments(0))
Dim database: database = "files.db"
If WScript.Arguments.Count = 2 Then database = WScript.Arguments(1)
Dim conn: conn = "Provider=Korvane.SQLite;Data Source=" & fso.GetAbsolutePathName(database)
Dim copy: copy = source & ".copy"

Dim db: Set db = CreateObject("Korvane.CInOutFileDB")
' CreateStore raises an error (Err) when it cannot make the store. The
' transfers answer True or False instead; after a False, LastError says why.
db.CreateStore conn, Table, DataField, KeyField

If Not db.WriteFileToDatabase(conn, source, ChunkSize, Table, DataField) Then
  WScript.Echo "The file was not stored: " & db.LastError
  WScript.Quit 1
End If

' The transfer does not say which key the new row got. A table made by
' CreateStore numbers its rows 1, 2, 3, ... and a new row gets the next
' number, so the new row is the last one: the script reads the rows by key
' from 1 up until no row has the key, which leaves the last row in the copy.
' (Rows stored by other programs may be Null or empty: they are passed over.)
Dim id, newRow: id = 1: newRow = 0
Do
  If db.ReadFileFromDatabase(conn, copy, ChunkSize, Table, DataField, KeyField, id) Then
    newRow = id
  ElseIf Left(db.LastError, 7) = "No row " Then
    Exit Do
  ElseIf InStr(db.LastError, " is Null") = 0 And InStr(db.LastError, " is empty") = 0 Then
    WScript.Echo "Row " & id & " of " & Table & " could not be read: " & db.LastError
    WScript.Quit 1
  End If
  id = id + 1
Loop
If newRow = 0 Or newRow <> id - 1 Then
  WScript.Echo "The new row of " & Table & " could not be read back: " & db.LastError
  WScript.Quit 1
End If

WScript.Echo "Stored " & fso.GetFile(source).Size & " bytes in row " & newRow & " of " & Table & _
  " and read " & fso.GetFile(copy).Size & " bytes back into " & fso.GetFileName(copy)
