// POLICYSCHEDULE: checking, storing and reading schedules, and their lock.
#include "policy_manager/unattended/schedules.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "policy_manager/unattended/catalogue_session.h"
#include "policy_manager/unattended/policy_run.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

using runtime::sqlLiteral;

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

const char* triggerName(Trigger t) {
  return t == Trigger::Every ? "every" : t == Trigger::Daily ? "daily" : "usage";
}

std::string orNull(bool present, const std::string& value) {
  return present ? value : std::string("NULL");
}

std::string percentText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g%%", value);
  return text;
}

// Whether `path` lies in `root` (both lexically normal and absolute).
bool isBelow(const std::filesystem::path& path, const std::string& root) {
  if (root.empty()) return false;
  const auto r = std::filesystem::weakly_canonical(root);
  auto rel = path.lexically_relative(r);
  return !rel.empty() && *rel.begin() != "..";
}

Schedule readSchedule(ado::Recordset& rs) {
  Schedule s;
  s.name = textOf(rs, "NAME");
  const std::string policies = textOf(rs, "POLICIES");
  std::size_t start = 0;
  while (start <= policies.size() && !policies.empty()) {
    auto end = policies.find('\n', start);
    if (end == std::string::npos) end = policies.size();
    s.policies.push_back(policies.substr(start, end - start));
    start = end + 1;
  }
  s.action = textOf(rs, "ACTION");
  s.lists = textOf(rs, "LISTS");
  const std::string kind = textOf(rs, "KIND");
  s.trigger = kind == "daily" ? Trigger::Daily : kind == "usage" ? Trigger::Usage : Trigger::Every;
  s.everySeconds = numberOf(rs, "EVERYSECONDS");
  // A value add would have refused leaves this one schedule unrunnable, not the whole plan.
  auto readOrNote = [&](const auto& read) {
    try {
      read();
    } catch (const BadValue& e) {
      if (s.rowProblem.empty()) s.rowProblem = e.what();
    }
  };
  if (s.trigger == Trigger::Daily)
    readOrNote([&] { s.atMinute = parseDaily("daily " + textOf(rs, "ATTIME")); });
  s.usagePath = textOf(rs, "USAGEPATH");
  s.highMark = runtime::toDouble(rs.value(runtime::Variant("HIGHMARK")).isNull()
                                     ? runtime::Variant(0.0)
                                     : rs.value(runtime::Variant("HIGHMARK")));
  s.lowMark = runtime::toDouble(rs.value(runtime::Variant("LOWMARK")).isNull()
                                    ? runtime::Variant(0.0)
                                    : rs.value(runtime::Variant("LOWMARK")));
  s.checkSeconds = numberOf(rs, "CHECKSECONDS");
  if (auto w = textOf(rs, "RUNWINDOW"); !w.empty()) readOrNote([&] { s.window = parseWindow(w); });
  if (auto n = numberOf(rs, "MAXFILES"); n > 0) s.maxFiles = n;
  if (auto n = numberOf(rs, "MAXBYTES"); n > 0) s.maxBytes = static_cast<std::uint64_t>(n);
  if (!rs.value(runtime::Variant("NOTIFYDAYS")).isNull())
    s.notifyDays = static_cast<int>(numberOf(rs, "NOTIFYDAYS"));
  s.enabled = numberOf(rs, "ENABLED") != 0;
  runtime::Date d;
  if (dateOf(rs, "LASTSTART", d)) s.lastStart = d;
  if (dateOf(rs, "LASTCHECK", d)) s.lastCheck = d;
  if (dateOf(rs, "LOCKEDUNTIL", d)) s.lockedUntil = d;
  s.lockedBy = textOf(rs, "LOCKEDBY");
  return s;
}

}  // namespace

std::string Schedule::triggerText() const {
  switch (trigger) {
    case Trigger::Every:
      return "every " + durationText(everySeconds);
    case Trigger::Daily:
      return dailyText(atMinute);
    case Trigger::Usage:
      return "when " + usagePath + " is above " + percentText(highMark) + " until below " +
             percentText(lowMark) + ", checked every " + durationText(checkSeconds);
  }
  return {};
}

