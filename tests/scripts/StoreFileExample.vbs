' Runs a StoreFile example, examples/vbscript/StoreFile.vbs or
' examples/jscript/StoreFile.js (cscript picks the language by the file's
' extension), with this bitness's cscript on a store that the example makes
' itself in the scratch folder. The two examples say the same.
' Argument: the example.

Dim fso: Set fso = CreateObject("Scripting.FileSystemObject")
Dim shell: Set shell = CreateObject("WScript.Shell")
Dim sample: sample = ScratchPath("sample.txt")
Dim output: output = ScratchPath("output.txt")
Dim database: database = ScratchPath("files.db")

Dim stream: Set stream = fso.CreateTextFile(sample, True)
Dim i
For i = 1 To 500
  stream.WriteLine "line " & i & " of the sample that StoreFile.vbs keeps in the database"
Next
stream.Close

' The example, run in the scratch folder, with its arguments.
Function RunExample(arguments)
  shell.CurrentDirectory = ScratchFolder()
  RunExample = shell.Run("cmd /c cscript //nologo """ & TestArgument(0) & """ " & arguments & _
    " > """ & output & """", 0, True)
End Function

Function Said()
  Said = fso.OpenTextFile(output).ReadAll()
End Function

Dim size: size = fso.GetFile(sample).Size
Dim expected: expected = " of Files and read " & size & " bytes back into sample.txt.copy" & vbCrLf

AssertEqual "the example makes files.db in the current folder, stores and reads back", 0, RunExample("sample.txt")
AssertEqual "it says so, with the new row's key", "Stored " & size & " bytes in row 1" & expected, Said()
AssertEqual "the database file is there", True, fso.FileExists(database)
AssertEqual "the copy is the sample", fso.OpenTextFile(sample).ReadAll(), fso.OpenTextFile(sample & ".copy").ReadAll()
fso.DeleteFile sample & ".copy"

AssertEqual "a second run keeps the store and adds a row", 0, RunExample("""" & sample & """ """ & database & """")
AssertEqual "the second row is read back", "Stored " & size & " bytes in row 2" & expected, Said()
AssertEqual "its copy is the sample", fso.OpenTextFile(sample).ReadAll(), fso.OpenTextFile(sample & ".copy").ReadAll()

AssertEqual "a file that does not exist ends the example with 1", 1, RunExample("missing.txt")
AssertEqual "and it prints LastError, which names the file", _
  "The file was not stored: File not found: " & fso.GetAbsolutePathName(ScratchPath("missing.txt")) & vbCrLf, Said()

Finish
