// Runs on the embedded catalogue and a real file tree: the caps, the window's end and a stop
// request end a run at a line boundary, the next run continues where it stopped, the dry run
// changes nothing, and every run is in the history with the failures it logged.
#include "policy_manager/unattended/policy_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "policy_manager/unattended/pass_history.h"
#include "policy_manager/unattended/run_tables.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/doubles.h"
#include "tests/support/file_faults.h"
#include "tests/support/sql_script.h"

namespace tarn::policy::runs {
namespace {

using tarn::test::exists;

// The machine's file system, with the clock set on at the moment a named file is opened to be
// copied: the window ends while the run is under way, at a known line.
class ClockAtCopy : public platform::FileSystemWrapper {
 public:
  ClockAtCopy(test::FixedClock& clock, std::string name, runtime::Date later)
      : FileSystemWrapper(platform::linuxFileSystem()),
        clock_(clock),
        name_(std::move(name)),
        later_(later) {}
  std::unique_ptr<platform::ReadableFile> openRead(const platform::FsPath& path) override {
    if (path.name() == name_) clock_.set(later_);
    return FileSystemWrapper::openRead(path);
  }

 private:
  test::FixedClock& clock_;
  std::string name_;
  runtime::Date later_;
};

class PolicyRunTest : public testing::EndToEndTest {
 protected:
  PolicyRunTest() {
    core.CheckForTable();
    catalogue();
    // O'Brien's four files on D: of FS01, all on disk.
    EXPECT_TRUE(core.savePolicy(
        {buildCriterion("Owner", " = ", "O'Brien"), buildCriterion("Partition", " = ", "D:")},
        "Mine", "E:\\Archive", true));
    std::filesystem::create_directories(tmp.file("lists"));
    store.ensureTables();
    request.policies = {"Mine"};
    request.listFile = tmp.file("lists/run.txt");
  }

  RunRecord runOnce(PolicyManager& with) {
    Runner runner(with, files(), store);
    return runner.run(request);
  }
  RunRecord runOnce() { return runOnce(core); }

  platform::FileOperations& files() { return *files_; }
  std::set<std::string> moved() {
    std::set<std::string> names;
    for (const char* f : {"logs/app.log", "logs/README", "x,y/c.log", "logs/huge.log"})
      if (exists(dst(f)) && !exists(src(f))) names.insert(f);
    return names;
  }

  std::shared_ptr<platform::FileOperations> files_ = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  RunStore store{"DSN=VELMTARN"};
  RunRequest request;
};

TEST_F(PolicyRunTest, AFilesCapStopsTheRunAndTheNextRunContinuesWithoutRedoingALine) {
  request.maxFiles = 2;
  const RunRecord first = runOnce();
  EXPECT_EQ(first.outcome, Outcome::Cap);
  EXPECT_EQ(first.message, "stopped at the cap of 2 files");
  EXPECT_EQ(first.firstLine, 0);
  EXPECT_EQ(first.linesRead, 2);
  EXPECT_EQ(first.filesDone, 2);
  EXPECT_EQ(first.failures, 0);
  EXPECT_EQ(moved().size(), 2u);
  EXPECT_EQ(countLines(files(), request.listFile), 4);

  const RunRecord second = runOnce();
  EXPECT_EQ(second.outcome, Outcome::Finished);
  EXPECT_EQ(second.firstLine, 2);
  EXPECT_EQ(second.linesRead, 2);
  EXPECT_EQ(second.filesDone, 2);
  EXPECT_EQ(second.failures, 0);
  EXPECT_EQ(moved().size(), 4u);
  // Continuing writes nothing more: the list holds the first run's lines only.
  EXPECT_EQ(countLines(files(), request.listFile), 4);
  EXPECT_EQ(log(), "");

  const auto history = store.list({});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].runId, second.runId);
  EXPECT_EQ(history[1].outcome, Outcome::Cap);
  EXPECT_EQ(history[1].policies, std::vector<std::string>{"Mine"});
  EXPECT_EQ(history[0].listFile, request.listFile);
  EXPECT_EQ(history[0].bytesDone + history[1].bytesDone,
            std::string("content of app").size() + std::string("content of README").size() +
                std::string("content of c").size() + std::string("content of huge").size());
  // The rest of the list the pass worked on is gone again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.file("lists")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PolicyRunTest, AContinuationLeavesLinesOthersAppendedToTheListAlone) {
  request.maxFiles = 2;
  runOnce();
  // Someone writes a line of their own to the same list for review.
  std::ofstream(request.listFile, std::ios::app | std::ios::binary)
      << "\"\\\\FS01\\D$\\logs\\theirs.log\",\"E:\\Review\\theirs.log\"\r\n";
  request.maxFiles.reset();
  const RunRecord rest = runOnce();
  EXPECT_EQ(rest.outcome, Outcome::Finished);
  EXPECT_EQ(rest.firstLine, 2);
  EXPECT_EQ(rest.linesRead, 2);
  EXPECT_EQ(moved().size(), 4u);
  EXPECT_TRUE(exists(src("logs/theirs.log")));
  EXPECT_FALSE(exists(tmp.file("drives/E/Review/theirs.log")));
}

