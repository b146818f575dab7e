// Due schedules: when each is due, its lock, its list, its run and its alert.
#include "policy_manager/unattended/scheduler.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/unattended/heartbeat.h"
#include "policy_manager/unattended/owner_notices.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

std::string percentText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

// The next daily time at or after `now`... or today's, when it has not run since.
runtime::Date todayAt(runtime::Date now, int minute) {
  return runtime::Date{std::floor(now.serial) + minute / 1440.0};
}

}  // namespace

DueCheck checkDue(const Schedule& s, runtime::Date now) {
  DueCheck check;
  if (!s.enabled) {
    check.why = "disabled";
    return check;
  }
  if (s.window && !s.window->contains(now)) {
    check.why = "outside its window " + s.window->text();
    return check;
  }
  switch (s.trigger) {
    case Trigger::Every:
      check.due = !s.lastStart || secondsBetween(*s.lastStart, now) >= s.everySeconds;
      check.why = check.due ? "its interval has passed" : "its interval has not passed";
      break;
    case Trigger::Daily: {
      const auto at = todayAt(now, s.atMinute);
      check.due = now.serial >= at.serial && (!s.lastStart || s.lastStart->serial < at.serial);
      check.why = check.due ? "its time has come" : "not its time";
      break;
    }
    case Trigger::Usage: {
      if (s.lastCheck && secondsBetween(*s.lastCheck, now) < s.checkSeconds) {
        check.why = "checked less than " + durationText(s.checkSeconds) + " ago";
        break;
      }
      check.checkedUsage = true;
      try {
        check.usage = volumeUsage(s.usagePath);
      } catch (const BadValue& e) {
        check.why = e.what();
        break;
      }
      check.due = check.usage > s.highMark;
      check.why = s.usagePath + " is used " + percentText(check.usage) +
                  (check.due ? ", above " : ", not above ") + percentText(s.highMark);
      break;
    }
  }
  return check;
}

std::string nextRunText(const Schedule& s, runtime::Date now) {
  if (!s.enabled) return "disabled";
  // A time outside the schedule's window is put off to the window's next start.
  auto when = [&](runtime::Date at) {
    if (at.serial < now.serial) at = now;
    if (s.window && !s.window->contains(at)) {
      runtime::Date start{std::floor(at.serial) + s.window->startMinute / 1440.0};
      if (start.serial < at.serial) start.serial += 1;
      at = start;
    }
    return at.serial <= now.serial ? std::string("now") : isoText(at);
  };
  switch (s.trigger) {
    case Trigger::Every:
      if (!s.lastStart || secondsBetween(*s.lastStart, now) >= s.everySeconds) return when(now);
      return when(addSeconds(*s.lastStart, s.everySeconds));
    case Trigger::Daily: {
      // Due on the first check of a day at or after its time, while that day lasts: the first
      // day whose time has not been run, at the time or when the window opens after it.
      for (int day = 0; day < 3; ++day) {
        const runtime::Date at{std::floor(now.serial) + day + s.atMinute / 1440.0};
        if (s.lastStart && s.lastStart->serial >= at.serial) continue;
        runtime::Date t = at.serial < now.serial ? now : at;
        if (s.window && !s.window->contains(t)) {
          const runtime::Date open{std::floor(t.serial) + s.window->startMinute / 1440.0};
          if (open.serial < t.serial) continue;
          t = open;
        }
        return t.serial <= now.serial ? std::string("now") : isoText(t);
      }
      return "not within its window";
    }
    case Trigger::Usage: {
      std::string usage;
      try {
        usage = " (now " + percentText(volumeUsage(s.usagePath)) + ")";
      } catch (const BadValue&) {
        usage = " (cannot be read now)";
      }
      return "when " + s.usagePath + " is above " + percentText(s.highMark) + usage;
    }
  }
  return {};
}

