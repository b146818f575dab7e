// The service control over the hive's service descriptions: handles and their rights, the
// process a pid file names, and the process-wide service control that follows the hive.
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/hive.h"
#include "tests/support/hive_values.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {
namespace {

using test::putRaw;
using test::ServiceProcess;
using test::TempFolder;
namespace sa = service_access;

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\TarnService";

class HiveServices : public ::testing::Test {
 protected:
  // Describes the service in the hive with a pid file naming `pid`.
  void install(const std::string& pidText) {
    const std::string pidFile = dir_.file("tarn.pid");
    std::ofstream(pidFile) << pidText;
    putRaw(*hive_, kServiceKey, "PidFile", ValueKind::Sz, pidFile);
  }

  TempFolder dir_;
  std::shared_ptr<Hive> hive_ = openSqliteHive(dir_.file("hive.db"), true);
  std::shared_ptr<ServiceControl> services_ = hiveServiceControl(hive_);
};

TEST_F(HiveServices, HandlesNeedTheirRightsAndALiveProcessNamedByAPlainPid) {
  ServiceProcess process;
  install(std::to_string(process.pid()));
  auto& sc = *services_;
  EXPECT_EQ(sc.openManager(0), 0u);
  const auto manager = sc.openManager(sa::kManagerConnect);
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(sc.openService(manager, "NoSuchService", sa::kPauseContinue), 0u);
  EXPECT_EQ(sc.openService(manager + 1, "TarnService", sa::kPauseContinue), 0u);
  const auto query = sc.openService(manager, "tarnservice", sa::kQueryStatus);
  ASSERT_NE(query, 0u);
  platform::ServiceStatus status;
  EXPECT_FALSE(sc.controlService(query, platform::service_control_code::kContinue, &status));
  EXPECT_FALSE(sc.controlService(manager, platform::service_control_code::kContinue, &status));
  const auto pause = sc.openService(manager, "TarnService", sa::kPauseContinue);
  EXPECT_TRUE(sc.controlService(pause, platform::service_control_code::kContinue, &status));
  EXPECT_EQ(status.currentState, platform::service_state::kRunning);
  EXPECT_FALSE(sc.controlService(pause, 99, &status));
  // Closing the manager leaves the service handle usable.
  EXPECT_TRUE(sc.closeHandle(manager));
  EXPECT_TRUE(sc.controlService(pause, platform::service_control_code::kContinue, &status));
  // Pid files that would signal a process group or every process, or name nothing, are refused.
  for (const char* pid : {"0", "-1", "", "12abc", "99999999999"}) {
    SCOPED_TRACE(pid);
    install(pid);
    EXPECT_FALSE(sc.controlService(pause, platform::service_control_code::kContinue, &status));
  }
  std::ofstream(dir_.file("tarn.pid")) << process.pid();
  EXPECT_TRUE(sc.controlService(pause, platform::service_control_code::kContinue, &status));
  EXPECT_TRUE(sc.closeHandle(pause));
  EXPECT_FALSE(sc.closeHandle(pause));
  EXPECT_FALSE(sc.controlService(pause, platform::service_control_code::kContinue, &status));
}

TEST_F(HiveServices, TheProcessServiceControlKeepsHandlesAcrossObjectsAndFollowsTheHive) {
  ServiceProcess process;
  install(std::to_string(process.pid()));
  platform::ScopedHive scoped(hive_);
  auto& sc = platform::defaultServiceControl();
  const auto manager = sc.openManager(sa::kManagerConnect);
  const auto service = sc.openService(manager, "TarnService", sa::kPauseContinue);
  ASSERT_NE(service, 0u);
  EXPECT_LT(service, 0x80000000u);
  platform::ServiceStatus status;
  EXPECT_TRUE(platform::defaultServiceControl().controlService(
      service, platform::service_control_code::kContinue, &status));
}

}  // namespace
}  // namespace tarn::platform
