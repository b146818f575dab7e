// SIGINT and SIGTERM while an unattended run is under way: caught for the life of a StopSignals,
// they ask the run to stop at the next line boundary (the stop check reads stopRequested()), so a
// service stopped by systemd or a run stopped with Ctrl-C leaves its record closed and its list
// ready to continue. Internal to tarn-policy's run, due and daemon.
#pragma once

namespace tarn::policy::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  static bool stopRequested();
  // Sleeps up to `seconds`, waking early when a stop was asked for.
  static void sleepFor(int seconds);
};

}  // namespace tarn::policy::cli
