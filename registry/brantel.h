// Brantel's cInterface: single values of the machine-wide hive, dropping the web user's identity,
// and the GUID text of a binary column. Created by pages as "Brantel.cInterface" and directly by
// the policy manager and the report component (std::make_shared<tarn::brantel::cInterface>()).
// Cheap to construct: the hive is resolved on first use. One thread at a time per object.
#pragma once

#include <memory>
#include <string>

#include "common/com/object.h"
#include "common/runtime/variant.h"

namespace tarn::platform {
class Hive;
class Identity;
}  // namespace tarn::platform

namespace tarn::brantel {

using runtime::Variant;

class cInterface : public com::Object {
 public:
  // The process's hive and identity (platform::defaultHive(), platform::defaultIdentity()).
  cInterface();
  // A given hive and identity (either may be null for the process's own).
  cInterface(std::shared_ptr<platform::Hive> hive, std::shared_ptr<platform::Identity> identity);
  ~cInterface() override;

  // The text of a REG_SZ value, the number of a REG_DWORD value, empty otherwise. Never raises.
  Variant GetRegistryInformation(const Variant& sTarnKey, const Variant& sItemName);
  // True when stored; false for a key that does not exist or cannot be written. Raises the
  // conversion error (13, 6, 94) for a value that cannot be converted, storing nothing.
  bool SetRegistryInformation(const Variant& sTarnKey, const Variant& sKeyItem,
                              const Variant& sNewValue, const Variant& bIsString);
  // Drops the web user's identity. True when that FAILED, False when the process's own identity
  // is in force: the sense the console's pages test.
  bool RevertToSelf();
  // The GUID text of field szFieldName of rs's current row; the error number as decimal text on
  // failure.
  Variant GetGUIDField(const Variant& rs, const Variant& szFieldName);

  std::string progId() const override { return "Brantel.cInterface"; }
  const com::MemberTable& memberTable() const override;

 private:
  platform::Hive& hive();
  platform::Identity& identity();

  std::shared_ptr<platform::Hive> hive_;
  std::shared_ptr<platform::Identity> identity_;
};

}  // namespace tarn::brantel
