// Deciding which schedules are due and running them: the timer's `due` runs each due schedule
// once under its lock, the daemon calls it again and again. A schedule whose last run stopped
// early (cap, window, interruption) continues that run's list on its next turn; any other turn
// writes a fresh list into the schedule's folder.
// Callers: tarn-policy due and daemon; the console's runs page for the next run of each.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/unattended/alerts.h"
#include "policy_manager/unattended/policy_run.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/schedules.h"

namespace tarn::policy::runs {

struct DueCheck {
  bool due = false;
  bool checkedUsage = false;  // a usage trigger's volume was looked at
  double usage = 0;
  std::string why;  // why it is or is not due, for people
};

// Whether `s` is due at `now`. A usage trigger looks at its volume only once per check interval.
DueCheck checkDue(const Schedule& s, runtime::Date now);

// When the schedule runs next, for people: a date, "now", "when ... is above ...", "disabled".
std::string nextRunText(const Schedule& s, runtime::Date now);

// What one schedule's turn came to.
struct TurnOutcome {
  std::string schedule;
  bool ran = false;
  std::string note;  // why it did not run, or what the run's record says
  std::optional<RunRecord> run;
};

class Scheduler {
 public:
  Scheduler(PolicyManager& core, platform::FileOperations& files, std::string connectionString,
            MailSettings mail, PassObserver* display = nullptr)
      : core_(core),
        files_(files),
        runs_connection_(connectionString),
        runs_(connectionString),
        schedules_(connectionString),
        mail_(std::move(mail)),
        display_(display) {}

  // Runs every enabled schedule that is due, one after the other.
  std::vector<TurnOutcome> runDue(const std::function<bool()>& stopRequested = {});
  // Runs one schedule's turn now if it is due (or whatever its trigger, with `force`).
  TurnOutcome turn(const Schedule& s, bool force, const std::function<bool()>& stopRequested);

  // How often a turn renews its schedule's lock (default a minute; well below kLockSeconds).
  void setLockRenewal(std::chrono::milliseconds every) { renewEvery_ = every; }

 private:
  std::string listFor(const Schedule& s, runtime::Date now);

  PolicyManager& core_;
  platform::FileOperations& files_;
  std::string runs_connection_;
  RunStore runs_;
  ScheduleStore schedules_;
  MailSettings mail_;
  PassObserver* display_;
  std::chrono::milliseconds renewEvery_{std::chrono::seconds(60)};
};

}  // namespace tarn::policy::runs
