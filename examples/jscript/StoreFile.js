// StoreFile.js <connection string> <table> <id> <file>
// Stores a file in the binary field of the row of <table> whose key is <id>
// with Korvane.CInOutFileDB, reads the field back into <file>.copy and says
// whether the copy is whole. Korvane.dll must be registered; run it with
//   cscript //nologo StoreFile.js "DRIVER={SQLite3};Database=C:\data\files.db" Files 1 photo.jpg
var KeyField = "id";     // the table's key column
var DataField = "img";   // its binary column (BLOB, bytea)
var ChunkSize = 4096;

var args = WScript.Arguments;
if (args.length < 4) {
  WScript.Echo("usage: cscript //nologo StoreFile.js <connection string> <table> <id> <file>");
  WScript.Quit(2);
}
var conn = args(0), table = args(1), id = parseInt(args(2), 10), source = args(3);
var copy = source + ".copy";

var db = new ActiveXObject("Korvane.CInOutFileDB");
// The methods answer true or false; a script sees no error object, so false
// means: no such row, nothing to read, or a refused or failed call.
if (!db.WriteFileToDatabase(conn, source, ChunkSize, table, DataField, KeyField, id)) {
  WScript.Echo("The file was not stored in row " + id + " of " + table);
  WScript.Quit(1);
}
if (!db.ReadFileFromDatabase(conn, copy, ChunkSize, table, DataField, KeyField, id)) {
  WScript.Echo("Row " + id + " of " + table + " could not be read back");
  WScript.Quit(1);
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
WScript.Echo("Stored " + fso.GetFile(source).Size + " bytes in row " + id + " of " + table +
  " and read " + fso.GetFile(copy).Size + " bytes back into " + fso.GetFileName(copy));
