// Throttled passes on a small tree of real files: the files per second and the bytes per second
// held back (measured on the steady clock, as lower bounds only), a delete held by files alone,
// the copy pacer gone after every pass, and a stop that ends the waiting; and the passes'
// settings read from the hive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/rate_pacer.h"
#include "policy_manager/core/pass_settings.h"
#include "tests/policy_manager/core/pass_fixture.h"
#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"

namespace tarn::policy {
namespace {

using namespace std::chrono_literals;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using Steady = std::chrono::steady_clock;

class ThrottleTest : public testing::PassTest {
 protected:
  // `count` files of `size` bytes, and the list that moves them to E:\Archive.
  std::string tree(int count, std::size_t size) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      writeFile(src("dir/" + name), std::string(size, static_cast<char>('a' + i % 26)));
      lines += testing::line("\\\\FS01\\DATA\\dir\\" + name, "E:\\Archive\\dir\\" + name);
    }
    return list(lines);
  }
  static double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
  }
};

TEST_F(ThrottleTest, APassGoesNoFasterThanItsFilesOrBytesPerSecond) {
  struct Case {
    const char* what;
    std::uint64_t bytes;
    double files;
    int count;
    std::size_t size;
    double atLeast;  // seconds
  };
  const Case cases[] = {
      // The first file goes at once, each later one a tenth of a second after the one before.
      {"20 files at 10 a second", 0, 10, 20, 100, 1.5},
      // 1.25 MiB at 1 MiB a second, less the tenth of a second's burst.
      {"5 files of 256 KiB at 1 MiB a second", 1 << 20, 0, 5, 256 << 10, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string listFile = tree(c.count, c.size);
    core.setPassThrottle(c.bytes, c.files);
    const auto start = Steady::now();
    ASSERT_TRUE(core.MoveExisting(listFile));
    EXPECT_GE(secondsSince(start), c.atLeast);
    EXPECT_EQ(core.filesProcessed(), c.count);
    EXPECT_FALSE(core.passStopped());
    EXPECT_EQ(readFile(dst("Archive/dir/f3.bin")), std::string(c.size, 'd'));
    EXPECT_EQ(platform::copyPacer(), nullptr);
    // Back for the next case.
    core.setPassThrottle(0, 0);
    ASSERT_TRUE(core.undoMove(listFile));
    EXPECT_EQ(core.filesProcessed(), c.count);
  }
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ThrottleTest, ADeleteIsHeldByFilesOnly) {
  const std::string listFile = tree(6, 64 << 10);
  // A byte a second would take days over these files, were a deletion paced by bytes.
  core.setPassThrottle(1, 20);
  const auto start = Steady::now();
  ASSERT_TRUE(core.DeleteExisting(listFile));
  EXPECT_GE(secondsSince(start), 0.2);
  EXPECT_LT(secondsSince(start), 60.0);
  EXPECT_EQ(core.filesProcessed(), 6);
  EXPECT_FALSE(exists(src("dir/f0.bin")));
}

TEST_F(ThrottleTest, AStopEndsAThrottledPassWithoutSittingOutItsWaits) {
  // A file every ten seconds: twenty would take over three minutes.
  const std::string listFile = tree(20, 100);
  core.setPassThrottle(0, 0.1);
  const auto start = Steady::now();
  core.setPassStopCheck([&](const PassProgress&) { return Steady::now() - start >= 300ms; });
  ASSERT_TRUE(core.MoveExisting(listFile));
  EXPECT_TRUE(core.passStopped());
  EXPECT_EQ(core.filesProcessed(), 1);  // the first went at once; the second was waiting
  EXPECT_EQ(core.passLinesRead(), 1);
  EXPECT_TRUE(exists(src("dir/f1.bin")));
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_LT(secondsSince(start), 60.0);
  EXPECT_EQ(platform::copyPacer(), nullptr);
}

TEST_F(ThrottleTest, AnInterruptFinishesTheCopyInHandAtFullSpeed) {
  if (testing::kTestPassJobs > 1) {
    GTEST_SKIP() << "with several files in flight both lines are in hand before the interrupt "
                    "and both are finished";
  }
  // 4 MiB at 64 KiB a second would take a minute.
  const std::string listFile = tree(2, 4 << 20);
  std::atomic<bool> interrupted{false};
  core.setPassThrottle(64 << 10, 0);
  core.setPassInterrupt([&] { return interrupted.load(); });
  core.setPassStopCheck([&](const PassProgress&) { return interrupted.load(); });
  const auto start = Steady::now();
  std::thread signal([&] {
    std::this_thread::sleep_for(300ms);
    interrupted = true;
  });
  const bool ok = core.MoveExisting(listFile);
  signal.join();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(core.passStopped());
  // The line in hand was finished, and the next one never begun.
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("Archive/dir/f0.bin")), std::string(4 << 20, 'a'));
  EXPECT_TRUE(exists(src("dir/f1.bin")));
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_LT(secondsSince(start), 45.0);
  EXPECT_EQ(platform::copyPacer(), nullptr);
}

