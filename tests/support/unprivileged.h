// Runs a piece of a test as a user without special rights, so that permission checks the
// superuser passes over really apply: a forked child drops to "nobody" (when the suite runs as
// root), runs the function and exits with its result. Nothing of the child's test state comes
// back; the function reports through its exit status and through the files it leaves.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace tarn::test {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// The user the child runs as ("nobody", else 65534).
inline UnprivilegedUser unprivilegedUser() {
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

// The function's result (0..255) as the child's exit status; -1 when the child did not exit by
// itself (a crash), -2 when it could not drop its rights.
inline int runUnprivileged(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    if (::geteuid() == 0) {
      const auto user = unprivilegedUser();
      if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        ::_exit(254);
    }
    int result = 255;
    try {
      result = body();
    } catch (...) {
      result = 253;
    }
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == 254) return -2;
  return WEXITSTATUS(status);
}

}  // namespace tarn::test
