// Where the log is, and the lines that mark a run in it. The entries themselves are the passes'
// own; these lines begin with "# ", which no entry does, so a reader of entries can skip them.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "platform/hive.h"
#include "platform/log_appender.h"
#include "platform/module_path.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

std::string defaultLogPath() {
  std::string configured;
  if (auto hive = platform::defaultHive()) {
    platform::HiveKey key = 0;
    if (hive->openKey(kPolicyManagerKey, platform::key_access::kQueryValue, &key) ==
        platform::HiveStatus::Success) {
      platform::KeyCloser closer(*hive, key);
      configured = platform::textValue(*hive, key, kLogFileValue);
    }
  }
  if (configured.empty()) return platform::programFolder() + "/Pallix.log";
  if (configured.front() != '/') return platform::programFolder() + "/" + configured;
  return configured;
}

namespace {

// The local time as 2027-01-04 05:10:00.
std::string timeText() {
  const auto parts = runtime::splitDate(platform::clock().now());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second);
  return text;
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

std::string accountName() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return std::to_string(::geteuid());
}

}  // namespace

void PolicyManager::beginLogRun(const std::string& command) {
  logRunStart_ =
      "# run " + timeText() + " on " + hostName() + " by " + accountName() + ": " + command;
  logRunStarted_ = false;
  logFailureTold_ = false;
  logEntriesLost_ = 0;
}

void PolicyManager::endLogRun(const std::string& summary) {
  logRunStart_.clear();
  if (!logRunStarted_) return;
  logRunStarted_ = false;
  // The end of a run that could write its start can still fail: passed over, as any entry is
  // after the run's one notice.
  bool written = false;
  runtime::passOver([&] {
    platform::appendLogLine(logPath_, "# end " + timeText() + ": " + summary);
    written = true;
  });
  if (!written) ++logEntriesLost_;
}

}  // namespace tarn::policy
