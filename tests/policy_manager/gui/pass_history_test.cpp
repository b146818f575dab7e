// The main window's passes in the run history: a list written with its move and an undo are
// recorded like any other run, with what they did; writing a list alone touches no file and is
// not.
#include "policy_manager/unattended/run_history.h"
#include "tests/policy_manager/gui/window_fixture.h"

namespace tarn::policy::testing {
namespace {

using runs::Outcome;

TEST_F(WindowTest, TheWindowsPassesAreRecordedInTheRunHistory) {
  runs::PassHistory history("DSN=VELMTARN", tmp.file("Pallix.log"));
  window->setPassHistory(&history);
  clickEntry("A logs");
  chooseOption(0);
  setFileName(tmp.file("only-written.txt"));
  performAction();
  chooseOption(1);
  setFileName(listFile());
  performAction();
  std::filesystem::remove(dst("x,y/c.log"));
  chooseOption(7);
  performAction();

  const auto runs = runs::RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].action, "write-move");
  EXPECT_EQ(runs[1].policies, std::vector<std::string>{"A logs"});
  EXPECT_EQ(runs[1].listFile, listFile());
  EXPECT_EQ(runs[1].outcome, Outcome::Finished);
  // app.log and c.log; f.log lies on a partition that is no drive and is not on disk.
  EXPECT_EQ(runs[1].filesDone, 2);
  EXPECT_EQ(runs[1].failures, 1);
  EXPECT_EQ(runs[1].message, "from the policy manager's window");
  EXPECT_EQ(runs[0].action, "undo");
  EXPECT_TRUE(runs[0].policies.empty());
  EXPECT_EQ(runs[0].linesRead, 3);
  EXPECT_EQ(runs[0].filesDone, 1);
  EXPECT_EQ(runs[0].failures, 2);
  const auto failures = runs::RunStore("DSN=VELMTARN").failures(runs[0].runId);
  ASSERT_EQ(failures.size(), 2u);
  // The two failed lines' entries, in the list's order.
  std::vector<std::string> failed;
  for (const auto& line : listed(listFile()))
    if (line.file != "logs/app.log") failed.push_back(line.file);
  ASSERT_EQ(failed.size(), 2u);
  const std::size_t c = failed[0] == "x,y/c.log" ? 0 : 1;
  EXPECT_EQ(failed[c], "x,y/c.log");
  EXPECT_NE(failures[c].find("E:\\Archive\\x,y\\c.log"), std::string::npos) << failures[c];
  EXPECT_NE(failures[1 - c].find("\\d\\f.log -> E:\\Archive\\d\\f.log"), std::string::npos)
      << failures[1 - c];
  window->setPassHistory(nullptr);
}

}  // namespace
}  // namespace tarn::policy::testing
