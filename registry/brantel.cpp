#include "registry/brantel.h"

#include "platform/hive.h"
#include "platform/identity.h"
#include "registry/guid_field.h"
#include "registry/settings.h"

namespace tarn::brantel {

cInterface::cInterface() = default;

cInterface::cInterface(std::shared_ptr<platform::Hive> hive,
                       std::shared_ptr<platform::Identity> identity)
    : hive_(std::move(hive)), identity_(std::move(identity)) {}

cInterface::~cInterface() = default;

platform::Hive& cInterface::hive() {
  if (!hive_) hive_ = platform::defaultHive();
  return *hive_;
}

platform::Identity& cInterface::identity() {
  return identity_ ? *identity_ : platform::defaultIdentity();
}

Variant cInterface::GetRegistryInformation(const Variant& sTarnKey, const Variant& sItemName) {
  return registry::getRegistryInformation(hive(), sTarnKey, sItemName);
}

bool cInterface::SetRegistryInformation(const Variant& sTarnKey, const Variant& sKeyItem,
                                        const Variant& sNewValue, const Variant& bIsString) {
  return registry::setRegistryInformation(hive(), sTarnKey, sKeyItem, sNewValue, bIsString);
}

bool cInterface::RevertToSelf() {
  // The pages test for False as "reverted".
  return !identity().revertToSelf();
}

Variant cInterface::GetGUIDField(const Variant& rs, const Variant& szFieldName) {
  return registry::guidFieldBrantel(rs, szFieldName);
}

const com::MemberTable& cInterface::memberTable() const {
  using Args = com::MemberTable::Args;
  static const com::MemberTable table =
      com::MemberTable::Builder<cInterface>()
          .method("GetRegistryInformation", 2, 2,
                  [](cInterface& c, Args a) { return c.GetRegistryInformation(a[0], a[1]); })
          .method("SetRegistryInformation", 4, 4,
                  [](cInterface& c, Args a) {
                    return Variant(c.SetRegistryInformation(a[0], a[1], a[2], a[3]));
                  })
          .method("RevertToSelf", 0, 0,
                  [](cInterface& c, Args) { return Variant(c.RevertToSelf()); })
          .method("GetGUIDField", 2, 2,
                  [](cInterface& c, Args a) { return c.GetGUIDField(a[0], a[1]); })
          .build();
  return table;
}

}  // namespace tarn::brantel

TARN_COMPONENT_LIBRARY(Brantel) {
  registry.registerClass("Brantel.cInterface",
                         [] { return std::make_shared<tarn::brantel::cInterface>(); });
}
