// Schedules in the embedded catalogue: bad ones refused by the value that is wrong and stored
// nowhere, when each kind is due, and the lock that keeps a schedule from running twice at once
// and lets go of a dead host's turn once it expires.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "policy_manager/cli/policy_cli.h"
#include "policy_manager/unattended/run_tables.h"
#include "policy_manager/unattended/scheduler.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/doubles.h"
#include "tests/support/file_faults.h"

namespace tarn::policy::runs {
namespace {

// Drives schedules through the command line, the schedule store and the scheduler, all on one
// embedded catalogue, and checks what was printed, what was stored and which files moved. A
// schedule is added, found due, locked and run, and its run is recorded; the tests step in between
// those stages with a changed clock, a second owner or a row written straight into the catalogue.
// The fixture must have made the tables, the policy "Mine" and the lists folder before a schedule
// can be added. This helper gives a moment in January 2027.
runtime::Date at(int day, int hour, int minute) {
  return runtime::makeDate({2027, 1, day, hour, minute, 0});
}

class SchedulesTest : public testing::EndToEndTest {
 protected:
  // The order matters: the policy can be saved once the catalogue's tables exist, and the run
  // tables must be there before a test stores a schedule or lists runs.
  SchedulesTest() {
    core.CheckForTable();
    RunStore("DSN=VELMTARN").ensureTables();
    EXPECT_TRUE(
        core.savePolicy({buildCriterion("Owner", " = ", "O'Brien")}, "Mine", "E:\\A", true));
    // Adding a schedule whose lists folder does not exist is refused, so the folder is made for
    // all tests here.
    std::filesystem::create_directories(tmp.file("lists"));
  }

  struct Result {
    int status;
    std::string out, err;
  };
  // Runs a command inside the test process, so a scoped clock set by the test applies to it as
  // well. Output and errors are caught apart, which lets a test compare either one exactly.
  Result tarnPolicy(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    cli::Environment env{out, err, false, tmp.file("Pallix.log"), files};
    const int status = cli::run(args, env);
    return {status, out.str(), err.str()};
  }

  // Share and drive paths resolve below the temporary folder: a policy that moves to E:\A writes
  // to drives/E/A there.
  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  // Opens the same catalogue as the commands, so a test can see what a command stored, or change
  // it behind the command's back.
  ScheduleStore schedules{"DSN=VELMTARN"};
};

TEST_F(SchedulesTest, BadSchedulesAreRefusedByTheWrongValueAndStoredNowhere) {
  const std::string lists = tmp.file("lists");
  // A valid command but for its missing trigger; the cases add a trigger and usually one bad
  // value, so the message can come from that value alone.
  const std::vector<std::string> start = {"schedule", "add",  "nightly", "--policy", "Mine",
                                          "--action", "move", "--lists", lists};
  // Works on a copy of the common arguments, so no case sees what another one added.
  auto with = [&](std::vector<std::string> more) {
    auto args = start;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"schedule", "add", "nightly", "--policy", "Nobody", "--action", "move", "--lists", lists,
        "--every", "1h"},
       "no policy named \"Nobody\""},
      {with({"--at", "daily 24:30"}), "the time \"daily 24:30\" is no \"daily HH:MM\""},
      {with({"--every", "1h", "--max-files", "0"}), "--max-files \"0\" must be above zero"},
      {with({"--every", "1h", "--max-bytes", "0K"}), "--max-bytes \"0K\" must be above zero"},
      {with({"--when-used-above", "50", "--of", tmp.file("unc"), "--until-below", "70"}),
       "the high mark 50% is not above the low mark 70%"},
      {with({"--when-used-above", "80", "--of", "/etc", "--until-below", "70"}),
       "the path \"/etc\" is not a folder below the roots " + tmp.file("unc") + " or " +
           tmp.file("drives")},
      {with({"--every", "1h", "--window", "08:00-08:00"}), "the window \"08:00-08:00\" is empty"},
      {{"schedule", "add", "night/ly", "--policy", "Mine", "--action", "move", "--lists", lists,
        "--every", "1h"},
       "the schedule name \"night/ly\" must be 1 to 64 letters, digits, '.', '_' or '-' (it "
       "names its lists)"},
      {{"schedule", "add", "nightly", "--policy", "Mine", "--action", "copy", "--lists", lists,
        "--every", "1h"},
       "the action \"copy\" is neither move nor delete"},
      {{"schedule", "add", "nightly", "--policy", "Mine", "--action", "move", "--lists",
        tmp.file("none"), "--every", "1h"},
       "the lists folder \"" + tmp.file("none") + "\" is no folder of this machine"},
  };
  for (const auto& c : cases) {
    const auto outcome = tarnPolicy(c.args);
    EXPECT_EQ(outcome.status, cli::kBadCommandLine) << c.message;
    // Just the first line of the error output is compared; whatever the command prints after it is
    // left open.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')),
              std::string("tarn-policy: ") + c.message);
  }
  // No refused command left a row behind, which also means the name "nightly" is still free for
  // the add below.
  EXPECT_TRUE(schedules.list().empty());

  const auto added = tarnPolicy(with({"--every", "6h", "--window", "22:00-06:00"}));
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Schedule \"nightly\" added: every 6h\n");
  const auto twice = tarnPolicy(with({"--every", "6h"}));
  EXPECT_EQ(twice.err.substr(0, twice.err.find('\n')),
            "tarn-policy: a schedule named \"nightly\" exists already");
  // The second add had no window. Finding one row that still has its window shows that the
  // duplicate neither replaced nor altered the first schedule.
  ASSERT_EQ(schedules.list().size(), 1u);
  EXPECT_EQ(schedules.list()[0].window->text(), "22:00-06:00");
}

