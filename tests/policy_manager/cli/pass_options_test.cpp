// tarn-policy's --jobs, --max-rate and --max-files-per-second: the values they take, the usage
// errors of bad ones on every command that runs passes, a throttled move, and the hive's
// defaults with a bad one told of and left out.
#include <chrono>

#include "platform/hive.h"
#include "policy_manager/core/pass_settings.h"
#include "tests/policy_manager/cli/tarn_policy_fixture.h"
#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"

namespace tarn::policy {
namespace {

using testing::TarnPolicyTest;
using testing::tree;

TEST(PassOptionValuesTest, RatesAndJobsAsWritten) {
  const std::pair<const char*, std::optional<std::uint64_t>> rates[] = {
      {"1048576", 1048576},
      {"0", 0},
      {"50M", 50ull << 20},
      {"50M/s", 50ull << 20},
      {"50m/S", 50ull << 20},
      {"512K", 512ull << 10},
      {"2GiB", 2ull << 30},
      {"2GiB/s", 2ull << 30},
      {"3MiB", 3ull << 20},
      {"1T", 1ull << 40},
      {"16777215T", 16777215ull << 40},
      {"16777216T", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
      {"/s", std::nullopt},
      {"M", std::nullopt},
      {"1.5M", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 M", std::nullopt},
      {"5MB", std::nullopt},  // a megabyte of a thousand or of 1024: not guessed
      {"5X", std::nullopt},
      {"5M/h", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : rates) EXPECT_EQ(parseByteRate(text), want) << text;

  const std::pair<const char*, std::optional<double>> files[] = {
      {"10", 10.0},          {"0.5", 0.5},           {"0", 0.0},
      {"2.5e1", 25.0},       {"-1", std::nullopt},   {"inf", std::nullopt},
      {"nan", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt},
      {"1,5", std::nullopt}, {"5/s", std::nullopt},  {"1e-9", std::nullopt},
  };
  for (const auto& [text, want] : files) EXPECT_EQ(parseFileRate(text), want) << text;

  const std::pair<const char*, std::optional<std::size_t>> jobs[] = {
      {"1", 1},
      {"16", 16},
      {"1024", 1024},
      {"0", std::nullopt},
      {"1025", std::nullopt},
      {"-2", std::nullopt},
      {"2.0", std::nullopt},
      {"", std::nullopt},
      {"four", std::nullopt},
  };
  for (const auto& [text, want] : jobs) EXPECT_EQ(parsePassJobs(text), want) << text;
}

class PassOptionsTest : public TarnPolicyTest {};

TEST_F(PassOptionsTest, ABadValueIsAUsageErrorNamingTheOptionAndTheValue) {
  saveMine();
  ASSERT_EQ(tarnPolicy({"write", "Mine", "--list", list, "--create-folder"}).status, 0);
  const auto before = tree(tmp.path());
  const std::vector<std::vector<std::string>> commands = {
      {"move", "--list", list},
      {"undo", "--list", list},
      {"delete", "--list", list, "--yes"},
      {"run", "Mine", "--list", list},
      {"due"},
      {"daemon"},
  };
  const std::pair<const char*, const char*> bad[] = {
      {"--jobs", "0"},
      {"--jobs", "many"},
      {"--max-rate", "fast"},
      {"--max-rate", "5MB"},
      {"--max-files-per-second", "-1"},
      {"--max-files-per-second", "ten"},
  };
  for (const auto& command : commands) {
    for (const auto& [option, value] : bad) {
      auto args = command;
      args.insert(args.end(), {option, value});
      const auto outcome = tarnPolicy(args);
      const std::string said = std::string("tarn-policy: ") + option + " \"" + value + "\" is not";
      EXPECT_EQ(outcome.status, 2) << command[0] << " " << option << " " << value;
      EXPECT_EQ(outcome.err.substr(0, said.size()), said) << outcome.err;
      EXPECT_EQ(outcome.out, "");
    }
  }
  EXPECT_EQ(tree(tmp.path()), before);
}

TEST_F(PassOptionsTest, AThrottledMoveAndTheHivesDefaults) {
  saveMine();
  ASSERT_EQ(tarnPolicy({"write", "Mine", "--list", list, "--create-folder"}).status, 0);
  // The hive asks for a pace the command line lifts, and has a value it cannot read.
  auto hive = std::make_shared<test::MemoryHive>();
  platform::ScopedHive scoped(hive);
  test::putRaw(*hive, kPolicyManagerKey, kPassMaxFilesValue, platform::ValueKind::Sz, "0.01");
  test::putRaw(*hive, kPolicyManagerKey, kPassMaxRateValue, platform::ValueKind::Sz, "fast");

  // Three files at five a second: the first at once, the other two 0.2 s apart.
  const auto start = std::chrono::steady_clock::now();
  auto moved = tarnPolicy({"move", "--list", list, "--jobs", "1", "--max-files-per-second", "5"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out.substr(0, 13), "3 files moved");
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_EQ(moved.err,
            "tarn-policy: the hive's PassMaxRate under Software\\Corvane\\Tarn\\Pallix is "
            "\"fast\", not bytes per second (such as 50M or 1048576): ignored\n");

  // Back again with no limit on the command line: the hive's file a hundred seconds is lifted.
  auto back = tarnPolicy({"undo", "--list", list, "--max-files-per-second", "0"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out.substr(0, 16), "3 files restored");
}

}  // namespace
}  // namespace tarn::policy
