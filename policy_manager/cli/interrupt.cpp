// The signal flag behind Interruptible.
#include "policy_manager/cli/interrupt.h"

#include <signal.h>
#include <time.h>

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

namespace {

// A signal the program was started with ignored (nohup, a background job of a script) stays
// ignored: whoever started it asked for that.
void catchUnlessIgnored(int number, struct sigaction* previous) {
  ::sigaction(number, nullptr, previous);
  if (previous->sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // The handler only notes the signal: a call waiting at that moment (a write to a slow terminal,
  // a read from a share) goes on rather than failing with EINTR in the middle of a line.
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

Interruptible::Interruptible() {
  caught = 0;
  catchUnlessIgnored(SIGINT, &previousInt);
  catchUnlessIgnored(SIGTERM, &previousTerm);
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

bool Interruptible::stopRequested() {
  return caught != 0;
}

void Interruptible::sleepFor(int seconds) {
  for (int i = 0; i < seconds * 10 && caught == 0; ++i) {
    timespec tenth{0, 100'000'000};
    ::nanosleep(&tenth, nullptr);
  }
}

}  // namespace tarn::policy::cli