TEST_F(SchedulesTest, EachKindIsDueWhenItsTimeHasComeAndNotAgainUntilTheNext) {
  Schedule every;
  every.everySeconds = 3600;
  // With no last start an interval schedule is due at once.
  EXPECT_TRUE(checkDue(every, at(4, 10, 0)).due);
  every.lastStart = at(4, 10, 0);
  EXPECT_FALSE(checkDue(every, at(4, 10, 59)).due);
  // The interval's end counts as due: 59 minutes are 3540 of the 3600 seconds, 60 minutes are
  // enough.
  EXPECT_TRUE(checkDue(every, at(4, 11, 0)).due);
  every.window = parseWindow("22:00-06:00");
  // Two hours have passed since the last start, so the closed window is what holds it back.
  EXPECT_FALSE(checkDue(every, at(4, 12, 0)).due);
  EXPECT_EQ(checkDue(every, at(4, 12, 0)).why, "outside its window 22:00-06:00");
  every.enabled = false;
  // 23:00 lies inside the window and the interval is long over, so the disabled flag alone decides
  // here.
  EXPECT_FALSE(checkDue(every, at(4, 23, 0)).due);

  Schedule daily;
  daily.trigger = Trigger::Daily;
  daily.atMinute = 2 * 60;
  // A daily schedule that has not yet run still waits for its time of day, unlike an interval one.
  EXPECT_FALSE(checkDue(daily, at(4, 1, 59)).due);
  EXPECT_TRUE(checkDue(daily, at(4, 9, 0)).due);  // the timer was late: it runs on the next check
  daily.lastStart = at(4, 2, 0);
  // The start at 02:00 used up the 4th, so the next turn comes at 02:00 on the 5th.
  EXPECT_FALSE(checkDue(daily, at(4, 23, 0)).due);
  EXPECT_TRUE(checkDue(daily, at(5, 2, 0)).due);
  EXPECT_EQ(nextRunText(daily, at(4, 23, 0)), "2027-01-05 02:00:00");

  // Outside its window a schedule that would be due waits for the window to open.
  Schedule windowed;
  windowed.trigger = Trigger::Daily;
  windowed.atMinute = 2 * 60;
  windowed.window = parseWindow("01:00-05:00");
  // 02:00 has passed without a run, but the window closed at 05:00. The missed turn is not made up
  // at 06:12; it moves to 02:00 the next day.
  EXPECT_FALSE(checkDue(windowed, at(4, 6, 12)).due);
  EXPECT_EQ(nextRunText(windowed, at(4, 6, 12)), "2027-01-05 02:00:00");
  // At 03:00 the time has come and the window is still open, so the late run may start.
  EXPECT_EQ(nextRunText(windowed, at(4, 3, 0)), "now");
  windowed.trigger = Trigger::Every;
  windowed.everySeconds = 3600;
  windowed.lastStart = at(4, 4, 30);
  // The interval ends at 04:30 + 1h = 05:30, after the window has closed at 05:00, so the next run
  // is put at the next opening, 01:00 on the 5th.
  EXPECT_EQ(nextRunText(windowed, at(4, 4, 40)), "2027-01-05 01:00:00");
}

