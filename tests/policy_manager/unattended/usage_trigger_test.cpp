// The usage trigger on a real file system: a tmpfs of 1 MiB mounted as the share of FS02 is filled
// past its high mark, and tarn-policy due moves files off it until it is below its low mark, no
// further, and records the run.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/clock.h"
#include "policy_manager/cli/policy_cli.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/run_limits.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/doubles.h"

namespace tarn::policy::runs {
namespace {

constexpr int kFiles = 16;
constexpr int kFileBytes = 48 * 1024;  // 12 pages of the tmpfs: 16 of them fill 75% of it

class UsageTriggerTest : public testing::EndToEndTest {
 protected:
  UsageTriggerTest() {
    core.CheckForTable();
    catalogue();
    std::filesystem::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
      mountFailure = std::strerror(errno);
      return;
    }
    mounted = true;
    std::filesystem::create_directories(volume + "/big");
    run("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName) VALUES (0x01, "
        "'FS02', 'D:')");
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(100 + i);
      test::writeFile(volume + "/big/" + name + ".dat", std::string(kFileBytes, 'x'));
      run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner) "
          "VALUES (3, '\\big\\', '" +
          name + "', '.dat', " + std::to_string(kFileBytes) + ", 'Filler')");
    }
    EXPECT_TRUE(
        core.savePolicy({buildCriterion("Owner", " = ", "Filler")}, "Fill", "E:\\Archive", true));
    std::filesystem::create_directories(tmp.file("lists"));
  }
  ~UsageTriggerTest() override {
    if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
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
  int onVolume() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(volume + "/big"))
      n += e.path().extension() == ".dat";
    return n;
  }

  const std::string volume = tmp.file("unc/FS02/D$");
  bool mounted = false;
  std::string mountFailure;
  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
};

TEST_F(UsageTriggerTest, DueMovesFilesOffAFullVolumeUntilItIsBelowItsLowMarkAndRecordsTheRun) {
  if (!mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << mountFailure << ")";
  ASSERT_GT(volumeUsage(volume), 70);
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  const auto added = tarnPolicy({"schedule", "add", "full", "--policy", "Fill", "--action", "move",
                                 "--lists", tmp.file("lists"), "--when-used-above", "60", "--of",
                                 "\\\\FS02\\D$", "--until-below", "40", "--check-every", "1m"});
  ASSERT_EQ(added.status, 0) << added.err;

  const auto due = tarnPolicy({"due"});
  EXPECT_EQ(due.status, 0) << due.out << due.err;
  EXPECT_LT(volumeUsage(volume), 40);
  // Each file is 4.7% of the volume: eight take it from 75% to 37.5%; it stops there.
  EXPECT_GE(onVolume(), kFiles - 9);
  EXPECT_LE(onVolume(), kFiles - 8);
  EXPECT_EQ(std::filesystem::file_size(tmp.file("drives/E/Archive/big/f100.dat")),
            static_cast<std::uintmax_t>(kFileBytes));

  const auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].schedule, "full");
  EXPECT_EQ(runs[0].outcome, Outcome::Finished);
  EXPECT_EQ(runs[0].message, volume + " is below its low mark of 40%");
  EXPECT_EQ(runs[0].filesDone, kFiles - onVolume());
  EXPECT_EQ(runs[0].failures, 0);

  // Within its check interval the volume is not looked at; after it, it is below its high mark.
  EXPECT_EQ(tarnPolicy({"due"}).out, "full: not run, checked less than 1m ago\n");
  clock.set(runtime::makeDate({2027, 1, 4, 10, 2, 0}));
  const auto later = tarnPolicy({"due"});
  EXPECT_EQ(later.out.substr(0, later.out.find(" is used")), "full: not run, " + volume);
  EXPECT_EQ(RunStore("DSN=VELMTARN").list({}).size(), 1u);
}

}  // namespace
}  // namespace tarn::policy::runs
