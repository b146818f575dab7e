// The SQLite side of a session: the open handle, the statement time limit, the prepared
// statements kept for data statements, and which result of the session is still reading from a
// statement of its own. Everything else of the session reaches SQLite through it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/ado/provider.h"

namespace tarn::ado::embedded {

// A prepared statement, finalized with its owner.
struct StmtHandle {
  sqlite3_stmt* st = nullptr;
  StmtHandle() = default;
  StmtHandle(const StmtHandle&) = delete;
  StmtHandle& operator=(const StmtHandle&) = delete;
  ~StmtHandle() { sqlite3_finalize(st); }
};

// Column `i` of the current row as text, whole (NUL characters included); "" for NULL.
inline std::string columnText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

// A result still reading rows from its own statement.
class LiveResult {
 public:
  virtual ~LiveResult() = default;
  // Reads the rest into memory and lets the statement go.
  virtual void bufferRest() = 0;
};

// The open handle, shared by the session and the results it handed out.
struct SharedHandle {
  sqlite3* db = nullptr;
  LiveResult* active = nullptr;
  ~SharedHandle() {
    if (db) sqlite3_close_v2(db);
  }
};

class Database {
 public:
  // Opens FILE, creating it when missing only if `create`. Raises DatabaseError (kUnspecified)
  // when it cannot.
  Database(const std::string& file, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* db() const { return db_; }
  const std::shared_ptr<SharedHandle>& handle() const { return handle_; }
  bool isOpen() const { return db_ != nullptr; }
  // Raises 3704 once closed.
  void requireOpen() const;
  // Rolls back what is open and closes.
  void close();
  bool inTransaction() const { return !sqlite3_get_autocommit(db_); }

  // Results still reading from a statement of this session are read to their end first, so that
  // what runs next starts from the file as it is now and waits for other writers in turn.
  void settle();

  // Seconds a statement may run (0: no limit); a statement also waits that long for a lock.
  void setTimeout(int seconds);
  // Begins a write transaction if no other program is writing the file now, without waiting for
  // one that is; false when it could not begin.
  bool beginWriteNow();
  // The time limit runs from now until the guard ends.
  class Deadline {
   public:
    explicit Deadline(Database& d);
    ~Deadline();

   private:
    Database& d_;
  };

  // Raise DatabaseError worded as the server's.
  void prepare(StmtHandle& h, const std::string& sql, const std::string& lastToken = "",
               const std::string& verb = "");
  void exec(const std::string& sql);
  // SQLITE_ROW or SQLITE_DONE; any other outcome is raised.
  int step(sqlite3_stmt* st, const std::string& lastToken = "", const std::string& verb = "");
  // Whether a lookup found a row; a failure to read is raised, never taken for "no".
  bool rowFound(sqlite3_stmt* st) { return step(st) == SQLITE_ROW; }
  DatabaseError error(int rc, const std::string& lastToken = "", const std::string& verb = "");

  // The prepared statement of a data statement's text, kept so that repeated shapes (an insert
  // per row) skip SQLite's parser. Owned here; reset by the caller after use.
  sqlite3_stmt* preparedFor(const std::string& sql, const std::string& lastToken,
                            const std::string& verb);

 private:
  static int onProgress(void* self);
  // Waits for another program's lock until the statement's time runs out.
  static int onBusy(void* self, int count);
  void clearPrepared();

  std::shared_ptr<SharedHandle> handle_;
  sqlite3* db_ = nullptr;
  int timeout_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point busySince_;
  // The last lock wait ended because the time ran out, not because SQLite gave up at once.
  bool waitedOut_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace tarn::ado::embedded