TEST_F(PolicyRunTest, ABytesCapStopsBeforeTheFileThatWouldPassIt) {
  // The first line's file fits; the second's would pass the cap by one byte.
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  request.maxBytes = order[0].size + order[1].size - 1;
  const RunRecord run = runOnce();
  EXPECT_EQ(filesOf(listed(request.listFile)), filesOf(order));
  EXPECT_EQ(run.outcome, Outcome::Cap);
  EXPECT_EQ(run.filesDone, 1);
  EXPECT_EQ(run.bytesDone, order[0].size);
  EXPECT_EQ(moved(), std::set<std::string>{order[0].file});
  // A cap smaller than any file still lets one file through, so a run always gets on.
  request.maxBytes = 1;
  const RunRecord next = runOnce();
  EXPECT_EQ(next.filesDone, 1);
  EXPECT_EQ(next.firstLine, 1);
  EXPECT_EQ(moved().size(), 2u);
}

TEST_F(PolicyRunTest, TheWindowsEndStopsTheRunAndARunOutsideItDoesNothing) {
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  // Copying the second line's file happens after 10:30.
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  auto late = std::make_shared<platform::FileOperations>(
      std::make_shared<ClockAtCopy>(clock, std::filesystem::path(order[1].file).filename(),
                                    runtime::makeDate({2027, 1, 4, 10, 31, 0})),
      platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  PolicyManager slow(prompter, late, PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  // One copy at a time, so each line is final before the next is asked about.
  slow.setPassBatchFiles(1);
  request.window = parseWindow("09:00-10:30");
  const RunRecord run = runOnce(slow);
  EXPECT_EQ(run.outcome, Outcome::Window);
  EXPECT_EQ(run.message, "stopped at the end of the window 09:00-10:30");
  EXPECT_EQ(filesOf(listed(request.listFile)), filesOf(order));
  EXPECT_EQ(run.filesDone, 2);
  EXPECT_EQ(moved().size(), 2u);

  // Now (10:31) is outside the window: recorded, nothing read or moved.
  const RunRecord outside = runOnce();
  EXPECT_EQ(outside.outcome, Outcome::Window);
  EXPECT_EQ(outside.message, "outside the window 09:00-10:30: nothing done");
  EXPECT_EQ(outside.linesRead, 0);
  EXPECT_EQ(moved().size(), 2u);
  EXPECT_EQ(store.list({}).size(), 2u);

  // The next day inside the window the list is taken up where the window's end left it.
  clock.set(runtime::makeDate({2027, 1, 5, 9, 0, 0}));
  const RunRecord next = runOnce();
  EXPECT_EQ(next.firstLine, 2);
  EXPECT_EQ(next.filesDone, 2);
  EXPECT_EQ(next.failures, 0);
  EXPECT_EQ(moved().size(), 4u);
}

TEST_F(PolicyRunTest, AStopRequestEndsTheRunInterruptedAndItContinuesLater) {
  int asked = 0;
  request.stopRequested = [&] { return ++asked > 1; };
  const RunRecord run = runOnce();
  EXPECT_EQ(run.outcome, Outcome::Interrupted);
  EXPECT_EQ(run.filesDone, 1);
  request.stopRequested = {};
  const RunRecord rest = runOnce();
  EXPECT_EQ(rest.firstLine, 1);
  EXPECT_EQ(rest.filesDone, 3);
  EXPECT_EQ(moved().size(), 4u);
}

TEST_F(PolicyRunTest, APassThatFailsIsContinuedFromTheFirstLineItDidNotFinish) {
  // The disk fills while the second line's file is copied; the lines after it were in hand.
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  const std::string second = std::filesystem::path(order[1].file).filename();
  auto fault = std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem());
  bool full = true;
  fault->setHook([&](platform::FileOp op, const std::string& path) {
    if (full && op == platform::FileOp::Write && path.rfind(tmp.file("drives"), 0) == 0 &&
        path.find(second) != std::string::npos)
      throw runtime::RuntimeError(61, "Disk full");
  });
  PolicyManager failing(prompter,
                        std::make_shared<platform::FileOperations>(
                            fault, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
                        PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  const RunRecord failed = runOnce(failing);
  EXPECT_EQ(failed.outcome, Outcome::Failed);
  EXPECT_EQ(filesOf(listed(request.listFile)), filesOf(order));
  EXPECT_EQ(moved(), std::set<std::string>{order[0].file});
  EXPECT_EQ(failed.nextLine(), 1);

  full = false;
  const RunRecord rest = runOnce(failing);
  EXPECT_EQ(rest.outcome, Outcome::Finished);
  EXPECT_EQ(rest.firstLine, 1);
  EXPECT_EQ(rest.filesDone, 3);
  EXPECT_EQ(rest.failures, 0);
  EXPECT_EQ(moved().size(), 4u);
  EXPECT_EQ(countLines(files(), request.listFile), 4);
}

TEST_F(PolicyRunTest, OfTwoRunsStartedOnOneListAtOnceOnlyTheFirstRecordedGoesOn) {
  // The other run finds the list free too and records itself while this one looks at the list.
  auto racing = std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem());
  bool recorded = false;
  racing->setHook([&](platform::FileOp, const std::string& path) {
    if (recorded || path != request.listFile) return;
    recorded = true;
    RunRecord other;
    other.runId = "otherhost-77-1";
    other.started = other.heartbeat = platform::clock().now();
    other.host = "otherhost";
    other.account = "ops";
    other.policies = {"Mine"};
    other.action = "move";
    other.listFile = request.listFile;
    store.insert(other);
  });
  files_ = std::make_shared<platform::FileOperations>(
      racing, platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  PolicyManager second(prompter, files_,
                       PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  try {
    runOnce(second);
    ADD_FAILURE() << "the second run went on";
  } catch (const RunRefused& e) {
    EXPECT_NE(std::string(e.what()).find("is under way on otherhost"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(recorded);
  EXPECT_FALSE(exists(request.listFile));
  EXPECT_TRUE(moved().empty());
  const auto history = store.list({});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].runId, "otherhost-77-1");
}

TEST_F(PolicyRunTest, ARunKilledOutrightIsContinuedAfterTheLinesItHadMadeFinal) {
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  // Copying line 2's file takes a while; at the copy of line 3's the process is killed.
  const auto order = queryOrder("Mine");
  ASSERT_EQ(order.size(), 4u);
  struct Killed {};
  auto dying = std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem());
  bool alive = true;
  dying->setHook([&](platform::FileOp op, const std::string& path) {
    if (!alive || op != platform::FileOp::OpenRead) return;
    if (path == src(order[1].file)) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    if (path == src(order[2].file)) throw Killed{};
  });
  PolicyManager killed(prompter,
                       std::make_shared<platform::FileOperations>(
                           dying, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
                       PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  killed.setPassBatchFiles(1);
  EXPECT_THROW(runOnce(killed), Killed);
  alive = false;
  EXPECT_EQ(filesOf(listed(request.listFile)), filesOf(order));
  EXPECT_EQ(moved(), (std::set<std::string>{order[0].file, order[1].file}));

  // Ten minutes on, the dead run reads as interrupted and the next one takes up its list.
  clock.set(runtime::makeDate({2027, 1, 4, 10, 11, 0}));
  const RunRecord rest = runOnce();
  EXPECT_EQ(rest.firstLine, 2);
  EXPECT_EQ(rest.filesDone, 2);
  EXPECT_EQ(rest.failures, 0);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(moved().size(), 4u);
}

TEST_F(PolicyRunTest, WhatRunsKilledOutrightLeftBesideTheListIsRemovedByTheNext) {
  // A process that has ended, and one still there.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  for (const std::string& name : {".run.txt.rest-" + dead, ".run.txt.all-" + dead,
                                  ".run.txt.rest-" + alive, ".other.txt.rest-" + dead})
    test::writeFile(tmp.file("lists/" + name), "\"left\",\"behind\"\r\n");
  EXPECT_EQ(runOnce().outcome, Outcome::Finished);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.file("lists")))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"run.txt", ".run.txt.rest-" + alive,
                                         ".other.txt.rest-" + dead}));
}

