#include "platform/identity.h"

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

std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Identity>& overrideIdentity() {
  static std::shared_ptr<Identity> identity;
  return identity;
}

}  // namespace

Identity& defaultIdentity() {
  std::lock_guard lock(defaultMutex());
  if (overrideIdentity()) return *overrideIdentity();
  static ProcessIdentity process;
  return process;
}

ScopedIdentity::ScopedIdentity(std::shared_ptr<Identity> identity) {
  std::lock_guard lock(defaultMutex());
  previous_ = std::exchange(overrideIdentity(), std::move(identity));
}

ScopedIdentity::~ScopedIdentity() {
  std::lock_guard lock(defaultMutex());
  overrideIdentity() = std::move(previous_);
}

}  // namespace tarn::platform
