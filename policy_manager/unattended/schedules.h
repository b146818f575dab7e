// Schedules of policy runs, kept in the catalogue (POLICYSCHEDULE) so that every host sees the
// same plan: what runs (policies, action, the folder its lists go to), when (every so long, daily
// at a time, or when a volume is used above a high mark, until it is below a low mark), and its
// bounds. A lock in the schedule's row, with an expiry a running host keeps renewing, keeps a
// schedule from running twice at once on one host or on several; a host that dies lets it go
// when the expiry passes.
// Callers: tarn-policy schedule, due and daemon, and the console's runs page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/variant.h"
#include "platform/paths.h"
#include "policy_manager/unattended/run_limits.h"

namespace tarn::policy::runs {

enum class Trigger { Every, Daily, Usage };

struct Schedule {
  std::string name;
  std::vector<std::string> policies;
  std::string action = "move";
  std::string lists;  // the folder of this machine the schedule's lists are written to
  Trigger trigger = Trigger::Every;
  std::int64_t everySeconds = 0;
  int atMinute = 0;
  std::string usagePath;
  double highMark = 0, lowMark = 0;
  std::int64_t checkSeconds = 300;
  std::optional<TimeWindow> window;
  std::optional<std::int64_t> maxFiles;
  std::optional<std::uint64_t> maxBytes;
  std::optional<int> notifyDays;
  bool enabled = true;
  std::optional<runtime::Date> lastStart, lastCheck, lockedUntil;
  std::string lockedBy;
  // Why a row read from the catalogue cannot be run as it stands (a value add would have
  // refused, written there by other means); empty for a good one.
  std::string rowProblem;

  // "every 6h", "daily 02:00", "when /srv/x is above 80% until below 60%, checked every 5m".
  std::string triggerText() const;
};

// How long a lock holds unless renewed.
inline constexpr std::int64_t kLockSeconds = 600;

// Whether a schedule name may name its lists: 1 to 64 letters, digits, '.', '_' or '-', not
// starting with '.'.
bool isScheduleName(const std::string& name);

// Refuses a schedule that cannot run, naming the wrong value: a bad name, no policy or one not
// in `knownPolicies`, an action other than move or delete, a lists folder that is not there,
// a high mark not above the low mark, a usage path outside the roots.
void validateSchedule(const Schedule& s, const std::vector<std::string>& knownPolicies,
                      const platform::PathRoots& roots);

class ScheduleStore {
 public:
  explicit ScheduleStore(std::string connectionString) : connection_(std::move(connectionString)) {}

  // BadValue when a schedule of that name exists.
  void add(const Schedule& s);
  // False when there is no schedule of that name.
  bool remove(const std::string& name);
  bool setEnabled(const std::string& name, bool enabled);
  std::vector<Schedule> list() const;
  std::optional<Schedule> find(const std::string& name) const;

  // Takes the schedule's lock for `owner` until now + kLockSeconds, when no other owner holds
  // it unexpired. True when taken.
  bool tryLock(const std::string& name, const std::string& owner, runtime::Date now);
  // Moves the expiry on; false when the lock is no longer this owner's.
  bool renew(const std::string& name, const std::string& owner, runtime::Date now);
  void unlock(const std::string& name, const std::string& owner);
  void markStarted(const std::string& name, runtime::Date when);
  void markChecked(const std::string& name, runtime::Date when);

 private:
  std::string connection_;
};

// The text of a lock's owner: this host and process.
std::string lockOwner();

}  // namespace tarn::policy::runs
