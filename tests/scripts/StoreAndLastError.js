// CreateStore, LastError and LastErrorKind of CInOutFileDB as a JScript
// program sees them:
// late-bound, with the trailing optional argument left out, keys as JScript
// numbers and strings, and failures caught as exceptions. On a store that
// CreateStore makes in the scratch folder, and on the table that
// TransferTable.cmake has just made (row 1: id 1, name 'first', img Null).
// Arguments: the SQLite file of that table (a Unix path), then the table.

var fso = new ActiveXObject("Scripting.FileSystemObject");

function WriteText(path, text) {
  var stream = fso.CreateTextFile(path, true);
  stream.Write(text);
  stream.Close();
}

var store = "Provider=Korvane.SQLite;Data Source=" + ScratchPath("files.db");
var sample = ScratchPath("sample.txt");
var back = ScratchPath("back.txt");
WriteText(sample, "Korvane keeps this line in a store that CreateStore made.");

var db = new ActiveXObject("Korvane.CInOutFileDB");
AssertEqual("LastError is empty before any call", "", db.LastError);

db.CreateStore(store, "Files", "Data");
AssertEqual("a file goes into a new row of the new table", true,
            db.WriteFileToDatabase(store, sample, 4096, "Files", "Data"));
AssertEqual("LastError is empty after true", "", db.LastError);
AssertEqual("no row 9 to read", false, db.ReadFileFromDatabase(store, back, 4096, "Files", "Data", "ID", 9));
AssertEqual("LastError names the row", "No row of Files has ID = 9", db.LastError);
AssertEqual("LastErrorKind is kvNoRow (1)", 1, db.LastErrorKind);
AssertEqual("row 1 reads back", true, db.ReadFileFromDatabase(store, back, 4096, "Files", "Data", "ID", 1));
AssertEqual("LastError is empty again", "", db.LastError);
AssertEqual("LastErrorKind is kvNone (0) again", 0, db.LastErrorKind);
// A text that reads as a number is compared as one; LastError shows the
// key as the script gave it, a text in apostrophes.
AssertEqual("no row \"7\" to write into", false,
            db.WriteFileToDatabase(store, sample, 4096, "Files", "Data", "ID", "7"));
AssertEqual("LastError shows a text key in apostrophes",
            "No row of Files has ID = '7': add the row first, or leave ID out to store the file in a new row",
            db.LastError);

var table = TestArgument(1);
AssertEqual("nothing to read from a Null field", false,
            db.ReadFileFromDatabase("DRIVER={SQLite3};Database=" + TestArgument(0), back, 4096, table, "img", "id", 1));
AssertEqual("LastError says the field is Null",
            "img of the row of " + table + " where id = 1 is Null: no file has been stored there", db.LastError);

AssertEqual("a file that does not exist", false,
            db.WriteFileToDatabase(store, ScratchPath("missing.txt"), 4096, "Files", "Data"));
AssertEqual("LastError describes the failure", "File not found: " + ScratchPath("missing.txt"), db.LastError);
AssertEqual("LastErrorKind is kvFileError (7)", 7, db.LastErrorKind);

ExpectError("CreateStore refuses a key field that is no name", function () {
  db.CreateStore(store, "Files", "Data", "1st");
}, 0x8000FFFF,
  "Key field \"1st\" is not a valid name: use letters, digits, _ and $, optionally qualified with dots or " +
  "enclosed in [], \"\" or ``");

Finish();