TEST(PassSettingsTest, TheHiveGivesTheDefaultsAndABadValueIsToldOfAndLeftOut) {
  using platform::ValueKind;
  struct Case {
    const char* what;
    const char* name;
    ValueKind kind;
    std::string data;
    std::optional<std::size_t> jobs;
    std::optional<std::uint64_t> bytes;
    std::optional<double> files;
    bool problem;
  };
  auto text = [](const char* t) { return std::string(t); };
  const std::string four("\x04\0\0\0", 4), zero(4, '\0');
  const std::string qword("\0\0\x20\0\0\0\0\0", 8);  // 2 MiB
  const Case cases[] = {
      {"jobs as a DWORD", kPassJobsValue, ValueKind::Dword, four, 4, {}, {}, false},
      {"jobs 0: automatic", kPassJobsValue, ValueKind::Dword, zero, 0, {}, {}, false},
      {"jobs as text", kPassJobsValue, ValueKind::Sz, text("8"), 8, {}, {}, false},
      {"jobs too many", kPassJobsValue, ValueKind::Sz, text("5000"), {}, {}, {}, true},
      {"jobs as binary", kPassJobsValue, ValueKind::Binary, four, {}, {}, {}, true},
      {"rate as text", kPassMaxRateValue, ValueKind::Sz, text("50M/s"), {}, 50 << 20, {}, false},
      {"rate as a QWORD", kPassMaxRateValue, ValueKind::Qword, qword, {}, 2 << 20, {}, false},
      {"rate malformed", kPassMaxRateValue, ValueKind::Sz, text("fast"), {}, {}, {}, true},
      {"files as text", kPassMaxFilesValue, ValueKind::Sz, text("0.5"), {}, {}, 0.5, false},
      {"files as a DWORD", kPassMaxFilesValue, ValueKind::Dword, four, {}, {}, 4.0, false},
      {"files negative", kPassMaxFilesValue, ValueKind::Sz, text("-3"), {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MemoryHive hive;
    test::putRaw(hive, kPolicyManagerKey, c.name, c.kind, c.data);
    std::vector<std::string> problems;
    const PassSettings got = loadPassSettings(hive, &problems);
    EXPECT_EQ(got.jobs, c.jobs);
    EXPECT_EQ(got.maxBytesPerSecond, c.bytes);
    EXPECT_EQ(got.maxFilesPerSecond, c.files);
    ASSERT_EQ(problems.size(), c.problem ? 1u : 0u);
    if (c.problem) {
      EXPECT_NE(problems[0].find(c.name), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("ignored"), std::string::npos) << problems[0];
    }
  }
  // Nothing in the hive: nothing set, no problem.
  test::MemoryHive empty;
  std::vector<std::string> problems;
  const PassSettings none = loadPassSettings(empty, &problems);
  EXPECT_FALSE(none.jobs || none.maxBytesPerSecond || none.maxFilesPerSecond);
  EXPECT_TRUE(problems.empty());
}

TEST_F(ThrottleTest, TheCommandLineWinsOverTheHive) {
  PassSettings stored;
  stored.jobs = 4;
  stored.maxBytesPerSecond = 1000;
  stored.maxFilesPerSecond = 2;
  PassSettings given;
  given.maxBytesPerSecond = 0;  // no limit, though the hive has one
  applyPassSettings(core, stored, given);
  EXPECT_EQ(core.passJobs(), 4u);
  EXPECT_EQ(core.passMaxBytesPerSecond(), 0u);
  EXPECT_EQ(core.passMaxFilesPerSecond(), 2.0);
}

}  // namespace
}  // namespace tarn::policy
