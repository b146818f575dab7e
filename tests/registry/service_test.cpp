// StartService and StopService of TarnRegistry over the hive's service description: the handle
// stored in "ServiceHandle", a stopped process continued for real, and the failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive.h"
#include "platform/service_control.h"
#include "registry/tarn_registry.h"
#include "tests/registry/registry_test_support.h"
#include "tests/support/service_process.h"

namespace tarn::registry::testing {
namespace {

using platform::ValueKind;
namespace sa = platform::service_access;
using test::ServiceProcess;

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\TarnService";

class Service : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hive_->createKey(kCustomKey), platform::HiveStatus::Success); }
  // Describes the service in the hive with a pid file naming `pid`.
  void install(const std::string& pidText) {
    const std::string pidFile = dir_.file("tarn.pid");
    std::ofstream(pidFile) << pidText;
    putRaw(*hive_, kServiceKey, "PidFile", ValueKind::Sz, pidFile);
  }
  std::shared_ptr<tarnregistry::cInterface> component() {
    return std::make_shared<tarnregistry::cInterface>(hive_, services_);
  }

  TempFolder dir_;
  std::shared_ptr<platform::Hive> hive_ = platform::openSqliteHive(dir_.file("hive.db"), true);
  std::shared_ptr<platform::ServiceControl> services_ = platform::hiveServiceControl(hive_);
};

// A service control that records what the component asked of it and answers as told.
class RecordingServices final : public platform::ServiceControl {
 public:
  platform::ServiceHandle managerGives = 0x10;
  platform::ServiceHandle serviceGives = 0x2A0;
  bool controlSucceeds = true;
  std::vector<std::string> calls;

  platform::ServiceHandle openManager(std::uint32_t access) override {
    calls.push_back("openManager " + std::to_string(access));
    return managerGives;
  }
  platform::ServiceHandle openService(platform::ServiceHandle manager, std::string_view name,
                                      std::uint32_t access) override {
    calls.push_back("openService " + std::to_string(manager) + " " + std::string(name) + " " +
                    std::to_string(access));
    return manager == 0 ? 0 : serviceGives;
  }
  bool controlService(platform::ServiceHandle service, std::uint32_t control,
                      platform::ServiceStatus* status) override {
    const bool zeroed = status && status->serviceType == 0 && status->currentState == 0 &&
                        status->controlsAccepted == 0 && status->win32ExitCode == 0 &&
                        status->serviceSpecificExitCode == 0 && status->checkPoint == 0 &&
                        status->waitHint == 0;
    calls.push_back("controlService " + std::to_string(service) + " " + std::to_string(control) +
                    (zeroed ? " zeroed" : " not zeroed"));
    if (status) status->currentState = platform::service_state::kRunning;
    return controlSucceeds;
  }
  bool closeHandle(platform::ServiceHandle handle) override {
    calls.push_back("closeHandle " + std::to_string(handle));
    return true;
  }
};

TEST_F(Service, TheRequestsAskForTheirRightsNameAndControlCode) {
  auto recording = std::make_shared<RecordingServices>();
  auto object = std::make_shared<tarnregistry::cInterface>(hive_, recording);
  EXPECT_EQ(object->call("StartService", {kCustomKey}), Variant("672"));
  EXPECT_EQ(object->GetRegistryInformation(kCustomKey, "ServiceHandle"), Variant(672));
  EXPECT_EQ(object->call("StopService", {kCustomKey}), Variant("1"));
  recording->controlSucceeds = false;
  EXPECT_EQ(object->call("StopService", {kCustomKey}), Variant("0"));
  // The manager's handle is released; the service's stays open for the later request.
  EXPECT_EQ(
      recording->calls,
      (std::vector<std::string>{"openManager 1", "openService 16 TarnService 64", "closeHandle 16",
                                "controlService 672 3 zeroed", "controlService 672 3 zeroed"}));

  // No manager: the service cannot be opened, and 0 is stored and returned.
  recording->managerGives = 0;
  recording->calls.clear();
  EXPECT_EQ(object->call("StartService", {kCustomKey}), Variant("0"));
  EXPECT_EQ(object->GetRegistryInformation(kCustomKey, "ServiceHandle"), Variant(0));
  EXPECT_EQ(recording->calls,
            (std::vector<std::string>{"openManager 1", "openService 0 TarnService 64"}));
}

TEST_F(Service, StartStoresTheHandleAndAnotherObjectContinuesTheStoppedServiceWithIt) {
  ServiceProcess process;
  ASSERT_GT(process.pid(), 0);
  install(std::to_string(process.pid()) + "\n");
  const Variant handle = component()->call("StartService", {kCustomKey});
  ASSERT_TRUE(handle.isText());
  const std::int32_t number = std::stoi(handle.as<std::string>());
  EXPECT_NE(number, 0);
  EXPECT_EQ(handle, Variant(std::to_string(number)));
  EXPECT_EQ(component()->GetRegistryInformation(kCustomKey, "ServiceHandle"), Variant(number));
  EXPECT_EQ(getRaw(*hive_, kCustomKey, "ServiceHandle").kind, ValueKind::Dword);

  ASSERT_TRUE(process.stop());
  // A later page request: a new object, the handle read back from the hive.
  EXPECT_EQ(component()->call("StopService", {kCustomKey}), Variant("1"));
  EXPECT_TRUE(process.continued());

  // Where the number cannot be stored the page still gets it, and the handle still works.
  const Variant unstored = component()->call("StartService", {"Software\\Missing"});
  ASSERT_TRUE(unstored.isText());
  const auto other = static_cast<platform::ServiceHandle>(std::stoul(unstored.as<std::string>()));
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, static_cast<platform::ServiceHandle>(number));
  EXPECT_EQ(component()->GetRegistryInformation(kCustomKey, "ServiceHandle"), Variant(number));
  platform::ServiceStatus status;
  EXPECT_TRUE(services_->controlService(other, platform::service_control_code::kContinue, &status));
}

TEST_F(Service, WithoutTheServiceTheHandleIsZeroAndTheRequestFails) {
  EXPECT_EQ(component()->call("StartService", {kCustomKey}), Variant("0"));
  EXPECT_EQ(component()->GetRegistryInformation(kCustomKey, "ServiceHandle"),
            Variant(std::int32_t{0}));
  EXPECT_EQ(component()->call("StopService", {kCustomKey}), Variant("0"));
  EXPECT_EQ(component()->call("StartService", {"Software\\Missing"}), Variant("0"));
}

TEST_F(Service, StopWithoutAStoredHandleOrWithAStaleOneReturnsZero) {
  ServiceProcess process;
  install(std::to_string(process.pid()));
  EXPECT_EQ(component()->call("StopService", {kCustomKey}), Variant("0"));
  EXPECT_EQ(component()->call("StopService", {"Software\\Missing"}), Variant("0"));
  ASSERT_TRUE(component()->SetRegistryInformation(kCustomKey, "ServiceHandle", 12345, false));
  EXPECT_EQ(component()->call("StopService", {kCustomKey}), Variant("0"));
}

TEST_F(Service, AStoredHandleThatIsNotANumberGivesTheConversionErrorText) {
  struct Case {
    const char* stored;
    const char* result;
  } cases[] = {{"abc", "13 : Type mismatch"}, {"99999999999", "6 : Overflow"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(component()->SetRegistryInformation(kCustomKey, "ServiceHandle", c.stored, true));
    EXPECT_EQ(component()->call("StopService", {kCustomKey}), Variant(c.result));
  }
  EXPECT_EQ(component()->call("StartService", {Variant::null()}), Variant("0"));
}

}  // namespace
}  // namespace tarn::registry::testing
