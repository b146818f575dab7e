// Ferrow as console pages reach it: created by programmatic identifier from libFerrow.so, and all
// three members driven by name from one tarn-host page script on an embedded catalogue.

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/com/object.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "tests/engine/job_queue_text.h"
#include "tests/import/import_fixture.h"
#include "tests/support/tarn_host.h"

namespace tarn::ferrow::testing {
namespace {

using Json = nlohmann::json;
using ado::embedded::testing::buildJobQueueText;

TEST(FerrowComponent, CreatedByIdentifierWithItsThreeMembers) {
  ASSERT_FALSE(test::buildDir().empty());
  test::ScopedEnv path("TARN_COMPONENT_PATH", test::buildDir() + "/lib");
  auto object = com::createObject("Ferrow.cInterface");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->progId(), "Ferrow.cInterface");
  std::vector<std::string> names;
  for (const auto& m : object->memberTable().members()) names.push_back(m.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"AddFiles", "BuildJobQueueStoredProc", "GetGUIDField"}));
  try {
    object->call("AddFiles", {Variant("only one")});
    ADD_FAILURE() << "no error raised";
  } catch (const runtime::RuntimeError& e) {
    EXPECT_EQ(e.number(), runtime::err::kWrongArgs);
  }
}

class FerrowPageScript : public CatalogueTest {
 protected:
  // A hive whose drive root is the test's own folder, so that D:\Import\ is a folder here.
  std::string hiveWithDriveRoot() {
    const std::string path = folder_.file("hive.db");
    auto hive = platform::openSqliteHive(path, true);
    EXPECT_EQ(hive->createKey(platform::kPathsKey), platform::HiveStatus::Success);
    platform::HiveKey key = 0;
    EXPECT_EQ(hive->openKey(platform::kPathsKey, platform::key_access::kAllValueRights, &key),
              platform::HiveStatus::Success);
    const std::string root = folder_.file("drives");
    EXPECT_EQ(hive->setValue(key, "DriveRoot", platform::ValueKind::Sz,
                             reinterpret_cast<const std::uint8_t*>(root.c_str()),
                             static_cast<std::uint32_t>(root.size() + 1)),
              platform::HiveStatus::Success);
    hive->closeKey(key);
    return path;
  }

  // Runs the script in tarn-host and gives the value of each step (an error step as itself).
  std::vector<Json> run(const Json& script, const std::string& hive) {
    const std::string file = folder_.file("script.json");
    std::ofstream(file, std::ios::binary) << script.dump(2);
    const Json answer = test::runTarnHost(folder_, file, hive);
    EXPECT_TRUE(answer.contains("steps")) << answer.dump();
    std::vector<Json> values;
    for (const Json& step : answer.value("steps", Json::array()))
      values.push_back(step.contains("value") ? step["value"] : step);
    return values;
  }

  static Json text(const std::string& value) { return {{"type", "text"}, {"value", value}}; }
};

TEST_F(FerrowPageScript, DrivesAllThreeMembersByName) {
  ASSERT_FALSE(test::buildDir().empty());
  test::writeFile(folder_.file("drives/D/Import/SRV1_C_VELMFILEDATA.CSV"), "");
  test::writeFile(folder_.file("drives/D/Import/readme.txt"), "");
  db_->Execute(
      "INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES "
      "(0x000102030405060708090A0B0C0D0E0F, 'Nightly')");
  const Json connection = {{"connection", connectionString_}};
  const Json recordset = {{"recordset",
                           {{"connection", connectionString_},
                            {"sql", "SELECT PartitionGroupId FROM PartitionGroup"}}}};
  const Json script = {
      {"object", "Ferrow.cInterface"},
      {"steps",
       {
           {{"call", "AddFiles"}, {"args", {connection, "D:\\Import"}}},
           {{"call", "BuildJobQueueStoredProc"}, {"args", {true}}},
           {{"call", "BuildJobQueueStoredProc"}, {"args", {false}}},
           {{"call", "GetGUIDField"}, {"args", {recordset, "PartitionGroupId"}}},
           {{"call", "GetGUIDField"}, {"args", {recordset, "NoSuchField"}}},
           {{"call", "AddFiles"}, {"args", {connection, "D:\\Missing\\"}}},
       }},
  };
  const std::vector<Json> values = run(script, hiveWithDriveRoot());
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0], text("OK"));
  EXPECT_EQ(values[1], text(buildJobQueueText(true)));
  EXPECT_EQ(values[2], text(buildJobQueueText(false)));
  EXPECT_EQ(values[3], text("000102030405060708090A0B0C0D0E0F"));
  EXPECT_EQ(values[4], text(""));
  EXPECT_EQ(values[5], text("76 : Path not found"));
  EXPECT_EQ(rows("SELECT FilePath, Computer, FileSystem FROM MANUALIMPORTFILES"),
            (Rows{{"D:\\Import\\SRV1_C_VELMFILEDATA.CSV", "SRV1", "C"}}));
}

}  // namespace
}  // namespace tarn::ferrow::testing
