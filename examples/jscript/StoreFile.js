// StoreFile.js <file> [<database file>]
// Stores a file in a new row of the table Files of an embedded SQLite
// database (Provider=Korvane.SQLite) with Korvane.CInOutFileDB, then reads
// that row back by its key into <file>.copy. The database file (files.db in
// the current folder unless named) and its table are made by CreateStore when
// they are missing: Files, with the key field Id (numbered by the database)
// and the binary field Data. Korvane.dll must be registered; run it with
//   cscript //nologo StoreFile.js photo.jpg
//   cscript //nologo StoreFile.js photo.jpg C:\data\files.db
var Table = "Files", DataField = "Data", KeyField = "Id";
var ChunkSize = 4096;

var args = WScript.Arguments;
if (args.length < 1 || args.length > 2) {
  WScript.Echo("usage: cscript //nologo StoreFile.js <file> [<database file>]");
  WScript.Quit(2);
}
var fso = new ActiveXObject("Scripting.FileSystemObject");
var source = fso.GetAbsolutePathName(args(0));
var database = args.length == 2 ? args(1) : "files.db";
var conn = "Provider=Korvane.SQLite;Data Source=" + fso.GetAbsolutePathName(database);
var copy = source + ".copy";

var db = new ActiveXObject("Korvane.CInOutFileDB");
// CreateStore throws when it cannot make the store. The transfers answer
// true or false instead; after a false, LastError says why.
db.CreateStore(conn, Table, DataField, KeyField);

if (!db.WriteFileToDatabase(conn, source, ChunkSize, Table, DataField)) {
  WScript.Echo("The file was not stored: " + db.LastError);
  WScript.Quit(1);
}

// The transfer does not say which key the new row got. A table made by
// CreateStore numbers its rows 1, 2, 3, ... and a new row gets the next
// number, so the new row is the last one: the script reads the rows by key
// from 1 up until no row has the key, which leaves the last row in the copy.
// (Rows stored by other programs may be Null or empty: they are passed over.)
var id = 1, newRow = 0;
for (;; ++id) {
  if (db.ReadFileFromDatabase(conn, copy, ChunkSize, Table, DataField, KeyField, id)) {
    newRow = id;
  } else if (db.LastError.indexOf("No row ") == 0) {
    break;
  } else if (db.LastError.indexOf(" is Null") < 0 && db.LastError.indexOf(" is empty") < 0) {
    WScript.Echo("Row " + id + " of " + Table + " could not be read: " + db.LastError);
    WScript.Quit(1);
  }
}
if (newRow == 0 || newRow != id - 1) {
  WScript.Echo("The new row of " + Table + " could not be read back: " + db.LastError);
  WScript.Quit(1);
}

WScript.Echo("Stored " + fso.GetFile(source).Size + " bytes in row " + newRow + " of " + Table +
  " and read " + fso.GetFile(copy).Size + " bytes back into " + fso.GetFileName(copy));
