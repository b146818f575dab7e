/*
 * Puts registry values, GUID column text and service control behind one object that holds no logic
 * of its own. A call by name goes through the table from memberTable to a method, which hands its
 * Variants unchanged to a free function of the registry namespace, with the hive and service
 * control that hive() and services() choose where these are needed. Objects made by the
 * registration at the end are given neither, so they work on the process's own.
 */
#include "registry/tarn_registry.h"

#include "platform/hive.h"
#include "platform/service_control.h"
#include "registry/guid_field.h"
#include "registry/settings.h"

namespace tarn::tarnregistry {

cInterface::cInterface() = default;

cInterface::cInterface(std::shared_ptr<platform::Hive> hive,
                       std::shared_ptr<platform::ServiceControl> services)
    : hive_(std::move(hive)), services_(std::move(services)) {}

cInterface::~cInterface() = default;

platform::Hive& cInterface::hive() {
  // The default is fetched on first use and kept in hive_, so later calls on this object work on
  // the same hive.
  if (!hive_) hive_ = platform::defaultHive();
  return *hive_;
}

platform::ServiceControl& cInterface::services() {
  // The process default is not stored, so services_ stays null and the default is asked for again
  // on each call.
  return services_ ? *services_ : platform::defaultServiceControl();
}

Variant cInterface::GetRegistryInformation(const Variant& sTarnKey, const Variant& sItemName) {
  return registry::getRegistryInformation(hive(), sTarnKey, sItemName);
}

bool cInterface::SetRegistryInformation(const Variant& sTarnKey, const Variant& sKeyItem,
                                        const Variant& sNewValue, const Variant& bIsString) {
  return registry::setRegistryInformation(hive(), sTarnKey, sKeyItem, sNewValue, bIsString);
}

Variant cInterface::GetGUIDField(const Variant& rs, const Variant& szFieldName) {
  return registry::guidFieldTarnRegistry(rs, szFieldName);
}

Variant cInterface::StartService(const Variant& sRegistryKey) {
  return registry::startService(hive(), services(), sRegistryKey);
}

Variant cInterface::StopService(const Variant& sRegKey) {
  return registry::stopService(hive(), services(), sRegKey);
}

const com::MemberTable& cInterface::memberTable() const {
  using Args = com::MemberTable::Args;
  // Built once, on the first call, and shared by all objects; the lambdas therefore capture
  // nothing and receive the object as an argument.
  static const com::MemberTable table =
      com::MemberTable::Builder<cInterface>()
          .method("GetRegistryInformation", 2, 2,
                  [](cInterface& c, Args a) { return c.GetRegistryInformation(a[0], a[1]); })
          .method("SetRegistryInformation", 4, 4,
                  [](cInterface& c, Args a) {
                    return Variant(c.SetRegistryInformation(a[0], a[1], a[2], a[3]));
                  })
          .method("GetGUIDField", 2, 2,
                  [](cInterface& c, Args a) { return c.GetGUIDField(a[0], a[1]); })
          .method("StartService", 1, 1, [](cInterface& c, Args a) { return c.StartService(a[0]); })
          .method("StopService", 1, 1, [](cInterface& c, Args a) { return c.StopService(a[0]); })
          .build();
  return table;
}

}  // namespace tarn::tarnregistry

TARN_COMPONENT_LIBRARY(TarnRegistry) {
  registry.registerClass("TarnRegistry.cInterface",
                         [] { return std::make_shared<tarn::tarnregistry::cInterface>(); });
}
