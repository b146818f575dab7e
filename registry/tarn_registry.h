// TarnRegistry's cInterface: single values of the machine-wide hive, the GUID text of a binary
// column, and obtaining and continuing the product's service "TarnService". Created by console
// pages as "TarnRegistry.cInterface". One thread at a time per object; the service handles it
// gives stay valid for the whole process.
#pragma once

#include <memory>
#include <string>

#include "common/com/object.h"
#include "common/runtime/variant.h"

namespace tarn::platform {
class Hive;
class ServiceControl;
}  // namespace tarn::platform

namespace tarn::tarnregistry {

using runtime::Variant;

class cInterface : public com::Object {
 public:
  // The process's hive and service control.
  cInterface();
  // A given hive and service control (either may be null for the process's own).
  cInterface(std::shared_ptr<platform::Hive> hive,
             std::shared_ptr<platform::ServiceControl> services);
  ~cInterface() override;

  Variant GetRegistryInformation(const Variant& sTarnKey, const Variant& sItemName);
  bool SetRegistryInformation(const Variant& sTarnKey, const Variant& sKeyItem,
                              const Variant& sNewValue, const Variant& bIsString);
  // The GUID text; the error number as decimal text on failure.
  Variant GetGUIDField(const Variant& rs, const Variant& szFieldName);
  // The service handle's number as text, also stored as "ServiceHandle" under sRegistryKey; "0"
  // when the service cannot be opened; "number : description" on failure.
  Variant StartService(const Variant& sRegistryKey);
  // Continues the service whose handle is stored under sRegKey: "1" when delivered, "0" when not,
  // "number : description" on failure.
  Variant StopService(const Variant& sRegKey);

  std::string progId() const override { return "TarnRegistry.cInterface"; }
  const com::MemberTable& memberTable() const override;

 private:
  platform::Hive& hive();
  platform::ServiceControl& services();

  std::shared_ptr<platform::Hive> hive_;
  std::shared_ptr<platform::ServiceControl> services_;
};

}  // namespace tarn::tarnregistry
