#include "sqlite/Connection.h"

#include "support/Failure.h"
#include "support/UnicodeText.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace korvane::sqlite {
namespace {

// The newest open connection of each thread; each links to the one before.
thread_local Connection* newestOfThisThread = nullptr;

// What the engine's result code `rc` says of a failure.
FailureKind kindOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return FailureKind::DatabaseBusy;
    case SQLITE_CANTOPEN: return FailureKind::ConnectionFailed;
    case SQLITE_READONLY: return FailureKind::DatabaseReadOnly;
    default: return FailureKind::Unclassified;
  }
}

// The engine's page cache of a connection: its default (-2000, in KiB),
// which no connection of Korvane changes; the deprecated default_cache_size
// of a database file, which could, is left out of the engine.
constexpr std::int64_t CacheBytes = 2000 * 1024;

// Pauses between two attempts at a lock: short at first, as most locks are
// held briefly, then a tenth of a second.
std::chrono::milliseconds pauseBefore(int attempt) {
  static constexpr int pauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
  return std::chrono::milliseconds(attempt < static_cast<int>(std::size(pauses)) ? pauses[attempt] : 100);
}

}  // namespace

Connection::Connection(std::wstring path, Access access, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)),
      createdFile_(prepareDatabaseFile(engineNameOf(path_), access)),
      busyTimeout_(busyTimeout) {
  open(path_);
  finalPath_ = finalPathOfOpened(handle(), path_, opened(access));
  if (!namesFinally(path_, finalPath_)) {
    open(finalPath_);
    finalPathOfOpened(handle(), path_, opened(access));  // the same file, unless a link changed meanwhile
  }
  sqlite3_busy_handler(db_.get(), &Connection::onBusy, this);
  older_ = newestOfThisThread;
  newestOfThisThread = this;
}

Connection::~Connection() {
  for (Connection** link = &newestOfThisThread; *link; link = &(*link)->older_) {
    if (*link == this) {
      *link = older_;
      break;
    }
  }
}

// The file exists by now (prepareDatabaseFile made a missing one to be
// created), so the engine is not let create one of its own. Nothing is read
// yet: the journal the engine looks for is the one beside `name`. The
// engine's file layer for long names takes every name the system does; its
// ordinary one, names of up to MAX_PATH characters.
void Connection::open(const std::wstring& name) {
  const int rc = sqlite3_open_v2(utf8(engineNameOf(name)).c_str(), db_.put(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, "win32-longpath");
  if (rc != SQLITE_OK) {
    if (!db_) {
      throw Failure(FailureKind::ConnectionFailed, L"The SQLite engine cannot open a connection: out of memory");
    }
    fail(rc);
  }
}

OpenedFile Connection::opened(Access access) const {
  return {access, sqlite3_db_readonly(db_.get(), "main") == 1};
}

// None (all zeros) when the system cannot tell: no other connection is
// then taken to be on the same file.
HANDLE Connection::handle() const {
  HANDLE file = nullptr;
  return sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_WIN32_GET_HANDLE, &file) == SQLITE_OK ? file : nullptr;
}

const Connection::FileIdentity& Connection::identity() const {
  if (identity_) return *identity_;
  BY_HANDLE_FILE_INFORMATION information{};
  identity_.emplace();
  if (GetFileInformationByHandle(handle(), &information)) {
    *identity_ = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  }
  return *identity_;
}

const Connection* Connection::holderOnThisThread() const {
  for (const Connection* other = newestOfThisThread; other; other = other->older_) {
    if (other == this || sqlite3_txn_state(other->db_.get(), nullptr) == SQLITE_TXN_NONE) continue;
    if (identity() != FileIdentity{} && other->identity() == identity()) return other;
  }
  return nullptr;
}

int Connection::onBusy(void* self, int attempts) {
  auto& connection = *static_cast<Connection*>(self);
  if (connection.holderOnThisThread()) {
    connection.refusal_ = Refusal::HeldByThisThread;
    return 0;
  }
  // A wait is counted from its first call to its last, so that the time the
  // engine spends between attempts counts as waiting too.
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) {
    connection.waitStarted_ = now;
    connection.waitedBefore_ = connection.waited_;
  }
  connection.waited_ = connection.waitedBefore_ + (now - connection.waitStarted_);
  const auto left = std::chrono::floor<std::chrono::milliseconds>(connection.busyTimeout_ - connection.waited_);
  if (left <= std::chrono::milliseconds::zero()) {
    connection.refusal_ = Refusal::OutOfTime;
    return 0;
  }
  std::this_thread::sleep_for(std::min(pauseBefore(attempts), left));
  connection.waited_ = connection.waitedBefore_ + (std::chrono::steady_clock::now() - connection.waitStarted_);
  return 1;
}

