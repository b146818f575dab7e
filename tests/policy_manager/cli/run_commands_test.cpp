// tarn-policy run on the embedded catalogue and a temporary file tree: its summary and exit
// statuses, the dry run's report, and the command lines it refuses before touching anything.
#include <sstream>

#include "policy_manager/cli/policy_cli.h"
#include "policy_manager/unattended/run_history.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"

namespace tarn::policy {
namespace {

class RunCommandTest : public testing::EndToEndTest {
 protected:
  RunCommandTest() {
    core.CheckForTable();
    catalogue();
    EXPECT_TRUE(core.savePolicy(
        {buildCriterion("Owner", " = ", "O'Brien"), buildCriterion("Partition", " = ", "D:")},
        "Mine", "E:\\Archive", true));
    std::filesystem::create_directories(tmp.file("lists"));
  }
  struct Result {
    int status;
    std::string out, err;
  };
  Result tarnPolicy(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    cli::Environment env{out, err, false, tmp.file("Pallix.log"), files};
    const int status = cli::run(args, env);
    return {status, out.str(), err.str()};
  }
  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  const std::string list = tmp.file("lists/run.txt");
};

TEST_F(RunCommandTest, ACappedRunSaysWhereItStoppedAndTheNextOneFinishesTheList) {
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  const std::string bytes = std::to_string(order[0].size + order[1].size + order[2].size);
  const auto first = tarnPolicy({"run", "Mine", "--list", list, "--max-files", "3"});
  EXPECT_EQ(first.status, cli::kStoppedEarly) << first.err;
  const auto runs = runs::RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(first.out, "Run " + runs[0].runId +
                           ": cap (stopped at the cap of 3 files)\n"
                           "list: " +
                           list +
                           ", from line 1\n"
                           "lines read: 3\n"
                           "files moved: 3\n"
                           "bytes: " +
                           bytes + " (" + bytes +
                           " B)\n"
                           "alert: journal\n");
  const auto second = tarnPolicy({"run", "Mine", "--list", list, "--max-files", "3"});
  EXPECT_EQ(second.status, cli::kDone) << second.err;
  EXPECT_NE(second.out.find(": finished\nlist: " + list + ", from line 4\nlines read: 1\n"),
            std::string::npos)
      << second.out;
}

TEST_F(RunCommandTest, TheDryRunShowsTheCapAndChangesNothing) {
  // The first line's file fits; the second's would pass the cap by one byte.
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  const std::string cap = std::to_string(order[0].size + order[1].size - 1);
  const std::string first = std::to_string(order[0].size);
  const auto dry = tarnPolicy({"run", "Mine", "--list", list, "--max-bytes", cap, "--dry-run"});
  EXPECT_EQ(dry.status, cli::kDone) << dry.err;
  EXPECT_NE(dry.out.find("1  exists  " + first + " bytes  " + src(order[0].file) + " -> " +
                         dst(order[0].file) + "\n2  beyond the cap  exists  " +
                         std::to_string(order[1].size) + " bytes  " + src(order[1].file) + " -> " +
                         dst(order[1].file) + "\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("files that would be moved: 1\nbytes: " + first + " (" + first + " B)\n"),
            std::string::npos);
  EXPECT_NE(dry.out.find("a cap would stop the run before line 2\n"), std::string::npos);
  EXPECT_FALSE(test::exists(list));
  for (const auto& line : order) EXPECT_TRUE(test::exists(src(line.file))) << line.file;
  EXPECT_TRUE(runs::RunStore("DSN=VELMTARN").list({}).empty());
}

TEST_F(RunCommandTest, BadCommandLinesAreRefusedBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"run", "--list", list}, "run needs the name of a policy"},
      {{"run", "Mine"}, "run needs --list FILE"},
      {{"run", "Mine", "--list", list, "--max-files", "0"}, "--max-files \"0\" must be above zero"},
      {{"run", "Mine", "--list", list, "--max-bytes", "lots"},
       "--max-bytes \"lots\" is no size (a number with K, M, G or T)"},
      {{"run", "Mine", "--list", list, "--window", "9-17"},
       "the window \"9-17\" is no HH:MM-HH:MM with times of day"},
      {{"run", "Mine", "--list", list, "--action", "copy"},
       "the action \"copy\" is neither move nor delete"},
      {{"run", "Mine", "--list", list, "--action", "delete"},
       "run --action delete deletes the listed files only with --yes"},
  };
  for (const auto& c : cases) {
    const auto refused = tarnPolicy(c.args);
    EXPECT_EQ(refused.status, cli::kBadCommandLine) << c.message;
    EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')), "tarn-policy: " + c.message);
  }
  EXPECT_FALSE(test::exists(list));
  EXPECT_TRUE(test::exists(src("logs/app.log")));

  // A policy that is not stored is named, and no run is recorded (nor alerted) for it.
  const auto unknown = tarnPolicy({"run", "Mine", "Nobody's", "--list", list});
  EXPECT_EQ(unknown.status, cli::kFailed);
  EXPECT_EQ(unknown.err, "tarn-policy: no policy named \"Nobody's\"\n");
  EXPECT_FALSE(test::exists(list));
  runs::RunStore history("DSN=VELMTARN");
  history.ensureTables();
  EXPECT_TRUE(history.list({}).empty());

  // A list in a folder still missing: without --create-folder the question is answered No, the
  // run is recorded as failed and nothing moves; with it the folder is made.
  const std::string elsewhere = tmp.file("new/run.txt");
  EXPECT_EQ(tarnPolicy({"run", "Mine", "--list", elsewhere}).status, cli::kFailed);
  EXPECT_TRUE(test::exists(src("logs/app.log")));
  EXPECT_EQ(runs::RunStore("DSN=VELMTARN").list({})[0].outcome, runs::Outcome::Failed);
  EXPECT_EQ(tarnPolicy({"run", "Mine", "--list", elsewhere, "--create-folder"}).status, cli::kDone);
  EXPECT_FALSE(test::exists(src("logs/app.log")));
}

TEST_F(RunCommandTest, ThePassesOfWriteMoveAndUndoAreRecordedToo) {
  ASSERT_EQ(tarnPolicy({"write", "Mine", "--list", list, "--move"}).status, cli::kDone);
  ASSERT_EQ(tarnPolicy({"write", "Mine", "--list", tmp.file("lists/only.txt")}).status, cli::kDone);
  ASSERT_EQ(tarnPolicy({"undo", "--list", list}).status, cli::kDone);
  const auto runs = runs::RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].action, "write-move");
  EXPECT_EQ(runs[1].policies, std::vector<std::string>{"Mine"});
  EXPECT_EQ(runs[1].filesDone, 4);
  EXPECT_EQ(runs[0].action, "undo");
  EXPECT_EQ(runs[0].filesDone, 4);
  EXPECT_EQ(runs[0].outcome, runs::Outcome::Finished);
  // Told apart from the window's passes.
  for (const auto& r : runs) EXPECT_EQ(r.message, "from tarn-policy") << r.action;
  // A later run on that list writes its own lines and acts on them alone.
  const auto run = tarnPolicy({"run", "Mine", "--list", list});
  EXPECT_EQ(run.status, cli::kDone) << run.out << run.err;
  EXPECT_NE(run.out.find(", from line 5\nlines read: 4\nfiles moved: 4\n"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tarn::policy
