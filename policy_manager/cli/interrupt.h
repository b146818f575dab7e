// Ctrl-C and SIGTERM during a pass of tarn-policy: the signal only sets a flag, which the pass's
// stop check reads before each line, so the pass ends at a line boundary with the lines in hand
// made final, and the command still prints its summary. Used by the pass commands, write --move,
// run, due and daemon; one Interruptible at a time, on the thread that runs the work.
#pragma once

#include "policy_manager/core/policy_manager.h"

namespace tarn::policy::cli {

class Interruptible {
 public:
  // Catches SIGINT and SIGTERM until destroyed, then puts the earlier handlers back.
  Interruptible();
  ~Interruptible();
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;

  // The stop check for PolicyManager::setPassStopCheck: true once a signal has come.
  PassStopCheck stopCheck() const;
  // The signal that came (SIGINT or SIGTERM), or 0.
  int signal() const;
  // The exit status for it: 128 and its number (130 for SIGINT, 143 for SIGTERM).
  int exitStatus() const { return 128 + signal(); }
  // Whether a signal has come, for work that asks between its own steps (a round of schedules).
  static bool stopRequested();
  // Sleeps up to `seconds`, waking early once a signal has come.
  static void sleepFor(int seconds);
};

}  // namespace tarn::policy::cli
