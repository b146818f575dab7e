// The policy manager on a real TDS server: its tables created (and found again), a policy saved,
// listed, read back and deleted, and its files written to a list, moved and moved back, leaving
// the tree as it was.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/tds/tds_server.h"

namespace tarn::tds {
namespace {

using policy::buildCriterion;
using test::readFile;
using test::writeFile;

// Every file below `root` with its content, in order.
std::vector<std::pair<std::string, std::string>> tree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      found.emplace_back(entry.path().lexically_relative(root).string(),
                         readFile(entry.path().string()));
  std::sort(found.begin(), found.end());
  return found;
}

class TdsPolicy : public TdsServer {
 protected:
  TdsPolicy()
      : core(prompter,
             std::make_shared<platform::FileOperations>(
                 platform::linuxFileSystem(),
                 platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
             policy::PolicyManagerSettings{server(), tmp.file("Pallix.log")}) {}

  test::TempFolder tmp;
  policy::testing::RecordingPrompter prompter;
  policy::PolicyManager core;
  policy::testing::ListDouble list;
};

const char* const kPolicy = "Tarn TDS suite: O'Brien's files";

TEST_F(TdsPolicy, APolicysFilesMoveAndComeBack) {
  core.CheckForTable();
  core.CheckForTable();  // the tables are there: nothing to say the second time
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text;
  core.deletePolicy(kPolicy);  // left by an earlier run, if any
  prompter.shown.clear();

  files({{"tarntds.log", "\\logs\\", 10}, {"tarntds-b.log", "\\logs\\deep\\", 20}});
  const std::string source = tmp.file("unc/TARNTDS1/D$/logs");
  writeFile(source + "/tarntds.log", "first");
  std::filesystem::create_directories(source + "/deep");
  writeFile(source + "/deep/tarntds-b.log", "second");
  std::filesystem::create_directories(tmp.file("drives/E"));
  const auto before = tree(tmp.file("unc"));

  ASSERT_TRUE(core.savePolicy(
      {buildCriterion("Server", " = ", kComputer), buildCriterion("Owner", " = ", "O'Brien")},
      kPolicy, "E:\\Archive", true));
  core.ShowDefinitions(list);
  EXPECT_NE(std::find(list.entries.begin(), list.entries.end(), kPolicy), list.entries.end());

  const std::string listFile = tmp.file("out.txt");
  {
    auto conn = std::make_shared<ado::Connection>();
    conn->Open(server());
    auto rs = std::make_shared<ado::Recordset>();
    rs->Source = core.getQuery(kPolicy);
    rs->ActiveConnection = conn;
    rs->CursorType = ado::adOpenDynamic;
    rs->Open();
    ASSERT_TRUE(core.WriteData(*rs, false, listFile));
    rs->Close();
    conn->Close();
  }
  // One line a file, in the order the server gives them.
  std::string lines = readFile(listFile);
  const std::string a =
      "\"\\\\TARNTDS1\\D$\\logs\\tarntds.log\",\"E:\\Archive\\logs\\tarntds.log\"\r\n";
  const std::string b =
      "\"\\\\TARNTDS1\\D$\\logs\\deep\\tarntds-b.log\",\"E:\\Archive\\logs\\deep\\tarntds-b."
      "log\"\r\n";
  EXPECT_TRUE(lines == a + b || lines == b + a) << lines;

  ASSERT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 2);
  EXPECT_EQ(readFile(tmp.file("drives/E/Archive/logs/deep/tarntds-b.log")), "second");
  EXPECT_FALSE(test::exists(source + "/tarntds.log"));
  ASSERT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(core.filesProcessed(), 2);
  EXPECT_EQ(tree(tmp.file("unc")), before);
  EXPECT_TRUE(prompter.shown.empty());

  EXPECT_TRUE(core.deletePolicy(kPolicy));
  EXPECT_EQ(runtime::toText(query("SELECT count(*) FROM STORAGEPOLICY WHERE NAME = " +
                                  runtime::sqlLiteral(kPolicy))[0][0]),
            "0");
}

}  // namespace
}  // namespace tarn::tds
