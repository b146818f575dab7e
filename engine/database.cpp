#include "engine/database.h"

#include <algorithm>
#include <thread>

#include "engine/sqlite_errors.h"

namespace tarn::ado::embedded {

Database::Database(const std::string& file, bool create)
    : handle_(std::make_shared<SharedHandle>()) {
  int rc = sqlite3_open_v2(
      file.c_str(), &handle_->db,
      SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle_->db ? sqlite3_errmsg(handle_->db) : "out of memory";
    throw DatabaseError(code::kUnspecified,
                        "[TarnEmbedded] Cannot open the database file '" + file + "': " + msg);
  }
  db_ = handle_->db;
  sqlite3_extended_result_codes(db_, 0);
  // A double-quoted word is always a name, never a string that SQLite guesses at.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // Several pages or programs may use the file at once: wait for each other's writes.
  sqlite3_busy_handler(db_, onBusy, this);
  sqlite3_progress_handler(db_, 10000, onProgress, this);
  char* err = nullptr;
  // A statement reported as committed must survive a power cut too, as it would on the server:
  // the write-ahead log is synced at every commit.
  rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                    &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw DatabaseError(code::kUnspecified, "[TarnEmbedded] The file '" + file +
                                                "' cannot be used as a database: " + msg);
  }
}

Database::~Database() {
  clearPrepared();
}

void Database::requireOpen() const {
  if (!db_)
    throw DatabaseError(code::kObjectClosed, "Operation is not allowed when the object is closed.");
}

void Database::close() {
  if (!db_) return;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  clearPrepared();
  db_ = nullptr;
  handle_.reset();
}

void Database::settle() {
  if (handle_->active) handle_->active->bufferRest();
}

// A statement waits for another program's lock as long as it may run at all.
void Database::setTimeout(int seconds) {
  timeout_ = seconds;
}

bool Database::beginWriteNow() {
  sqlite3_busy_handler(db_, nullptr, nullptr);
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_handler(db_, onBusy, this);
  return rc == SQLITE_OK;
}

int Database::onBusy(void* self, int count) {
  auto* d = static_cast<Database*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    d->busySince_ = now;
    d->waitedOut_ = false;
  }
  // Inside a statement its own deadline holds; elsewhere (a commit, a rollback) the wait alone
  // may last the command timeout. Without a timeout a wait still ends after ten minutes.
  auto limit = d->deadline_;
  if (limit == std::chrono::steady_clock::time_point::max())
    limit = d->busySince_ +
            (d->timeout_ > 0 ? std::chrono::seconds(d->timeout_) : std::chrono::seconds(600));
  if (now >= limit) {
    d->waitedOut_ = true;
    return 0;
  }
  // Short sleeps at first (most locks are held for moments), then steadier ones.
  auto pause = std::chrono::milliseconds(count < 5 ? 1 : (count < 20 ? 5 : 20));
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, limit - now));
  return 1;
}

Database::Deadline::Deadline(Database& d) : d_(d) {
  d_.deadline_ = d_.timeout_ > 0
                     ? std::chrono::steady_clock::now() + std::chrono::seconds(d_.timeout_)
                     : std::chrono::steady_clock::time_point::max();
}

Database::Deadline::~Deadline() {
  d_.deadline_ = std::chrono::steady_clock::time_point::max();
}

int Database::onProgress(void* self) {
  auto* d = static_cast<Database*>(self);
  return std::chrono::steady_clock::now() > d->deadline_ ? 1 : 0;
}

DatabaseError Database::error(int rc, const std::string& lastToken, const std::string& verb) {
  // A lock held past the command timeout: the statement timed out, as the server reports it.
  if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waitedOut_) {
    waitedOut_ = false;
    return translateSqliteError(db_, SQLITE_INTERRUPT, lastToken, verb);
  }
  return translateSqliteError(db_, rc, lastToken, verb);
}

void Database::prepare(StmtHandle& h, const std::string& sql, const std::string& lastToken,
                       const std::string& verb) {
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &h.st, nullptr) !=
      SQLITE_OK)
    throw error(sqlite3_errcode(db_), lastToken, verb);
}

void Database::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw error(rc);
}

int Database::step(sqlite3_stmt* st, const std::string& lastToken, const std::string& verb) {
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw error(rc == SQLITE_ERROR ? sqlite3_errcode(db_) : rc, lastToken, verb);
  return rc;
}

sqlite3_stmt* Database::preparedFor(const std::string& sql, const std::string& lastToken,
                                    const std::string& verb) {
  auto it = prepared_.find(sql);
  if (it != prepared_.end()) return it->second;
  StmtHandle h;
  prepare(h, sql, lastToken, verb);
  if (prepared_.size() >= 64) clearPrepared();
  sqlite3_stmt* st = h.st;
  h.st = nullptr;
  prepared_.emplace(sql, st);
  return st;
}

void Database::clearPrepared() {
  for (auto& [text, st] : prepared_) sqlite3_finalize(st);
  prepared_.clear();
}

}  // namespace tarn::ado::embedded