TEST_F(SchedulesTest, TheLockKeepsASecondOwnerOutUntilItExpiresOrIsGivenBack) {
  Schedule s;
  s.name = "nightly";
  s.policies = {"Mine"};
  s.lists = tmp.file("lists");
  s.everySeconds = 3600;
  schedules.add(s);
  // The lock calls take the time as an argument, so expiry is tested without waiting or replacing
  // the clock.
  const auto now = at(4, 10, 0);
  EXPECT_TRUE(schedules.tryLock("nightly", "hostA:1", now));
  EXPECT_FALSE(schedules.tryLock("nightly", "hostB:2", addSeconds(now, 60)));
  // A renewal counts ten minutes from its own moment, not from the end of the earlier term.
  EXPECT_TRUE(schedules.renew("nightly", "hostA:1", addSeconds(now, 300)));
  // Renewed at 10:05 it holds until 10:15; hostA then dies without giving it back.
  EXPECT_FALSE(schedules.tryLock("nightly", "hostB:2", addSeconds(now, 14 * 60)));
  EXPECT_TRUE(schedules.tryLock("nightly", "hostB:2", addSeconds(now, 16 * 60)));
  // Renewing checks the owner. Host A learns from the false result that its turn has passed to
  // another.
  EXPECT_FALSE(schedules.renew("nightly", "hostA:1", addSeconds(now, 17 * 60)));
  schedules.unlock("nightly", "hostA:1");  // not A's any more: B keeps it
  EXPECT_EQ(schedules.find("nightly")->lockedBy, "hostB:2");
  schedules.unlock("nightly", "hostB:2");
  // B took the lock at 10:16, so it would have held until 10:26. Getting it at 10:17 shows that
  // the unlock freed it, not the expiry.
  EXPECT_TRUE(schedules.tryLock("nightly", "hostA:1", addSeconds(now, 17 * 60)));
}

TEST_F(SchedulesTest, AScheduleSeenDueBeforeAnotherProcessRanItIsNotRunAgainAfterwards) {
  catalogue();
  test::FixedClock clock(at(4, 10, 0));
  platform::ScopedClock fixed(clock);
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h"})
                .status,
            0);
  // Both rounds read the schedules at 10:00; the first runs it and gives its lock back before
  // the second, busy with another schedule until then, comes to it.
  const Schedule seen = *schedules.find("hourly");
  Scheduler first(core, *files, "DSN=VELMTARN", {});
  ASSERT_TRUE(first.turn(seen, false, {}).ran);
  clock.set(at(4, 10, 5));
  Scheduler second(core, *files, "DSN=VELMTARN", {});
  // The lock is free again by now and cannot keep this turn out. What does is that the turn looks
  // at the stored schedule again and finds a start later than the copy knows of.
  const TurnOutcome late = second.turn(seen, false, {});
  EXPECT_FALSE(late.ran);
  EXPECT_EQ(late.note, "it was started elsewhere since it was found due");
  EXPECT_EQ(RunStore("DSN=VELMTARN").list({}).size(), 1u);
  // Nor does one disabled after it was found due.
  clock.set(at(4, 11, 30));
  // At 11:30 the hour since the 10:00 start is over, so the schedule is due again and the copy
  // still says enabled.
  const Schedule due = *schedules.find("hourly");
  schedules.setEnabled("hourly", false);
  const TurnOutcome disabled = second.turn(due, false, {});
  EXPECT_FALSE(disabled.ran);
  EXPECT_EQ(disabled.note, "disabled");
}

