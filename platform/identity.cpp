#include "platform/identity.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace tarn::platform {

bool ProcessIdentity::revertToSelf() {
  const gid_t realGroup = ::getgid();
  const uid_t realUser = ::getuid();
  // The group first: once the effective user is no longer privileged it may not be allowed to.
  if (::getegid() != realGroup && ::setegid(realGroup) != 0) return false;
  if (::geteuid() != realUser && ::seteuid(realUser) != 0) return false;
  return ::getegid() == realGroup && ::geteuid() == realUser;
}

namespace {

// One state for every copy of this code in the process (see the process's hive).
struct DefaultIdentityState {
  std::mutex mutex;
  std::shared_ptr<Identity> scoped;
  ProcessIdentity process;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void* tarn_platform_default_identity_state() {
  static DefaultIdentityState* const state =
      new DefaultIdentityState;  // lives as long as the process
  return state;
}

namespace {

DefaultIdentityState& defaultState() {
  static DefaultIdentityState* const state = [] {
    void* found = ::dlsym(RTLD_DEFAULT, "tarn_platform_default_identity_state");
    auto* get =
        found ? reinterpret_cast<void* (*)()>(found) : &tarn_platform_default_identity_state;
    return static_cast<DefaultIdentityState*>(get());
  }();
  return *state;
}

}  // namespace

Identity& defaultIdentity() {
  DefaultIdentityState& state = defaultState();
  std::lock_guard lock(state.mutex);
  if (state.scoped) return *state.scoped;
  return state.process;
}

ScopedIdentity::ScopedIdentity(std::shared_ptr<Identity> identity) {
  DefaultIdentityState& state = defaultState();
  std::lock_guard lock(state.mutex);
  previous_ = std::exchange(state.scoped, std::move(identity));
}

ScopedIdentity::~ScopedIdentity() {
  DefaultIdentityState& state = defaultState();
  std::lock_guard lock(state.mutex);
  state.scoped = std::move(previous_);
}

}  // namespace tarn::platform
