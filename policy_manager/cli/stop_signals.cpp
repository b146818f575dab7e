// The stop flag behind StopSignals.
#include "policy_manager/cli/stop_signals.h"

#include <signal.h>
#include <time.h>

namespace tarn::policy::cli {

namespace {

volatile sig_atomic_t stopFlag = 0;
struct sigaction previousInt {
}, previousTerm{};

void onSignal(int) {
  stopFlag = 1;
}

}  // namespace

StopSignals::StopSignals() {
  stopFlag = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
}

bool StopSignals::stopRequested() {
  return stopFlag != 0;
}

void StopSignals::sleepFor(int seconds) {
  for (int i = 0; i < seconds * 10 && !stopFlag; ++i) {
    timespec tenth{0, 100'000'000};
    ::nanosleep(&tenth, nullptr);
  }
}

}  // namespace tarn::policy::cli
