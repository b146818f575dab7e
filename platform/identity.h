// The identity a component runs under. The web host may run a component's thread as the web user;
// reverting drops that identity so the work continues as the account that hosts the component.
// Callers: cSecurity and Brantel's RevertToSelf.
// On Linux the effective user and group are the process's (the C library applies a change to
// every thread), so reverting restores the real user and group of the whole process.
#pragma once

#include <memory>

#include "common/runtime/process_default.h"

namespace tarn::platform {

class Identity {
 public:
  virtual ~Identity() = default;
  // Ends the impersonation. True when the identity of the hosting account is in force afterwards
  // (also when there was nothing to undo), false when it could not be restored.
  virtual bool revertToSelf() = 0;
};

// Restores the effective group and user to the real ones (group first, while the user may still
// change it).
class ProcessIdentity final : public Identity {
 public:
  bool revertToSelf() override;
};

struct IdentityDefault {
  using Service = Identity;
  static constexpr const char* kName = "identity";
  static std::shared_ptr<Identity> makeDefault();
};

// The process's identity: a ProcessIdentity unless a ScopedIdentity is active.
Identity& defaultIdentity();

// Installs an identity for the lifetime of this object, then restores the previous one.
using ScopedIdentity = runtime::ProcessDefault<IdentityDefault>::Scoped;

}  // namespace tarn::platform
