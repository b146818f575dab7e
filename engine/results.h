// What an executed text hands back: every statement's result in order, either read into memory
// or, for a text that is a single query, read from its statement as it is fetched. Made by the
// session's interpreter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ado/provider.h"
#include "engine/database.h"
#include "engine/sqlite_errors.h"
#include "engine/values.h"

namespace tarn::ado::embedded {

struct ResultData {
  bool rowset = false;
  std::vector<Column> columns;
  std::vector<std::vector<Variant>> rows;
  std::int64_t affected = -1;
  std::int64_t repeat = 1;            // a count standing for this many results in a row
  std::vector<std::string> messages;  // a PRINT is a result of its own: no rows, no count
};

class EmbeddedResults : public Results, public LiveResult {
 public:
  // `failure`: what stopped the batch after these results, raised by the nextResult() that
  // would go past them, as the server sends a batch's results before its failure.
  explicit EmbeddedResults(std::vector<ResultData> results,
                           std::optional<DatabaseError> failure = std::nullopt)
      : results_(std::move(results)), trailing_(std::move(failure)) {
    if (results_.empty()) results_.emplace_back();
    left_ = results_[0].repeat;
  }
  // A single query read as it is fetched; the first row has been stepped already.
  EmbeddedResults(std::shared_ptr<SharedHandle> conn, sqlite3_stmt* st, std::vector<Reader> readers,
                  std::vector<Column> columns, bool hasRow)
      : conn_(std::move(conn)), stream_(st), readers_(std::move(readers)), pending_(hasRow) {
    ResultData r;
    r.rowset = true;
    r.columns = std::move(columns);
    results_.push_back(std::move(r));
    conn_->active = this;
  }
  ~EmbeddedResults() override { release(); }

  bool hasRowset() const override { return results_[current_].rowset; }
  const std::vector<Column>& columns() const override { return results_[current_].columns; }
  bool fetch(std::vector<Variant>& row) override {
    if (stream_ && current_ == 0) return fetchLive(row);
    auto& r = results_[current_];
    if (row_ >= r.rows.size()) {
      if (failure_ && current_ == 0) {
        DatabaseError e = std::move(*failure_);
        failure_.reset();
        throw e;
      }
      return false;
    }
    row = std::move(r.rows[row_++]);
    return true;
  }
  std::int64_t rowsAffected() const override { return results_[current_].affected; }
  std::vector<std::string> messages() const override { return results_[current_].messages; }
  bool nextResult() override {
    release();
    failure_.reset();
    if (left_ > 1) {
      --left_;
      return true;
    }
    if (current_ + 1 >= results_.size()) {
      if (trailing_) {
        DatabaseError e = std::move(*trailing_);
        trailing_.reset();
        throw e;
      }
      return false;
    }
    ++current_;
    row_ = 0;
    left_ = results_[current_].repeat;
    return true;
  }

  // The session is about to run something else. A statement still being read keeps its read
  // transaction, and with it a snapshot that other sessions' commits have left behind: a write
  // from that snapshot cannot wait its turn and fails at once. So what is left is read into
  // memory now, exactly as it would have been fetched, and the statement is let go.
  void bufferRest() override {
    if (!stream_) return;
    auto& rows = results_[0].rows;
    std::vector<Variant> row;
    try {
      while (fetchLive(row)) rows.push_back(std::move(row));
    } catch (const DatabaseError& e) {
      // Raised when the caller reaches it, after the rows read before it.
      failure_ = e;
    }
  }

 private:
  bool fetchLive(std::vector<Variant>& row) {
    if (!pending_) {
      int rc = sqlite3_step(stream_);
      if (rc == SQLITE_DONE) {
        release();
        return false;
      }
      if (rc != SQLITE_ROW) {
        DatabaseError e = translateSqliteError(
            conn_->db, rc == SQLITE_ERROR ? sqlite3_errcode(conn_->db) : rc, "", "SELECT");
        release();
        throw e;
      }
    }
    pending_ = false;
    row.resize(readers_.size());
    for (std::size_t c = 0; c < readers_.size(); ++c)
      row[c] = readValue(stream_, static_cast<int>(c), readers_[c]);
    return true;
  }

  void release() {
    if (!stream_) return;
    sqlite3_finalize(stream_);
    stream_ = nullptr;
    if (conn_->active == this) conn_->active = nullptr;
  }

  std::vector<ResultData> results_;
  std::size_t current_ = 0, row_ = 0;
  std::int64_t left_ = 1;  // results still to come of the current one's run
  std::shared_ptr<SharedHandle> conn_;
  sqlite3_stmt* stream_ = nullptr;
  std::vector<Reader> readers_;
  bool pending_ = false;
  std::optional<DatabaseError> failure_;   // what stopped the buffered rows of the first result
  std::optional<DatabaseError> trailing_;  // what stopped the batch after the last result
};

}  // namespace tarn::ado::embedded
