// Where the policy manager's log goes by default: the hive's setting, else beside the program.
#include <gtest/gtest.h>

#include "platform/hive.h"
#include "platform/module_path.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"

namespace tarn::policy {
namespace {

TEST(DefaultLogPath, TheHivesSettingElseBesideTheProgram) {
  auto hive = std::make_shared<test::MemoryHive>();
  platform::ScopedHive scoped(hive);
  const std::string beside = platform::programFolder() + "/Pallix.log";
  EXPECT_EQ(defaultLogPath(), beside);  // no key
  const struct {
    std::string value;
    std::string path;
  } cases[] = {
      {"", beside},
      {"/var/log/tarn/pallix.log", "/var/log/tarn/pallix.log"},
      {"logs/pallix.log", platform::programFolder() + "/logs/pallix.log"},
  };
  for (const auto& c : cases) {
    test::putRaw(*hive, kPolicyManagerKey, kLogFileValue, platform::ValueKind::Sz, c.value);
    EXPECT_EQ(defaultLogPath(), c.path) << c.value;
  }
}

}  // namespace
}  // namespace tarn::policy
