// A child process that waits for signals, standing in for a service that service control
// pauses and continues. Killed and reaped when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::test {

class ServiceProcess {
 public:
  ServiceProcess() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Stops it and waits until the system reports it stopped.
  bool stop() {
    int status = 0;
    // Without a child (fork failed) nothing is signalled: kill(-1) would reach every process.
    return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ &&
           WIFSTOPPED(status);
  }
  // Whether it was continued since it stopped (waits for the report).
  bool continued() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WCONTINUED) == pid_ && WIFCONTINUED(status);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace tarn::test