TEST_F(PolicyRunTest, APassOutsideTheRunnerStaysRunningInTheHistoryWhileItLasts) {
  // The windows' and tarn-policy's own passes: one that takes twenty minutes is alive all along.
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  PassHistory pass("DSN=VELMTARN", tmp.file("Pallix.log"));
  pass.setHeartbeat(std::chrono::milliseconds(20));
  pass.begin("move", request.listFile, {});
  clock.set(runtime::makeDate({2027, 1, 4, 10, 20, 0}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(store.list({}).size(), 1u);
  EXPECT_EQ(store.list({})[0].outcome, Outcome::Running);
  // So a run over the same list waits for it.
  EXPECT_THROW(runOnce(), RunRefused);
  pass.end(true, 0);
  EXPECT_EQ(store.list({})[0].outcome, Outcome::Finished);
}

TEST_F(PolicyRunTest, AnUnfinishedListIsContinuedOnlyByItsOwnPoliciesAndAction) {
  request.maxFiles = 1;
  runOnce();
  request.policies = {"Other"};
  EXPECT_THROW(runOnce(), RunRefused);
  request.policies = {"Mine"};
  request.action = "delete";
  EXPECT_THROW(runOnce(), RunRefused);
  EXPECT_EQ(store.list({}).size(), 1u);
}

TEST_F(PolicyRunTest, FailedLinesAreCountedAndTheirLogEntriesKeptWithTheRun) {
  std::filesystem::remove(src("logs/README"));
  const RunRecord run = runOnce();
  EXPECT_EQ(run.outcome, Outcome::Finished);
  EXPECT_EQ(run.filesDone, 3);
  EXPECT_EQ(run.failures, 1);
  const auto failures = store.failures(run.runId);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].substr(0, 5), "53 : ");
  EXPECT_NE(failures[0].find("\\\\FS01\\D$\\logs\\README"), std::string::npos) << failures[0];
}

