// The clock: the current local date and time as the Basic runtime's Date. Every routine that
// stamps a log line, names a report or fills a date asks clock() rather than the OS, so a test can
// fix the time with ScopedClock.
// Thread safety: clock() may be called from any thread; installing an override is meant for tests
// and must not race with a ScopedClock going out of scope on another thread.
#pragma once

#include "common/runtime/variant.h"

namespace tarn::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time, to the whole second (the runtime's Now).
  virtual runtime::Date now() const = 0;
};

// Local time of this machine (the TZ setting and /etc/localtime apply).
class SystemClock final : public Clock {
 public:
  runtime::Date now() const override;
};

// The process-wide clock: the SystemClock unless a ScopedClock is active.
Clock& clock();

// Installs `clock` as the process-wide clock for the lifetime of this object, then restores the
// previous one. Scopes nest. The clock must outlive the scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// The serial date of a broken-down local time (no range check; the system clock's own use).
runtime::Date serialFromCivil(int year, int month, int day, int hour, int minute, int second);

}  // namespace tarn::platform
