// Raw hive values for tests: a value put into a hive as tarn-reg would put it, what a hive holds
// for one value, and a readable HiveStatus in GoogleTest's messages. Used by the hive's own tests
// and by the suites of the components that read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/runtime/conversions.h"
#include "platform/hive.h"

namespace tarn::platform {
inline void PrintTo(HiveStatus status, std::ostream* os) {
  *os << "status " << static_cast<int>(status);
}
}  // namespace tarn::platform

namespace tarn::test {

// A raw value put into the hive as tarn-reg would put it.
inline void putRaw(platform::Hive& hive, const std::string& key, const std::string& name,
                   platform::ValueKind kind, const std::string& bytes) {
  ASSERT_EQ(hive.createKey(key), platform::HiveStatus::Success);
  platform::HiveKey k = 0;
  ASSERT_EQ(hive.openKey(key, platform::key_access::kSetValue, &k), platform::HiveStatus::Success);
  ASSERT_EQ(hive.setValue(k, name, kind, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size())),
            platform::HiveStatus::Success);
  hive.closeKey(k);
}

// What the hive holds for one value: found, kind and bytes.
struct RawValue {
  bool found = false;
  platform::ValueKind kind = platform::ValueKind::None;
  std::string bytes;
};

inline RawValue getRaw(platform::Hive& hive, const std::string& key, const std::string& name) {
  RawValue r;
  std::vector<platform::HiveValue> values;
  if (hive.listValues(key, &values) != platform::HiveStatus::Success) return r;
  for (const auto& v : values) {
    if (runtime::toLowerAscii(v.name) == runtime::toLowerAscii(name)) {
      r.found = true;
      r.kind = v.kind;
      r.bytes.assign(v.data.begin(), v.data.end());
    }
  }
  return r;
}

}  // namespace tarn::test
