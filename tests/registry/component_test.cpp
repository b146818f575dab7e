// The two components as pages reach them: created by programmatic identifier with their members
// in interface order, and driven from tarn-host page scripts against a hive file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/com/object.h"
#include "platform/hive.h"
#include "tests/registry/registry_test_support.h"
#include "tests/support/service_process.h"

namespace tarn::registry::testing {
namespace {

std::string buildDir() {
  const char* build = std::getenv("TARN_BUILD_DIR");
  return build ? build : "";
}

std::vector<std::string> memberNames(const com::Object& object) {
  std::vector<std::string> names;
  for (const auto& m : object.memberTable().members()) names.push_back(m.name);
  return names;
}

TEST(Components, CreatedByIdentifierWithTheirMembersInInterfaceOrder) {
  ASSERT_FALSE(buildDir().empty()) << "TARN_BUILD_DIR is not set";
  ::setenv("TARN_COMPONENT_PATH", (buildDir() + "/lib").c_str(), 1);
  auto brantel = com::createObject("Brantel.cInterface");
  ASSERT_NE(brantel, nullptr);
  EXPECT_EQ(brantel->progId(), "Brantel.cInterface");
  EXPECT_EQ(memberNames(*brantel),
            (std::vector<std::string>{"GetRegistryInformation", "SetRegistryInformation",
                                      "RevertToSelf", "GetGUIDField"}));
  auto tarnRegistry = com::createObject("TarnRegistry.cInterface");
  ASSERT_NE(tarnRegistry, nullptr);
  EXPECT_EQ(memberNames(*tarnRegistry),
            (std::vector<std::string>{"GetRegistryInformation", "SetRegistryInformation",
                                      "GetGUIDField", "StartService", "StopService"}));
  // Wrong argument counts are the component model's 450.
  try {
    brantel->call("GetRegistryInformation", {"Software"});
    ADD_FAILURE() << "no error raised";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), 450);
  }
}

class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(buildDir().empty()) << "TARN_BUILD_DIR is not set";
    host_ = buildDir() + "/bin/tarn-host";
    ASSERT_EQ(platform::openSqliteHive(hive_, true)->createKey(kCustomKey),
              platform::HiveStatus::Success);
  }
  // Runs the script in tarn-host with the test's hive; gives standard output.
  std::string run(const std::string& script) {
    const std::string file = dir_.file("script.json");
    std::ofstream(file, std::ios::binary) << script;
    const std::string out = dir_.file("out");
    const std::string command = "TARN_HIVE='" + hive_ + "' '" + host_ + "' run '" + file + "' > '" +
                                out + "' 2> '" + dir_.file("err") + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;
    return test::readFile(out);
  }

  TempFolder dir_;
  std::string hive_ = dir_.file("hive.db");
  std::string host_;
};

TEST_F(PageScripts, BrantelReadsWritesRevertsAndRaisesTheConversionError) {
  EXPECT_EQ(run(R"({"object": "Brantel.cInterface", "steps": [
      {"call": "SetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "Custom", "1", true]},
      {"call": "GetRegistryInformation", "args": ["SOFTWARE\\Corvane\\Tarn\\Custom", "custom"]},
      {"call": "SetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "N", -1, false]},
      {"call": "GetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "N"]},
      {"call": "SetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Nowhere", "N", 1, false]},
      {"call": "GetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "Missing"]},
      {"call": "RevertToSelf"},
      {"call": "GetGUIDField", "args": ["not a recordset", "ID"]},
      {"call": "SetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "N", "abc", false]},
      {"call": "GetRegistryInformation", "args": ["Software\\Corvane\\Tarn\\Custom", "N"]}]})"),
            R"({"steps":[{"value":{"type":"boolean","value":true}},)"
            R"({"value":{"type":"text","value":"1"}},)"
            R"({"value":{"type":"boolean","value":true}},)"
            R"({"value":{"type":"long","value":-1}},)"
            R"({"value":{"type":"boolean","value":false}},)"
            R"({"value":{"type":"empty"}},)"
            R"({"value":{"type":"boolean","value":false}},)"
            R"({"value":{"type":"text","value":"424"}},)"
            R"({"error":{"number":13,"description":"Type mismatch"}}],"response":""})"
            "\n");
  // The refused value stored nothing: the number written before is still there.
  EXPECT_EQ(getRaw(*platform::openSqliteHive(hive_), kCustomKey, "N").bytes,
            std::string("\xFF\xFF\xFF\xFF", 4));
}

TEST_F(PageScripts, TarnRegistryContinuesAStoppedServiceWithTheHandleItStored) {
  test::ServiceProcess service;  // killed and reaped whatever the test's outcome
  const std::string pidFile = dir_.file("tarn.pid");
  std::ofstream(pidFile) << service.pid() << "\n";
  putRaw(*platform::openSqliteHive(hive_), "SYSTEM\\CurrentControlSet\\Services\\TarnService",
         "PidFile", platform::ValueKind::Sz, pidFile);
  ASSERT_TRUE(service.stop());
  const std::string out = run(R"({"object": "TarnRegistry.cInterface", "steps": [
      {"call": "StopService", "args": ["Software\\Corvane\\Tarn\\Custom"]},
      {"call": "StartService", "args": ["Software\\Corvane\\Tarn\\Custom"]},
      {"call": "StopService", "args": ["Software\\Corvane\\Tarn\\Custom"]}]})");
  const bool continued = service.continued();
  EXPECT_TRUE(continued);
  // The handle the page got is the number stored in "ServiceHandle".
  std::vector<platform::HiveValue> values;
  ASSERT_EQ(platform::openSqliteHive(hive_)->listValues(kCustomKey, &values),
            platform::HiveStatus::Success);
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values[0].data.size(), 4u);
  const std::uint32_t handle = values[0].data[0] | (values[0].data[1] << 8) |
                               (values[0].data[2] << 16) | (std::uint32_t{values[0].data[3]} << 24);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(out, R"({"steps":[{"value":{"type":"text","value":"0"}},)"
                 R"({"value":{"type":"text","value":")" +
                     std::to_string(handle) +
                     R"("}},{"value":{"type":"text","value":"1"}}],"response":""})"
                     "\n");
}

}  // namespace
}  // namespace tarn::registry::testing