TEST_F(PolicyRunTest, TheDryRunTellsWhereTheCapWouldStopAndChangesNothing) {
  request.maxFiles = 2;
  std::vector<std::int64_t> capped;
  Runner runner(core, files(), store);
  const auto preview = runner.preview(request, [&](const Runner::PreviewedLine& seen) {
    if (seen.capped) capped.push_back(seen.line.number);
  });
  EXPECT_FALSE(preview.continuing);
  EXPECT_EQ(preview.totals.files, 2);
  EXPECT_EQ(preview.cappedAt, 3);
  EXPECT_EQ(capped, (std::vector<std::int64_t>{3, 4}));
  EXPECT_FALSE(exists(request.listFile));
  EXPECT_TRUE(moved().empty());
  EXPECT_TRUE(store.list({}).empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("lists")));
}

TEST_F(PolicyRunTest, DatesGoToTheCatalogueInTheFormEveryServerLanguageReadsAlike) {
  // 'mm/dd/yyyy' is read day first under a British or German login, and the 13th not at all.
  const runtime::Date thirteenth = runtime::makeDate({2027, 1, 13, 14, 5, 9});
  EXPECT_EQ(dateLiteral(thirteenth), "'20270113 14:05:09'");
  test::FixedClock clock(thirteenth);
  platform::ScopedClock fixed(clock);
  const RunRecord run = runOnce();
  RunFilter since;
  since.since = runtime::makeDate({2027, 1, 13, 0, 0, 0});
  const auto found = store.list(since);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(isoText(found[0].started), "2027-01-13 14:05:09");
  since.since = runtime::makeDate({2027, 1, 14, 0, 0, 0});
  EXPECT_TRUE(store.list(since).empty());
  EXPECT_EQ(run.outcome, Outcome::Finished);
}

TEST_F(PolicyRunTest, ALogsRunMarksAreNoEntriesOfTheRunOrPassThatWroteThem) {
  const std::string log = tmp.file("marked.log");
  test::writeFile(log, "53 : File not found, before\r\n");
  const auto before = logSize(log);
  std::ofstream(log, std::ios::app | std::ios::binary)
      << "# run 2027-01-04 10:00:00 on fs01 by ops: Pallix: Undo File Move run.txt\r\n"
         "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> E:\\Archive\\logs\\app.log\r\n"
         "\r\n"
         "# end 2027-01-04 10:00:01: 1 of 2 lines failed\r\n";
  EXPECT_EQ(logEntriesAfter(log, before),
            std::vector<std::string>{
                "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> E:\\Archive\\logs\\app.log"});
}

TEST_F(PolicyRunTest, TheTablesAreMadeWhenMissingAndTheScriptHoldsTheSameStatements) {
  store.ensureTables();  // a second time changes nothing
  EXPECT_EQ(rows("SELECT Count(*) FROM POLICYRUN")[0][0], "0");
  const char* sourceDir = std::getenv("TARN_SOURCE_DIR");
  const auto batches =
      test::scriptBatches(std::string(sourceDir && *sourceDir ? sourceDir : TARN_SOURCE_FALLBACK) +
                          "/catalogue/policy_runs.sql");
  ASSERT_EQ(batches.size(), runTableStatements().size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    std::string batch = batches[i];
    // The script's batches carry its comments before the first.
    batch = batch.substr(batch.find("if not exists"));
    EXPECT_EQ(batch, runTableStatements()[i]);
  }
}

}  // namespace
}  // namespace tarn::policy::runs