std::string lockOwner() {
  return hostName() + ":" + std::to_string(::getpid());
}

bool isScheduleName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

void validateSchedule(const Schedule& s, const std::vector<std::string>& knownPolicies,
                      const platform::PathRoots& roots) {
  if (!isScheduleName(s.name))
    throw BadValue("the schedule name " + quoted(s.name) +
                   " must be 1 to 64 letters, digits, '.', '_' or '-' (it names its lists)");
  if (s.policies.empty()) throw BadValue("a schedule needs at least one --policy");
  for (const auto& p : s.policies) {
    if (std::none_of(knownPolicies.begin(), knownPolicies.end(),
                     [&](const std::string& k) { return runtime::equalsNoCase(k, p); }))
      throw BadValue("no policy named " + quoted(p));
  }
  if (s.action != "move" && s.action != "delete")
    throw BadValue("the action " + quoted(s.action) + " is neither move nor delete");
  std::error_code failed;
  if (s.lists.empty() || !std::filesystem::path(s.lists).is_absolute() ||
      !std::filesystem::is_directory(s.lists, failed))
    throw BadValue("the lists folder " + quoted(s.lists) + " is no folder of this machine");
  if (s.trigger == Trigger::Usage) {
    if (s.highMark <= s.lowMark)
      throw BadValue("the high mark " + percentText(s.highMark) + " is not above the low mark " +
                     percentText(s.lowMark));
    const auto path = std::filesystem::weakly_canonical(s.usagePath, failed);
    if (failed || !std::filesystem::exists(path) ||
        (!isBelow(path, roots.uncRoot) && !isBelow(path, roots.driveRoot) &&
         path != std::filesystem::weakly_canonical(roots.uncRoot) &&
         path != std::filesystem::weakly_canonical(roots.driveRoot)))
      throw BadValue("the path " + quoted(s.usagePath) + " is not a folder below the roots " +
                     roots.uncRoot + " or " + roots.driveRoot);
  }
}

void ScheduleStore::add(const Schedule& s) {
  Session conn(connection_);
  ensureRunTables(*conn.operator->());
  auto existing =
      conn->Execute("SELECT NAME FROM POLICYSCHEDULE WHERE NAME = " + sqlLiteral(s.name));
  const bool exists = !existing->EOF_();
  existing->Close();
  if (exists) throw BadValue("a schedule named " + quoted(s.name) + " exists already");
  std::string policies;
  for (const auto& p : s.policies) policies += (policies.empty() ? "" : "\n") + p;
  char marks[64];
  std::snprintf(marks, sizeof marks, "%.6g, %.6g", s.highMark, s.lowMark);
  const bool usage = s.trigger == Trigger::Usage;
  conn->Execute(
      "INSERT INTO POLICYSCHEDULE (NAME, POLICIES, ACTION, LISTS, KIND, EVERYSECONDS, ATTIME, "
      "USAGEPATH, HIGHMARK, LOWMARK, CHECKSECONDS, RUNWINDOW, MAXFILES, MAXBYTES, NOTIFYDAYS, "
      "ENABLED) VALUES (" +
          sqlLiteral(s.name) + ", " + sqlLiteral(policies) + ", " + sqlLiteral(s.action) + ", " +
          sqlLiteral(s.lists) + ", " + sqlLiteral(triggerName(s.trigger)) + ", " +
          orNull(s.trigger == Trigger::Every, std::to_string(s.everySeconds)) + ", " +
          orNull(s.trigger == Trigger::Daily, sqlLiteral(dailyText(s.atMinute).substr(6))) + ", " +
          orNull(usage, sqlLiteral(s.usagePath)) + ", " +
          (usage ? std::string(marks) : "NULL, NULL") + ", " + std::to_string(s.checkSeconds) +
          ", " + orNull(s.window.has_value(), s.window ? sqlLiteral(s.window->text()) : "") + ", " +
          orNull(s.maxFiles.has_value(), std::to_string(s.maxFiles.value_or(0))) + ", " +
          orNull(s.maxBytes.has_value(), std::to_string(s.maxBytes.value_or(0))) + ", " +
          orNull(s.notifyDays.has_value(), std::to_string(s.notifyDays.value_or(0))) + ", " +
          (s.enabled ? "1" : "0") + ")",
      nullptr, ado::adExecuteNoRecords);
}

