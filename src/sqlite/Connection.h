// A connection to one database file of the SQLite engine compiled into the
// library, with owners for the engine's objects and the one place where the
// engine's answers become Failures.
//
// Waiting for a lock: a connection waits for locks that other connections
// hold, at most its busy timeout summed over all the waits of one call of
// the client (counted anew by beginCall), so no call waits longer than one
// busy timeout, whatever statements it runs. It does not wait at all
// for a lock while another connection of its own thread has a transaction
// on the same file: that connection cannot end its transaction while its
// thread waits here (a transfer started from an event of another transfer),
// so the statement fails at once and says so.
#pragma once
#include <windows.h>
#include <sqlite3.h>

#include "sqlite/DatabaseFile.h"
#include "support/Unique.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::sqlite {

// A prepared statement, finalized with its owner. What finalizing reports is
// the error of the last step, which that step has reported already.
using Statement = Unique<sqlite3_stmt*, &sqlite3_finalize>;
// An open BLOB handle.
using Blob = Unique<sqlite3_blob*, &sqlite3_blob_close>;

class Connection {
 public:
  using Access = FileAccess;

  // Opens the database file `path` (a Windows path) by its final path (see
  // DatabaseFile.h). A file that does not exist is refused ("database file
  // not found: <path>") unless Create asks for it; Write and Create refuse a
  // file that is read-only, every access a device.
  Connection(std::wstring path, Access access, std::chrono::milliseconds busyTimeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_.get(); }
  // The path the client named, which messages name.
  const std::wstring& path() const { return path_; }
  // The path the engine opened the file by.
  const std::wstring& finalPath() const { return finalPath_; }
  // Whether this connection made the file (Create, and the file was missing).
  bool createdFile() const { return createdFile_; }

  // Runs SQL text that returns no rows (one statement or several).
  void execute(std::wstring_view sql);
  Statement prepare(std::wstring_view sql);
  // The same, but an empty statement where the engine refuses the text (a
  // name it does not know): for the questions whose answer may be "none".
  Statement prepareIfKnown(std::wstring_view sql);
  // Runs a statement to its next row: true for a row, false once it is done.
  bool step(const Statement& statement);
  // Throws the Failure for the engine's answer `rc` unless it is SQLITE_OK.
  void check(int rc);

  // In a write transaction, before writing `bytes` into the database: when
  // the engine's cache may not hold what they change, takes the database
  // exclusively at once, waiting for its readers as for any lock.
  //
  // The pages a write changes beyond its cache go to the file before the
  // commit, and in a database with a rollback journal that needs the
  // database exclusively, which readers keep from it. The engine asks for it
  // only once the cache is full, and when it cannot have it (its busy
  // timeout spent, or a reader on this thread) it keeps the pages in memory
  // and goes on: the cache would grow with the whole value, and the write
  // fail only at its commit. Taken first, the write waits for the readers
  // it must wait for anyway, or fails before it takes anything in. (In WAL
  // mode readers keep no pages from the file: nothing is taken.)
  void lockExclusivelyFor(std::int64_t bytes);

  // A new call of the client begins: the waits are counted from nothing.
  void beginCall() { waited_ = {}; }

 private:
  // What identifies a file whatever path names it.
  struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // Why the last lock was not waited for, if it was not.
  enum class Refusal { None, OutOfTime, HeldByThisThread };

  static void closeDatabase(sqlite3* db) { sqlite3_close_v2(db); }
  using Database = Unique<sqlite3*, &closeDatabase>;

  void open(const std::wstring& name);
  // The engine's handle on the database file, and how the engine has it open.
  HANDLE handle() const;
  OpenedFile opened(Access access) const;
  const FileIdentity& identity() const;
  static int onBusy(void* self, int attempts);
  const Connection* holderOnThisThread() const;
  [[noreturn]] void fail(int rc);

  std::wstring path_;
  bool createdFile_;
  std::wstring finalPath_;
  Database db_;
  // Taken when first needed, as it costs more than the rest of an open
  // under Wine (a request to the mount manager for the volume's serial
  // number): only when a lock is met while another connection of this
  // thread has a transaction.
  mutable std::optional<FileIdentity> identity_;
  std::chrono::milliseconds busyTimeout_;
  std::chrono::steady_clock::duration waited_{};  // in all the waits so far
  std::chrono::steady_clock::time_point waitStarted_;  // the current wait's
  std::chrono::steady_clock::duration waitedBefore_{};  // before the current wait
  Refusal refusal_ = Refusal::None;
  // The connections of this thread, newest first (see onBusy).
  Connection* older_ = nullptr;
};

// A transaction of a connection: rolled back when its owner goes without
// commit. An immediate transaction takes the write lock at once, so that
// writers queue for it instead of meeting as readers that each wait for the
// other to let go.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };

  Transaction(Connection& connection, Kind kind);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  // Ends the transaction, rolling back unless it was committed; a failure to
  // roll back is thrown.
  void end();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace korvane::sqlite