void Connection::execute(std::wstring_view sql) {
  const std::wstring text(sql);
  for (const void* next = text.c_str(); next && *static_cast<const wchar_t*>(next);) {
    Statement statement;
    const void* rest = nullptr;
    check(sqlite3_prepare16_v2(db_.get(), next, -1, statement.put(), &rest));
    if (statement) {
      while (step(statement)) {
      }
    }
    next = rest;
  }
}

Statement Connection::prepare(std::wstring_view sql) {
  Statement statement;
  check(sqlite3_prepare16_v2(db_.get(), sql.data(), static_cast<int>(sql.size() * sizeof(wchar_t)),
                             statement.put(), nullptr));
  return statement;
}

Statement Connection::prepareIfKnown(std::wstring_view sql) {
  Statement statement;
  const int rc = sqlite3_prepare16_v2(db_.get(), sql.data(), static_cast<int>(sql.size() * sizeof(wchar_t)),
                                      statement.put(), nullptr);
  if ((rc & 0xff) == SQLITE_ERROR) return {};
  check(rc);
  return statement;
}

bool Connection::step(const Statement& statement) {
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

void Connection::check(int rc) {
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::lockExclusivelyFor(std::int64_t bytes) {
  // Half the cache: the write changes pages of the table and its free list besides the value's.
  if (bytes < CacheBytes / 2) return;
  {
    const Statement mode = prepare(L"PRAGMA main.journal_mode");
    step(mode);
    if (sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") == 0) return;
  }
  // The lock the engine would take of the file: its file object keeps the
  // level it holds, so the engine finds it taken when it asks for it.
  sqlite3_file* file = nullptr;
  check(sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file));
  for (int attempts = 0;; ++attempts) {
    const int rc = file->pMethods->xLock(file, SQLITE_LOCK_EXCLUSIVE);
    if (rc != SQLITE_BUSY) return check(rc);
    if (!onBusy(this, attempts)) fail(rc);
  }
}

void Connection::fail(int rc) {
  const Refusal refusal = std::exchange(refusal_, Refusal::None);
  const std::wstring where = L" (" + path_ + L")";
  if ((rc & 0xff) == SQLITE_BUSY && refusal == Refusal::HeldByThisThread) {
    const Connection* holder = holderOnThisThread();
    const bool writing = holder && sqlite3_txn_state(holder->db_.get(), nullptr) == SQLITE_TXN_WRITE;
    throw Failure(FailureKind::DatabaseBusy,
                  std::wstring(L"SQLite: database is locked by another transfer of this thread, which is ") +
                  (writing ? L"writing" : L"reading") +
                  L" it: a transfer started from its events cannot wait for it to end" + where);
  }
  if ((rc & 0xff) == SQLITE_BUSY && refusal == Refusal::OutOfTime) {
    throw Failure(FailureKind::DatabaseBusy,
                  L"SQLite: database is locked by another connection; waited the busy timeout of " +
                  std::to_wstring(busyTimeout_.count()) + L" ms" + where);
  }
  const void* message = db_ ? sqlite3_errmsg16(db_.get()) : nullptr;
  const std::wstring text =
      message ? std::wstring(static_cast<const wchar_t*>(message)) : L"error " + std::to_wstring(rc);
  throw Failure(kindOf(rc), L"SQLite: " + text + where);
}

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
  connection_.execute(kind == Kind::Immediate ? L"BEGIN IMMEDIATE" : L"BEGIN");
}

Transaction::~Transaction() {
  // The engine rolls back what it can even when it reports a failure; the
  // connection's end finishes the rest.
  if (open_) sqlite3_exec(connection_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.execute(L"COMMIT");
  open_ = false;
}

void Transaction::end() {
  if (!std::exchange(open_, false)) return;
  connection_.execute(L"ROLLBACK");
}

}  // namespace korvane::sqlite
