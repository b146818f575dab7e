// A program that carries its own copy of the platform layer beside the component library's (as
// the policy manager and the report component do) still shares one process hive with it.
#include <gtest/gtest.h>

#include <memory>

#include "platform/hive.h"
#include "platform/identity.h"
#include "registry/brantel.h"
#include "registry/tarn_registry.h"
#include "tests/registry/registry_test_support.h"
#include "tests/support/doubles.h"

namespace tarn::registry::testing {
namespace {

// Callers that construct the class themselves (the policy manager, the report component) are
// tested with a scoped hive: the class built with no arguments must use it.
TEST(BrantelDefaults, AClassConstructedWithoutArgumentsUsesTheScopedHive) {
  auto memory = std::make_shared<test::MemoryHive>();
  putRaw(*memory, kCustomKey, "Custom", platform::ValueKind::Sz, "scoped");
  platform::ScopedHive scoped(memory);
  auto object = std::make_shared<brantel::cInterface>();
  EXPECT_EQ(object->GetRegistryInformation(kCustomKey, "Custom"), Variant("scoped"));
  auto tarnRegistry = std::make_shared<tarnregistry::cInterface>();
  EXPECT_EQ(tarnRegistry->GetRegistryInformation(kCustomKey, "Custom"), Variant("scoped"));
  // The program's own copy sees the same hive.
  EXPECT_EQ(platform::defaultHive(), memory);
  auto identity = std::make_shared<test::FakeIdentity>(false);
  platform::ScopedIdentity scopedIdentity(identity);
  EXPECT_TRUE(object->RevertToSelf());
  EXPECT_EQ(identity->calls(), 1);
}

}  // namespace
}  // namespace tarn::registry::testing
