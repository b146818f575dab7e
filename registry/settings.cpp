#include "registry/settings.h"

#include <array>
#include <cstring>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::registry {

using platform::HiveKey;
using platform::HiveStatus;
using platform::ValueKind;
using runtime::Variant;

namespace {

// Key paths and value names arrive as variants from pages; one that has no text form names no
// key at all.
bool textOf(const Variant& v, std::string* out) {
  try {
    *out = runtime::toText(v);
    return true;
  } catch (const runtime::RuntimeError&) {
    return false;
  }
}

}  // namespace

Variant getRegistryInformation(platform::Hive& hive, const Variant& sTarnKey,
                               const Variant& sItemName) {
  std::string keyPath, name;
  if (!textOf(sTarnKey, &keyPath) || !textOf(sItemName, &name)) return Variant();
  // The same rights as for writing: a caller who may not change the key reads nothing either.
  HiveKey key = 0;
  if (hive.openKey(keyPath, platform::key_access::kAllValueRights, &key) != HiveStatus::Success) {
    return Variant();
  }
  platform::KeyCloser closer(hive, key);
  ValueKind kind = ValueKind::None;
  std::uint32_t size = 0;
  if (hive.queryValue(key, name, &kind, nullptr, &size) != HiveStatus::Success) return Variant();
  if (kind == ValueKind::Sz) {
    // Every stored byte comes back, a terminator another writer stored included.
    std::string text(size, '\0');
    if (hive.queryValue(key, name, &kind, reinterpret_cast<std::uint8_t*>(text.data()), &size) !=
            HiveStatus::Success ||
        kind != ValueKind::Sz) {
      return Variant();
    }
    text.resize(size);
    return Variant(std::move(text));
  }
  if (kind == ValueKind::Dword) {
    std::array<std::uint8_t, 4> bytes{};
    std::uint32_t got = static_cast<std::uint32_t>(bytes.size());
    if (size != 4 || hive.queryValue(key, name, &kind, bytes.data(), &got) != HiveStatus::Success ||
        kind != ValueKind::Dword || got != 4) {
      return Variant();
    }
    const std::uint32_t value = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                                (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    return Variant(static_cast<std::int32_t>(value));
  }
  return Variant();
}

bool setRegistryInformation(platform::Hive& hive, const Variant& sTarnKey, const Variant& sKeyItem,
                            const Variant& sNewValue, const Variant& bIsString) {
  const bool asText = runtime::toBool(bIsString);
  // The value is converted before anything is opened: a value that cannot be converted raises
  // its error to the page and nothing is stored.
  std::string data;
  ValueKind kind;
  if (asText) {
    kind = ValueKind::Sz;
    data = runtime::toText(sNewValue);
  } else {
    kind = ValueKind::Dword;
    const auto n = static_cast<std::uint32_t>(runtime::toLong(sNewValue));
    data = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
            static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  }
  std::string keyPath, name;
  if (!textOf(sTarnKey, &keyPath) || !textOf(sKeyItem, &name)) return false;
  HiveKey key = 0;
  if (hive.openKey(keyPath, platform::key_access::kAllValueRights, &key) != HiveStatus::Success) {
    return false;
  }
  platform::KeyCloser closer(hive, key);
  return hive.setValue(key, name, kind, reinterpret_cast<const std::uint8_t*>(data.data()),
                       static_cast<std::uint32_t>(data.size())) == HiveStatus::Success;
}

Variant startService(platform::Hive& hive, platform::ServiceControl& services,
                     const Variant& sRegistryKey) {
  try {
    const platform::ServiceHandle manager =
        services.openManager(platform::service_access::kManagerConnect);
    const platform::ServiceHandle service =
        services.openService(manager, kServiceName, platform::service_access::kPauseContinue);
    // The service handle stays open for a later request; the manager's is needed no longer, and
    // closing it leaves the service handle valid.
    if (manager != 0) services.closeHandle(manager);
    // Whether the number could be stored is not looked at: the page gets it either way.
    setRegistryInformation(hive, sRegistryKey, Variant(kServiceHandleValue),
                           Variant(static_cast<std::int32_t>(service)), Variant(false));
    return Variant(std::to_string(service));
  } catch (const runtime::RuntimeError& e) {
    return Variant(runtime::errorText(e));
  }
}

Variant stopService(platform::Hive& hive, platform::ServiceControl& services,
                    const Variant& sRegKey) {
  try {
    const Variant stored = getRegistryInformation(hive, sRegKey, Variant(kServiceHandleValue));
    const std::int32_t handle = runtime::toLong(stored);
    platform::ServiceStatus status{};
    const bool delivered =
        services.controlService(static_cast<platform::ServiceHandle>(handle),
                                platform::service_control_code::kContinue, &status);
    return Variant(std::string(delivered ? "1" : "0"));
  } catch (const runtime::RuntimeError& e) {
    return Variant(runtime::errorText(e));
  }
}

}  // namespace tarn::registry
