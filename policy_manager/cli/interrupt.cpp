// The signal flag behind Interruptible.
#include "policy_manager/cli/interrupt.h"

#include <signal.h>

namespace tarn::policy::cli {

namespace {

volatile sig_atomic_t caught = 0;
struct sigaction previousInt, previousTerm;

// The first signal asks the pass to stop at the next line; a second one, for someone who will not
// wait for the batch in hand to be made durable, ends the program as the signal would (a copy is
// only ever written under a temporary name, so no file is lost either way).
extern "C" void onSignal(int number) {
  if (caught != 0) {
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  caught = number;
}

}  // namespace

Interruptible::Interruptible() {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
}

Interruptible::~Interruptible() {
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
}

PassStopCheck Interruptible::stopCheck() const {
  return [](const PassProgress&) { return caught != 0; };
}

int Interruptible::signal() const {
  return caught;
}

}  // namespace tarn::policy::cli
