// Loading a component into a program that does not export its symbols: the library's own copy of
// the component model is separate, yet its classes land in the registry that loaded it, and its
// errors are still caught as RuntimeError here.
#include <gtest/gtest.h>

#include "common/com/object.h"
#include "common/runtime/error.h"
#include "tests/support/components.h"

namespace {

using tarn::runtime::RuntimeError;
using tarn::runtime::Variant;

// Every test here loads the test-only component libraries.
class TestComponents : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TARN_COMPONENT_PATH", tarn::test::testComponentFolder().c_str(), 1);
  }
};
const ::testing::Environment* const kTestComponents =
    ::testing::AddGlobalTestEnvironment(new TestComponents);

TEST(UnexportedLoader, RegistrationLandsInTheLoadersRegistry) {
  auto object = tarn::com::createObject("TarnProbe.cProbe");
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(tarn::com::ClassRegistry::instance().isRegistered("TarnProbe.cProbe"));
  // The library's own registry copy never saw the registration.
  EXPECT_EQ(object->call("SharesRegistry"), Variant(false));
  try {
    object->call("Fail", {Variant(std::int32_t{3265}), Variant("Item not found")});
    FAIL() << "nothing raised";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 3265);
    EXPECT_EQ(e.description(), "Item not found");
  }
}

}  // namespace