TEST_F(SchedulesTest, ARunWhoseHostDiedIsContinuedOnceItReadsAsInterruptedNotBefore) {
  catalogue();
  // Every line on disk, five of them, wherever the catalogue puts each: the file on the
  // partition that is no drive gives way to one more on D:, so each run reads two lines and
  // fails none, and lines remain after both.
  run("DELETE FROM FileSpec WHERE FileName = 'f'");
  run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner) VALUES (1, "
      "'\\logs\\', 'more', '.log', 7, 'O''Brien')");
  // The new row needs its file on disk, or its line would count as a failure.
  test::writeFile(src("logs/more.log"), "content of more");
  test::FixedClock clock(at(4, 10, 0));
  platform::ScopedClock fixed(clock);
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h", "--max-files", "2"})
                .status,
            0);
  // The limit of two files ends the run with three of the five lines unread, which the exit status
  // reports as stopped early.
  ASSERT_EQ(tarnPolicy({"due"}).status, cli::kStoppedEarly);
  RunStore store("DSN=VELMTARN");
  // The store lists the newest run first; further down index 0 is therefore the run that continued
  // the list.
  const RunRecord capped = store.list({})[0];
  // At 11:00 a host took the rest of the list up and died at once, its lock long expired.
  RunRecord dead = capped;
  // Starting from a copy of the capped run keeps its schedule and its list file, so the made-up
  // run counts as a continuation of the same list.
  dead.runId = "deadhost-1-1";
  dead.host = "deadhost";
  dead.started = dead.heartbeat = at(4, 11, 0);
  dead.firstLine = capped.nextLine();
  dead.linesRead = dead.filesDone = dead.failures = 0;
  dead.bytesDone = 0;
  dead.outcome = Outcome::Running;
  dead.message.clear();
  store.insert(dead);

  // The heartbeat is nine minutes old, and the run still counts as alive. Starting another now
  // could have two hosts working on one list.
  clock.set(at(4, 11, 9));
  const auto early = tarnPolicy({"due"});
  EXPECT_EQ(early.status, 0) << early.err;
  EXPECT_NE(early.out.find("hourly: not run, its last run deadhost-1-1 on deadhost has not ended"),
            std::string::npos)
      << early.out;
  EXPECT_EQ(store.list({}).size(), 2u);

  // Eleven minutes without a heartbeat, and the dead run reads as interrupted, so its list may be
  // taken up.
  clock.set(at(4, 11, 11));
  EXPECT_EQ(tarnPolicy({"due"}).status, cli::kStoppedEarly);
  const RunRecord taken = store.list({})[0];
  EXPECT_EQ(taken.listFile, capped.listFile);
  // The dead run had read no line, so the work resumes at the line where it began, and no line is
  // skipped.
  EXPECT_EQ(taken.firstLine, 2);
  EXPECT_EQ(taken.filesDone, 2);
  EXPECT_EQ(taken.failures, 0);
  // The lines it took up are the list's third and fourth.
  const auto lines = listed(capped.listFile, "drives/E/A/");
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(test::exists(tmp.file("drives/E/A/" + lines[i].file)), i < 4) << lines[i].file;
}

