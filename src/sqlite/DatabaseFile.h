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
// their later writes, which damages the database. So the engine has the
// file by its final path, as the system reports it for the engine's open
// handle (links, short names and letter case resolved): one name, and one
// journal, per file. The engine opens the name the client gave first, and
// opens the final path instead when it is another name, before it reads
// anything: the common case costs no second open. No final path is kept
// from call to call: a link pointed elsewhere meanwhile would open another
// file.
#pragma once
#include <windows.h>

#include <string>

namespace korvane::sqlite {

// The name the engine opens `path` by, through its file layer for long
// names ("win32-longpath"), and the checks of prepareDatabaseFile take: as
// written while it and the engine's files beside it (<name>-journal, the
// longest) fit the ordinary form (MAX_PATH), else the long form of its full
// path (\\?\...). A device keeps its name, to be refused by it. Throws a
// Failure for a name with half of a character (a surrogate without its
// pair, which UTF-8 cannot carry) and when the names beside it would be
// longer than the system takes.
std::wstring engineNameOf(const std::wstring& path);

// What a connection does with the file: reads it, writes it, or creates it
// when it is missing (a transfer never creates one).
enum class FileAccess { Read, Write, Create };

// Before the engine opens `path` for `access`: refuses a name that is a
// device, a missing file (unless `access` creates it: it is made empty) or
// its missing folder, and a folder, each with a Failure that says so.
// Whether this call made the file.
bool prepareDatabaseFile(const std::wstring& path, FileAccess access);

// How the engine has a file open.
struct OpenedFile {
  FileAccess access;
  // The engine opens a file it may not write for reading only, and says so
  // only at the first write.
  bool openedForReadingOnly;
};

// Once the engine has `path` open through the handle `opened`: refuses what
// is no file of a disk (a device or a pipe a link reaches) and, unless the
// file is only read, a file that is read-only, and gives the file's final
// path. These checks look at the file opened, not at the name: the name
// may lead elsewhere by now.
std::wstring finalPathOfOpened(HANDLE opened, const std::wstring& path, OpenedFile opening);

// Whether `path` is already the final path `finalPath`, as the engine takes
// it (its full path).
bool namesFinally(const std::wstring& path, const std::wstring& finalPath);

}  // namespace korvane::sqlite
