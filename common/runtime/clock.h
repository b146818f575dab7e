// The clock: the current local date and time as the Basic runtime's Date. Every routine that
// stamps a log line, names a report or fills a date asks clock() rather than the OS, so a test can
// fix the time with ScopedClock. It lives with the runtime so that the layers below the platform
// (the embedded engine's GetDate()) read the same clock; platform/clock.h names it there.
// Thread safety: clock() may be called from any thread (see common/runtime/process_default.h); a
// clock installed by a ScopedClock must outlive the scope and the calls that may still use it.
#pragma once

#include <memory>

#include "common/runtime/process_default.h"
#include "common/runtime/variant.h"

namespace tarn::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time, to the whole second (the runtime's Now).
  virtual Date now() const = 0;
};

// Local time of this machine (the TZ setting and /etc/localtime apply).
class SystemClock final : public Clock {
 public:
  Date now() const override;
};

struct ClockDefault {
  using Service = Clock;
  static constexpr const char* kName = "clock";
  static std::shared_ptr<Clock> makeDefault();
};

// The process-wide clock: a SystemClock unless a ScopedClock is active.
Clock& clock();

// Installs a clock as the process-wide clock for the lifetime of this object, then restores the
// previous one. Scopes nest. A clock given by reference must outlive the scope.
using ScopedClock = ProcessDefault<ClockDefault>::Scoped;

// The serial date of a broken-down local time (no range check; the system clock's own use).
Date serialFromCivil(int year, int month, int day, int hour, int minute, int second);

}  // namespace tarn::runtime
