/*
 * Ends impersonation through the platform's identity layer and reports the outcome to pages.
 */
#include "console/c_security.h"

#include "console/bas_security.h"
#include "platform/identity.h"

namespace tarn::console {

int basSecurity::RevertToSelf() {
  return platform::defaultIdentity().revertToSelf() ? 1 : 0;
}

bool cSecurity::RevertToSelf() {
  // The sense flips here: a successful revert gives 1 below and so false, a failed one 0 and so
  // true.
  return basSecurity::RevertToSelf() == 0;
}

const com::MemberTable& cSecurity::memberTable() const {
  static const com::MemberTable table =
      com::MemberTable::Builder<cSecurity>()
          .method("RevertToSelf", 0, 0,
                  [](cSecurity& c, com::MemberTable::Args) { return Variant(c.RevertToSelf()); })
          .build();
  return table;
}

}  // namespace tarn::console
