// The database file a connection of the engine opens, checked and named
// before the engine sees it.
//
// A Data Source that names a device is refused before anything is opened:
// Windows takes COM1, LPT1, NUL, CON, PRN, AUX and a few more as devices in
// every folder and with any extension ("C:\data\COM1.db" is the first serial
// port), and opening a serial port for reading and writing may never return.
// So are paths in the system's device namespace (\\.\COM1, \\?\pipe\x) and
// named pipes (\\.\pipe\x, \\server\pipe\x); and, once a handle is open, any
// file that is not a file on a disk.
//
// The engine keeps a database's rollback journal beside the name it opened
// the database by (<name>-journal), and a client that finds such a journal
// rolls it back before it reads. A file reached by several names (a link,
// its short 8.3 name, another letter case, a share and the drive mapped to
// it) would get a journal per name: a client killed in the middle of a
// write through one name leaves a journal that clients using another name
// never see, and the next open through the first name rolls it back over
// their later writes, which damages the database. So the engine is given
// the file's final path, as the system reports it for an open handle
// (links, short names and letter case resolved): one name, and one journal,
// per file.
#pragma once
#include <string>

namespace korvane::sqlite {

// What a connection does with the file: reads it, writes it, or creates it
// when it is missing (a transfer never creates one).
enum class FileAccess { Read, Write, Create };

struct DatabaseFile {
  std::wstring finalPath;  // the name the engine opens it by
  bool created = false;    // made empty by this call
};

// Checks `path` for `access` and names the file the engine is to open. A
// path that names no file of a disk is refused with a Failure that says
// what it names: nothing, a device, a folder, a missing file (unless
// `access` creates it, in an existing folder), a file that Windows marks
// read-only (unless it is only read).
DatabaseFile openDatabaseFile(const std::wstring& path, FileAccess access);

}  // namespace korvane::sqlite
