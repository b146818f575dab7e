// The main window's actions that the windows and tarn-policy share, on the embedded engine: the
// viewer's text of several policies and the lists of several policies written into one file.
#include "policy_manager/core/actions.h"

#include "tests/policy_manager/core/end_to_end_fixture.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using testing::EndToEndTest;

std::string padded(const std::string& criterion) {
  return criterion + std::string(256 - criterion.size(), ' ');
}

TEST_F(EndToEndTest, TheViewerShowsEveryNamedPolicyWithCriteriaInTheOrderGiven) {
  core.CheckForTable();
  ASSERT_TRUE(core.savePolicy({" Owner  =  'O''Brien' "}, "O'Brien's", "E:\\x", true));
  ASSERT_TRUE(core.savePolicy({}, "Empty", "E:\\x", true));
  ASSERT_TRUE(core.savePolicy({" Size  >  0 "}, "Any", "E:\\x", true));
  EXPECT_EQ(viewCriteriaText(core, {"Any  ", "Empty", "Missing", "O'Brien's"}),
            "Any: \r\n" + padded(" Size  >  0 ") + "\r\nO'Brien's: \r\n" +
                padded(" Owner  =  'O''Brien' ") + "\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(EndToEndTest, PoliciesWriteIntoOneListUntilOneWithoutCriteriaStopsTheRest) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(core.savePolicy({buildCriterion("File Name", " = ", "app")}, "App", "E:\\A", true));
  ASSERT_TRUE(core.savePolicy({buildCriterion("File Name", " = ", "c")}, "C", "E:\\C", true));
  ASSERT_TRUE(core.savePolicy({}, "Empty", "E:\\x", true));
  const std::string list = tmp.file("out.txt");

  auto outcome = writePolicyLists(core, {"App", "C", "Empty", "App"}, false, list);
  EXPECT_EQ(outcome.written, (std::vector<bool>{true, true}));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(outcome.failure->number(), ado::code::kStatementError);
  EXPECT_TRUE(outcome.anyWritten());
  EXPECT_EQ(readFile(list),
            "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\A\\logs\\app.log\"\r\n"
            "\"\\\\FS01\\D$\\x,y\\c.log\",\"E:\\C\\x,y\\c.log\"\r\n");

  // With the move flag each policy's lines are moved right after they are written.
  auto moved = writePolicyLists(core, {"C"}, true, tmp.file("moved.txt"));
  EXPECT_EQ(moved.written, (std::vector<bool>{true}));
  EXPECT_FALSE(moved.failure.has_value());
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_TRUE(exists(tmp.file("drives/E/C/x,y/c.log")));
  EXPECT_TRUE(prompter.shown.empty());
}

}  // namespace
}  // namespace tarn::policy