bool ScheduleStore::remove(const std::string& name) {
  Session conn(connection_);
  std::int64_t affected = 0;
  conn->Execute("DELETE FROM POLICYSCHEDULE WHERE NAME = " + sqlLiteral(name), &affected,
                ado::adExecuteNoRecords);
  return affected > 0;
}

bool ScheduleStore::setEnabled(const std::string& name, bool enabled) {
  Session conn(connection_);
  std::int64_t affected = 0;
  conn->Execute("UPDATE POLICYSCHEDULE SET ENABLED = " + std::string(enabled ? "1" : "0") +
                    " WHERE NAME = " + sqlLiteral(name),
                &affected, ado::adExecuteNoRecords);
  return affected > 0;
}

std::vector<Schedule> ScheduleStore::list() const {
  Session conn(connection_);
  auto rs = conn->Execute("SELECT * FROM POLICYSCHEDULE ORDER BY NAME");
  std::vector<Schedule> all;
  while (!rs->EOF_()) {
    all.push_back(readSchedule(*rs));
    rs->MoveNext();
  }
  rs->Close();
  return all;
}

std::optional<Schedule> ScheduleStore::find(const std::string& name) const {
  for (auto& s : list())
    if (runtime::equalsNoCase(s.name, name)) return s;
  return std::nullopt;
}

bool ScheduleStore::tryLock(const std::string& name, const std::string& owner, runtime::Date now) {
  Session conn(connection_);
  std::int64_t affected = 0;
  conn->Execute("UPDATE POLICYSCHEDULE SET LOCKEDBY = " + sqlLiteral(owner) +
                    ", LOCKEDUNTIL = " + dateLiteral(addSeconds(now, kLockSeconds)) +
                    " WHERE NAME = " + sqlLiteral(name) +
                    " AND (LOCKEDUNTIL IS NULL OR LOCKEDUNTIL < " + dateLiteral(now) + ")",
                &affected, ado::adExecuteNoRecords);
  if (affected < 1) return false;
  // The row says whose the lock is, whatever a driver reported of the rows it changed.
  auto rs = conn->Execute("SELECT LOCKEDBY FROM POLICYSCHEDULE WHERE NAME = " + sqlLiteral(name));
  const bool mine = !rs->EOF_() && textOf(*rs, "LOCKEDBY") == owner;
  rs->Close();
  return mine;
}

bool ScheduleStore::renew(const std::string& name, const std::string& owner, runtime::Date now) {
  Session conn(connection_);
  std::int64_t affected = 0;
  conn->Execute(
      "UPDATE POLICYSCHEDULE SET LOCKEDUNTIL = " + dateLiteral(addSeconds(now, kLockSeconds)) +
          " WHERE NAME = " + sqlLiteral(name) + " AND LOCKEDBY = " + sqlLiteral(owner),
      &affected, ado::adExecuteNoRecords);
  return affected > 0;
}

void ScheduleStore::unlock(const std::string& name, const std::string& owner) {
  Session conn(connection_);
  conn->Execute("UPDATE POLICYSCHEDULE SET LOCKEDBY = NULL, LOCKEDUNTIL = NULL WHERE NAME = " +
                    sqlLiteral(name) + " AND LOCKEDBY = " + sqlLiteral(owner),
                nullptr, ado::adExecuteNoRecords);
}

void ScheduleStore::markStarted(const std::string& name, runtime::Date when) {
  Session conn(connection_);
  conn->Execute("UPDATE POLICYSCHEDULE SET LASTSTART = " + dateLiteral(when) +
                    " WHERE NAME = " + sqlLiteral(name),
                nullptr, ado::adExecuteNoRecords);
}

void ScheduleStore::markChecked(const std::string& name, runtime::Date when) {
  Session conn(connection_);
  conn->Execute("UPDATE POLICYSCHEDULE SET LASTCHECK = " + dateLiteral(when) +
                    " WHERE NAME = " + sqlLiteral(name),
                nullptr, ado::adExecuteNoRecords);
}

}  // namespace tarn::policy::runs