namespace {

// What a round of notices came to, for the run's record.
std::string noticeNote(const NoticeRound& round) {
  std::string note = "notices: " + std::to_string(round.digestsSent) + " digests sent for " +
                     std::to_string(round.filesAnnounced) + " files, " +
                     std::to_string(round.due.size()) + " files announced long enough ago";
  if (!round.noAddress.empty()) {
    note += "; owners without an address:";
    for (const auto& o : round.noAddress) note += " " + o;
  }
  for (const auto& f : round.failures) note += "; not mailed: " + f;
  return note;
}

}  // namespace

std::string Scheduler::listFor(const Schedule& s, runtime::Date now) {
  RunFilter filter;
  filter.schedule = s.name;
  filter.limit = 1;
  const auto last = runs_.list(filter);
  if (!last.empty() && last.front().unfinished() && last.front().outcome != Outcome::Running &&
      last.front().nextLine() < last.front().endOfLines(countLines(files_, last.front().listFile)))
    return last.front().listFile;
  const auto p = runtime::splitDate(now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return (std::filesystem::path(s.lists) / (s.name + "-" + stamp + ".txt")).string();
}

TurnOutcome Scheduler::turn(const Schedule& s, bool force,
                            const std::function<bool()>& stopRequested) {
  platform::Clock& clock = platform::clock();
  TurnOutcome outcome;
  outcome.schedule = s.name;
  const runtime::Date now = clock.now();
  if (!force) {
    const DueCheck check = checkDue(s, now);
    if (check.checkedUsage) schedules_.markChecked(s.name, now);
    if (!check.due) {
      outcome.note = check.why;
      return outcome;
    }
  }
  // A row is what anyone with a say in the catalogue wrote: its name becomes a file name and
  // its action a pass, so it is checked again as add checked it.
  if (!isScheduleName(s.name) || (s.action != "move" && s.action != "delete") ||
      !std::filesystem::path(s.lists).is_absolute() || s.policies.empty() ||
      !s.rowProblem.empty()) {
    outcome.note = "its row in the catalogue is not a schedule add would store" +
                   (s.rowProblem.empty() ? std::string() : " (" + s.rowProblem + ")");
    journal(true, "schedule " + s.name + " not run: " + outcome.note);
    return outcome;
  }
  const std::string owner = lockOwner();
  if (!schedules_.tryLock(s.name, owner, now)) {
    auto held = schedules_.find(s.name);
    outcome.note =
        "running elsewhere" +
        (held && !held->lockedBy.empty()
             ? " (" + held->lockedBy + ", until " +
                   (held->lockedUntil ? isoText(*held->lockedUntil) : std::string("-")) + ")"
             : std::string());
    return outcome;
  }
  struct Unlock {
    ScheduleStore& store;
    const std::string& name;
    const std::string& owner;
    ~Unlock() {
      try {
        store.unlock(name, owner);
      } catch (const runtime::RuntimeError&) {
        // The lock then runs out by itself.
      }
    }
  } unlock{schedules_, s.name, owner};
  // The lock is renewed on a thread of its own from now on, so neither a long round of owner
  // notices (a mail server that does not answer costs its timeout per owner) nor a long copy
  // can let it run out while the turn is under way. A lock found taken by another owner, or not
  // renewed for most of its time (the catalogue away), may be someone else's by now: the run
  // then stops at the next line.
  struct Lease {
    std::atomic<bool> lost{false};
    std::atomic<std::chrono::steady_clock::rep> renewed{
        std::chrono::steady_clock::now().time_since_epoch().count()};
  };
  auto lease = std::make_shared<Lease>();
  Heartbeat keeper(renewEvery_, [store = schedules_, name = s.name, owner, lease]() mutable {
    if (store.renew(name, owner, platform::clock().now()))
      lease->renewed = std::chrono::steady_clock::now().time_since_epoch().count();
    else
      lease->lost = true;
  });
  const auto leaseMargin = std::chrono::seconds(kLockSeconds) - 2 * renewEvery_;
  auto leaseGone = [lease, leaseMargin] {
    const std::chrono::steady_clock::time_point renewed{
        std::chrono::steady_clock::duration(lease->renewed.load())};
    return lease->lost || std::chrono::steady_clock::now() - renewed >= leaseMargin;
  };
  // The row was read before the lock was taken: another round may have run the schedule, or
  // someone disabled or removed it, in between. Only the row as it is now decides.
  if (!force) {
    const auto current = schedules_.find(s.name);
    if (!current || !current->enabled) {
      outcome.note = current ? "disabled" : "removed";
      return outcome;
    }
    const bool startedSince =
        current->lastStart.has_value() != s.lastStart.has_value() ||
        (current->lastStart && current->lastStart->serial != s.lastStart->serial);
    if (startedSince) {
      outcome.note = "it was started elsewhere since it was found due";
      return outcome;
    }
  }
  // A host that died mid-run lets its lock go before its run reads as interrupted: until it
  // does, the run's list is not taken up, and no fresh list is written beside it either.
  {
    RunFilter newest;
    newest.schedule = s.name;
    newest.limit = 1;
    const auto last = runs_.list(newest);
    if (!last.empty() && last.front().outcome == Outcome::Running) {
      outcome.note = "its last run " + last.front().runId + " on " + last.front().host +
                     " has not ended; it is taken for interrupted and continued once it has "
                     "been silent for " +
                     std::to_string(kStaleAfterMinutes) + " minutes";
      return outcome;
    }
  }
  schedules_.markStarted(s.name, now);

  RunRequest request;
  request.policies = s.policies;
  request.action = s.action;
  request.listFile = listFor(s, now);
  request.maxFiles = s.maxFiles;
  request.maxBytes = s.maxBytes;
  request.window = s.window;
  request.schedule = s.name;
  if (s.trigger == Trigger::Usage) {
    request.usagePath = s.usagePath;
    request.lowMark = s.lowMark;
  }
  request.stopRequested = [stopRequested, leaseGone] {
    return leaseGone() || (stopRequested && stopRequested());
  };
  std::shared_ptr<NoticeRound> notices;
  // A continuation is bound by the notices too: of its unread lines it acts only on files that
  // were announced long enough ago and that the policies still select.
  if (s.notifyDays) {
    try {
      notices = std::make_shared<NoticeRound>(
          noticeRound(runs_connection_, s.name, ownedFiles(core_, s.policies), *s.notifyDays, now,
                      OwnerAddresses::fromHive(), mail_));
    } catch (const std::exception& e) {
      outcome.note = std::string("the owner notices could not be sent: ") + e.what();
      journal(true, "schedule " + s.name + ": " + outcome.note);
      return outcome;
    }
    request.acceptSource = [notices](const std::string& source) {
      return notices->due.count(source) > 0;
    };
    request.note = noticeNote(*notices);
  }

  Runner runner(core_, files_, runs_, display_);
  try {
    RunRecord record = runner.run(request);
    if (record.outcome == Outcome::Interrupted && leaseGone()) {
      record.message +=
          "; the schedule's lock was lost (taken by another host, or not renewed "
          "while the catalogue was away)";
      runs_.update(record);
    }
    if (alertDue(record) || (record.outcome == Outcome::Interrupted && leaseGone())) {
      record.alert = sendAlert(record, runs_.failures(record.runId), mail_);
      runs_.update(record);
    }
    outcome.ran = true;
    outcome.note = outcomeText(record.outcome) + std::string(record.message.empty() ? "" : ": ") +
                   record.message;
    outcome.run = std::move(record);
  } catch (const RunRefused& e) {
    outcome.note = e.what();
  }
  return outcome;
}

std::vector<TurnOutcome> Scheduler::runDue(const std::function<bool()>& stopRequested) {
  std::vector<TurnOutcome> outcomes;
  for (const auto& s : schedules_.list()) {
    if (stopRequested && stopRequested()) break;
    outcomes.push_back(turn(s, false, stopRequested));
  }
  return outcomes;
}

}  // namespace tarn::policy::runs
