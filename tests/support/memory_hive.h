// An in-memory hive for tests: the same rules as the hive file (keys and value names without
// regard to case, access rights, deleted keys), plus a switch that makes the hive read-only, as if
// the caller could not write its file. Install it with platform::ScopedHive or hand it to a class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive.h"

namespace tarn::test {

class MemoryHive final : public platform::Hive {
 public:
  MemoryHive();
  ~MemoryHive() override;
  void setReadOnly(bool readOnly);

  platform::HiveStatus openKey(std::string_view path, std::uint32_t access,
                               platform::HiveKey* key) override;
  platform::HiveStatus queryValue(platform::HiveKey key, std::string_view name,
                                  platform::ValueKind* kind, std::uint8_t* data,
                                  std::uint32_t* size) override;
  platform::HiveStatus setValue(platform::HiveKey key, std::string_view name,
                                platform::ValueKind kind, const std::uint8_t* data,
                                std::uint32_t size) override;
  platform::HiveStatus closeKey(platform::HiveKey key) override;
  platform::HiveStatus createKey(std::string_view path) override;
  platform::HiveStatus deleteKey(std::string_view path) override;
  platform::HiveStatus deleteValue(std::string_view path, std::string_view name) override;
  platform::HiveStatus listValues(std::string_view path,
                                  std::vector<platform::HiveValue>* values) override;
  platform::HiveStatus listSubKeys(std::string_view path, std::vector<std::string>* names) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarn::test
