#include "platform/identity.h"

#include <unistd.h>

namespace tarn::platform {

bool ProcessIdentity::revertToSelf() {
  const gid_t realGroup = ::getgid();
  const uid_t realUser = ::getuid();
  // The group first: once the effective user is no longer privileged it may not be allowed to.
  if (::getegid() != realGroup && ::setegid(realGroup) != 0) return false;
  if (::geteuid() != realUser && ::seteuid(realUser) != 0) return false;
  return ::getegid() == realGroup && ::geteuid() == realUser;
}

std::shared_ptr<Identity> IdentityDefault::makeDefault() {
  return std::make_shared<ProcessIdentity>();
}

Identity& defaultIdentity() {
  return *runtime::ProcessDefault<IdentityDefault>::current();
}

}  // namespace tarn::platform