TEST_F(SchedulesTest, ARunWhoseLockIsTakenFromItStopsAtTheNextLine) {
  catalogue();
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h"})
                .status,
            0);
  // While the first file is copied another host takes the lock (this one's having seemed to
  // run out), and the renewal finds it gone.
  auto stealing = std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem());
  // Lets the hook act once, at the first file; later reads pass straight through.
  bool stolen = false;
  stealing->setHook([&](platform::FileOp op, const std::string& path) {
    // Acts on the opening of a source file below the share root; other file operations go through
    // undisturbed.
    if (stolen || op != platform::FileOp::OpenRead || path.rfind(tmp.file("unc"), 0) != 0) return;
    stolen = true;
    // Changes the owner directly in the catalogue, since tryLock would refuse while this host's
    // term lasts.
    run("UPDATE POLICYSCHEDULE SET LOCKEDBY = 'otherhost:7'");
    // Holds the copy open for 300 ms. With a renewal every 50 ms, set below, there is room for
    // several attempts before the file is done, so the loss is noticed before the next line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  auto slowFiles = std::make_shared<platform::FileOperations>(
      stealing, platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  PolicyManager oneByOne(prompter, slowFiles,
                         PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  // One file to a batch gives the run a chance to stop between the first file and the second.
  oneByOne.setPassBatchFiles(1);
  Scheduler scheduler(oneByOne, *slowFiles, "DSN=VELMTARN", {});
  scheduler.setLockRenewal(std::chrono::milliseconds(50));
  const TurnOutcome turn = scheduler.turn(*schedules.find("hourly"), false, {});
  ASSERT_TRUE(turn.ran) << turn.note;
  EXPECT_EQ(turn.run->outcome, Outcome::Interrupted);
  // The file being copied when the lock went is still finished and counted; the run stops after
  // it.
  EXPECT_EQ(turn.run->filesDone, 1);
  EXPECT_NE(turn.run->message.find("the schedule's lock was lost"), std::string::npos)
      << turn.run->message;
  EXPECT_EQ(turn.run->alert, "journal");
  // The lock stays the other host's.
  EXPECT_EQ(schedules.find("hourly")->lockedBy, "otherhost:7");
}

TEST_F(SchedulesTest, ALockedScheduleIsNotRunAndTheListRemoveDisableCommandsWork) {
  test::FixedClock clock(at(4, 10, 0));
  platform::ScopedClock fixed(clock);
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h"})
                .status,
            0);
  // Locks at the clock's 10:00, which is where the 10:10:00 in the message below comes from.
  ASSERT_TRUE(schedules.tryLock("hourly", "elsewhere:9", clock.now()));
  const auto due = tarnPolicy({"due"});
  // A schedule held elsewhere is no failure: the command says why it did not run and ends with 0.
  EXPECT_EQ(due.status, 0) << due.err;
  EXPECT_EQ(due.out,
            "hourly: not run, running elsewhere (elsewhere:9, until 2027-01-04 10:10:00)\n");
  EXPECT_TRUE(RunStore("DSN=VELMTARN").list({}).empty());

  EXPECT_EQ(tarnPolicy({"schedule", "disable", "hourly"}).out, "Schedule \"hourly\" disabled\n");
  EXPECT_FALSE(schedules.find("hourly")->enabled);
  EXPECT_NE(tarnPolicy({"schedule", "list"}).out.find("hourly (disabled): move \"Mine\", every 1h"),
            std::string::npos);
  EXPECT_EQ(tarnPolicy({"schedule", "remove", "hourly"}).out, "Schedule \"hourly\" removed\n");
  const auto again = tarnPolicy({"schedule", "remove", "hourly"});
  // A name that does not exist is a failed command, not a bad command line, and its message is the
  // whole error output.
  EXPECT_EQ(again.status, cli::kFailed);
  EXPECT_EQ(again.err, "tarn-policy: no schedule named \"hourly\"\n");
}

TEST_F(SchedulesTest, TheDaemonRunsWhatIsDueUntilSigtermAndHistoryShowsTheRun) {
  catalogue();
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h"})
                .status,
            0);
  // Written by the daemon's thread and read after the join, so the two threads do not touch it at
  // the same time.
  Result daemon{};
  std::thread running([&] { daemon = tarnPolicy({"daemon", "--interval", "1s"}); });
  RunStore store("DSN=VELMTARN");
  // Its stop handler is in place once it has run a round, which has ended once its run has.
  auto ran = [&] {
    const auto runs = store.list({});
    return !runs.empty() && runs[0].outcome != Outcome::Running;
  };
  // Waits at most 200 * 50 ms = 10 seconds for the first run to end.
  for (int i = 0; i < 200 && !ran(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(::getpid(), SIGTERM);
  // The daemon returns from its loop on the signal; its status and output are complete from here
  // on.
  running.join();
  EXPECT_EQ(daemon.status, 0) << daemon.err;
  // Checked again every second, the hourly schedule ran once.
  const auto runs = store.list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].schedule, "hourly");
  // Four of the catalogue's five files are moved. The fifth is on a partition that is no drive and
  // fails, yet the run still counts as finished.
  EXPECT_EQ(runs[0].filesDone, 4);

  // The policy is named "Mine"; the filter finds it regardless of case.
  const auto history = tarnPolicy({"history", "--json", "--policy", "mine"});
  ASSERT_EQ(history.status, 0) << history.err;
  const auto json = nlohmann::json::parse(history.out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["outcome"], "finished");
  EXPECT_EQ(json[0]["files"], 4);
  EXPECT_EQ(json[0]["schedule"], "hourly");
  // A filter that matches nothing prints a plain line and not an empty output.
  EXPECT_EQ(tarnPolicy({"history", "--policy", "Other"}).out, "no runs\n");
  const auto bad = tarnPolicy({"history", "--since", "yesterday"});
  EXPECT_EQ(bad.status, cli::kBadCommandLine);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "tarn-policy: the date \"yesterday\" is no date (yyyy-mm-dd)");
}

