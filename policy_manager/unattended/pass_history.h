// The run history of the passes the windows run (move, undo, delete, and writing a list with
// its move): a row when the pass starts, closed with what it did when it ends, so that the
// window's work shows beside every other run. Also the reading of the log entries a pass wrote,
// which tarn-policy's runs keep with their record the same way.
// Callers: pallix's main window (on its user-interface thread; progress() on the pass's thread,
// before end() is called), tarn-policy's passes, and the runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "policy_manager/core/policy_manager.h"
#include "policy_manager/unattended/heartbeat.h"
#include "policy_manager/unattended/run_history.h"

namespace tarn::policy::runs {

// The size of the log now (0 when there is none), and the entries written after `offset`
// (the most recent 500), without the lines that mark a run in the log.
std::uintmax_t logSize(const std::string& log);
std::vector<std::string> logEntriesAfter(const std::string& log, std::uintmax_t offset);

class PassHistory {
 public:
  // `from` says in each record where the pass was started.
  PassHistory(std::string connectionString, std::string logPath,
              std::string from = "from the policy manager's window")
      : store_(std::move(connectionString)), logPath_(std::move(logPath)), from_(std::move(from)) {}

  // A catalogue that cannot take the record costs the record, never the pass: each step passes
  // over a database failure.
  void begin(const std::string& action, const std::string& listFile,
             const std::vector<std::string>& policies);
  void progress(const PassProgress& progress) { last_ = progress; }
  // `stopped`: the pass ended at its stop check (a signal), not at the end of its list.
  void end(bool ok, std::int64_t linesRead, bool stopped = false);

  // How often the record of a pass under way says it is alive (default 30 seconds), so that a
  // long pass never reads as interrupted, nor lets another run take its list up.
  void setHeartbeat(std::chrono::milliseconds every) { beatEvery_ = every; }

 private:
  RunStore store_;
  std::string logPath_;
  std::string from_;
  RunRecord current_;
  bool recording_ = false;
  PassProgress last_;
  std::uintmax_t logBefore_ = 0;
  std::chrono::milliseconds beatEvery_{std::chrono::seconds(30)};
  std::optional<Heartbeat> alive_;
};

// Hears a pass for its record and hands the progress on to `next` (may be null).
class RecordingObserver : public PassObserver {
 public:
  RecordingObserver(PassHistory& history, PassObserver* next) : history_(history), next_(next) {}
  void passBegins() override {
    if (next_) next_->passBegins();
  }
  void passProgress(const PassProgress& progress) override {
    history_.progress(progress);
    if (next_) next_->passProgress(progress);
  }

 private:
  PassHistory& history_;
  PassObserver* next_;
};

}  // namespace tarn::policy::runs
