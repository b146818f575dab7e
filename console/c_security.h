// The class cSecurity of the console component (TarnSynchronize.cSecurity): lets a page drop the
// identity of the web user the host impersonates. Stateless; any thread.
#pragma once

#include <string>

#include "common/com/object.h"

namespace tarn::console {

using runtime::Variant;

class cSecurity : public com::Object {
 public:
  // True when reverting FAILED, False when the hosting account's identity is in force: the sense
  // the console's pages test.
  bool RevertToSelf();

  std::string progId() const override { return "TarnSynchronize.cSecurity"; }
  const com::MemberTable& memberTable() const override;
};

}  // namespace tarn::console