// The row is checked again when it is read for a run, because the name becomes part of a list's
// path and this one would lead outside the lists folder.
TEST_F(SchedulesTest, ARowThatAddWouldNotStoreIsNotRun) {
  // Written straight into the catalogue: a name that climbs out of the lists folder.
  run("INSERT INTO POLICYSCHEDULE (NAME, POLICIES, ACTION, LISTS, KIND, EVERYSECONDS, "
      "CHECKSECONDS, ENABLED) VALUES ('../../escaped', 'Mine', 'move', " +
      runtime::sqlLiteral(tmp.file("lists")) + ", 'every', 60, 300, 1)");
  const auto due = tarnPolicy({"due"});
  EXPECT_EQ(due.status, 0) << due.err;
  EXPECT_EQ(due.out,
            "../../escaped: not run, its row in the catalogue is not a schedule add "
            "would store\n");
  // The refusal comes before a run is recorded or a list written: both the history and the folder
  // stay empty.
  EXPECT_TRUE(RunStore("DSN=VELMTARN").list({}).empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.file("lists")));
}

TEST_F(SchedulesTest, ARowWithAValueAddWouldRefuseStopsOnlyItsOwnSchedule) {
  catalogue();
  ASSERT_EQ(tarnPolicy({"schedule", "add", "hourly", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h"})
                .status,
            0);
  // The window is the one bad value in this row; its name and the rest would pass.
  run("INSERT INTO POLICYSCHEDULE (NAME, POLICIES, ACTION, LISTS, KIND, EVERYSECONDS, "
      "CHECKSECONDS, RUNWINDOW, ENABLED) VALUES ('awry', 'Mine', 'move', " +
      runtime::sqlLiteral(tmp.file("lists")) + ", 'every', 60, 300, '25:00-26:00', 1)");
  const auto due = tarnPolicy({"due"});
  // The good schedule ran (f.log, on a partition that is no drive, failed as it always does).
  EXPECT_EQ(due.status, cli::kSomeFilesFailed) << due.err;
  EXPECT_NE(due.out.find("awry: not run, its row in the catalogue is not a schedule add would "
                         "store (the window \"25:00-26:00\" is no HH:MM-HH:MM with times of day)"),
            std::string::npos)
      << due.out;
  const auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].schedule, "hourly");
  // Listing still works with such a row in the catalogue and shows the reason beside it, so it can
  // be found and removed.
  const auto list = tarnPolicy({"schedule", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("; cannot run: the window \"25:00-26:00\""), std::string::npos)
      << list.out;
}

}  // namespace
}  // namespace tarn::policy::runs
