// tarn-reg's commands, outputs and exit statuses, and several processes writing one hive at once
// (tarn-reg programs and component writers side by side) without losing a value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hive.h"
#include "registry/brantel.h"
#include "tests/registry/registry_test_support.h"
#include "tools/tarn-reg/reg_tool.h"

extern char** environ;

namespace tarn::registry::testing {
namespace {

struct Result {
  int status;
  std::string out, err;
};

class TarnReg : public ::testing::Test {
 protected:
  Result reg(std::vector<std::string> args) {
    args.insert(args.begin(), {"--hive", hive_});
    std::ostringstream out, err;
    const int status = regtool::run(args, out, err);
    return Result{status, out.str(), err.str()};
  }
  TempFolder dir_;
  std::string hive_ = dir_.file("hive.db");
};

TEST_F(TarnReg, AddSetQueryAndDeleteEveryKind) {
  EXPECT_EQ(reg({"add", "Software\\Corvane\\Tarn\\Custom"}).status, 0);
  EXPECT_EQ(reg({"set", "software\\corvane\\tarn\\custom", "Custom", "--sz", "1"}).status, 0);
  EXPECT_EQ(reg({"set", kCustomKey, "Roots", "--expand-sz", "%ROOT%\\unc"}).status, 0);
  EXPECT_EQ(reg({"set", kCustomKey, "Count", "--dword", "-1"}).status, 0);
  EXPECT_EQ(reg({"set", kCustomKey, "Mask", "--dword", "0x3F"}).status, 0);
  EXPECT_EQ(reg({"set", kCustomKey, "Id", "--binary", "0aff00"}).status, 0);
  EXPECT_EQ(reg({"set", kCustomKey, "", "--sz", ""}).status, 0);
  const Result all = reg({"query", kCustomKey});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "Software\\Corvane\\Tarn\\Custom\n"
            "    (Default)    REG_SZ    \n"
            "    Count    REG_DWORD    0xffffffff (-1)\n"
            "    Custom    REG_SZ    1\n"
            "    Id    REG_BINARY    0AFF00\n"
            "    Mask    REG_DWORD    0x0000003f (63)\n"
            "    Roots    REG_EXPAND_SZ    %ROOT%\\unc\n");
  EXPECT_EQ(reg({"query", "Software\\Corvane"}).out,
            "Software\\Corvane\nSoftware\\Corvane\\Tarn\n");
  EXPECT_EQ(reg({"query", kCustomKey, "CUSTOM"}).out,
            "Software\\Corvane\\Tarn\\Custom\n    Custom    REG_SZ    1\n");
  // What tarn-reg stores the components read.
  brantel::cInterface object(platform::openSqliteHive(hive_), nullptr);
  EXPECT_EQ(object.GetRegistryInformation(kCustomKey, "Custom"), Variant("1"));
  EXPECT_EQ(object.GetRegistryInformation(kCustomKey, "Count"), Variant(std::int32_t{-1}));
  EXPECT_TRUE(object.GetRegistryInformation(kCustomKey, "Roots").isEmpty());

  EXPECT_EQ(reg({"delete", kCustomKey, "custom"}).status, 0);
  EXPECT_TRUE(object.GetRegistryInformation(kCustomKey, "Custom").isEmpty());
  EXPECT_EQ(reg({"delete", "Software\\Corvane"}).status, 0);
  EXPECT_EQ(reg({"query", "Software"}).out, "Software\n");
}

TEST_F(TarnReg, SetWithCreateMakesTheKeyAndTheHiveItNeeds) {
  // Not even a hive yet: --create makes both, every level of the key.
  EXPECT_EQ(reg({"set", "Software\\Corvane\\Tarn\\Pallix", "LogFile", "--sz", "/var/log/p.log",
                 "--create"})
                .status,
            0);
  EXPECT_EQ(reg({"query", "Software\\Corvane\\Tarn\\Pallix", "LogFile"}).out,
            "Software\\Corvane\\Tarn\\Pallix\n    LogFile    REG_SZ    /var/log/p.log\n");
  // An existing key is kept as it is; the data of a kind may itself read --create.
  EXPECT_EQ(reg({"set", "Software\\Corvane\\Tarn\\Pallix", "Other", "--sz", "--create"}).status, 0);
  EXPECT_EQ(reg({"query", "Software\\Corvane\\Tarn\\Pallix", "Other"}).out,
            "Software\\Corvane\\Tarn\\Pallix\n    Other    REG_SZ    --create\n");
  EXPECT_EQ(reg({"query", "Software\\Corvane\\Tarn\\Pallix", "LogFile"}).status, 0);
}

// path names the hive each command would use, and says when there is none there yet.
TEST_F(TarnReg, PathNamesTheHiveInUse) {
  const Result missing = reg({"path"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, hive_ + "\n");
  EXPECT_EQ(missing.err, "tarn-reg: there is no hive there yet (tarn-reg add KEY creates it)\n");
  EXPECT_FALSE(test::exists(hive_));
  ASSERT_EQ(reg({"add", "Software"}).status, 0);
  EXPECT_EQ(reg({"path"}).err, "");

  std::ostringstream out, err;
  test::ScopedEnv env("TARN_HIVE", dir_.file("env.db"));
  EXPECT_EQ(regtool::run({"path"}, out, err), 0);
  env.unset();
  EXPECT_EQ(regtool::run({"path"}, out, err), 0);
  EXPECT_EQ(out.str(), dir_.file("env.db") + "\n" + platform::kDefaultHivePath + "\n");

  std::ostringstream help, none;
  EXPECT_EQ(regtool::run({"--help"}, help, none), 0);
  for (const char* topic : {"tarn-reg [--hive FILE] path", "TARN_HIVE", "--dword", "Exit status"})
    EXPECT_NE(help.str().find(topic), std::string::npos) << topic;
  EXPECT_EQ(reg({"path", "extra"}).status, 2);

  // After other arguments it is the same help, and nothing is done; as the value of an option it
  // is that value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--hive", dir_.file("other.db"), "--help"},
        {"add", "--help"}, {"set", "Software", "Name", "-h"}, {"query", "Software", "--help"}}) {
    std::ostringstream asked, quiet;
    EXPECT_EQ(regtool::run(args, asked, quiet), 0) << args[0];
    EXPECT_EQ(asked.str(), help.str()) << args[0];
    EXPECT_EQ(quiet.str(), "");
  }
  EXPECT_FALSE(test::exists(dir_.file("other.db")));
  ASSERT_EQ(reg({"set", "Software", "Dashes", "--sz", "--help"}).status, 0);
  EXPECT_EQ(reg({"query", "Software", "Dashes"}).out, "Software\n    Dashes    REG_SZ    --help\n");
  std::ostringstream named, told;
  EXPECT_EQ(regtool::run({"--hive", "--help", "path"}, named, told), 0);
  EXPECT_EQ(named.str(), "--help\n");
}

TEST_F(TarnReg, MissingKeysBadValuesAndBadCommandsAreRefusedClearly) {
  const Result noHive = reg({"query", "Software"});
  EXPECT_EQ(noHive.status, 1);
  EXPECT_EQ(noHive.err,
            "tarn-reg: there is no hive at " + hive_ + " (tarn-reg add KEY creates it)\n");
  ASSERT_EQ(reg({"add", "Software"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"set", "Software\\Missing", "N", "--sz", "x"},
       1,
       "tarn-reg: the key Software\\Missing does not exist (--create makes it)\n"},
      {{"query", "Software\\Missing"}, 1, "tarn-reg: the key Software\\Missing does not exist\n"},
      {{"query", "Software", "None"}, 1, "tarn-reg: the key Software has no value \"None\"\n"},
      {{"delete", "Software", "None"}, 1, "tarn-reg: the key Software has no value \"None\"\n"},
      {{"query", "Software\\Missing", "None"},
       1,
       "tarn-reg: the key Software\\Missing does not exist\n"},
      {{"delete", "Software\\Missing", "None"},
       1,
       "tarn-reg: the key Software\\Missing does not exist\n"},
      {{"delete", "Software\\Missing"}, 1, "tarn-reg: the key Software\\Missing does not exist\n"},
      {{"delete", "\\"}, 1, "tarn-reg: the root of the hive cannot be deleted\n"},
      {{"add", "Software\\\\Twice"},
       1,
       "tarn-reg: the key path Software\\\\Twice is malformed (an empty name between '\\')\n"},
      {{"set", "Software", "N", "--dword", "4294967296"},
       1,
       "tarn-reg: \"4294967296\" is not a 32-bit number (decimal, or 0x and up to 8 hex digits)\n"},
      {{"set", "Software", "N", "--dword", "12abc"},
       1,
       "tarn-reg: \"12abc\" is not a 32-bit number (decimal, or 0x and up to 8 hex digits)\n"},
      {{"set", "Software", "N", "--binary", "0AF"},
       1,
       "tarn-reg: \"0AF\" is not hexadecimal bytes (two digits a byte)\n"},
      {{"set", "Software", "N", "--binary", "zz"},
       1,
       "tarn-reg: \"zz\" is not hexadecimal bytes (two digits a byte)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = reg(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Nothing of the refused commands reached the hive.
  EXPECT_EQ(reg({"query", "Software"}).out, "Software\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"frobnicate"},
                                             {"set", "Software", "N", "--qword", "1"},
                                             {"set", "Software", "N"},
                                             {"add"}}) {
    const Result r = reg(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: tarn-reg"), std::string::npos);
  }
}

// ---- several processes at once ---------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The program's output refused (here a full disk) is a failure that says so, not a success.
TEST(TarnRegProgram, OutputThatCannotBeWrittenExitsOne) {
  const char* build = std::getenv("TARN_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "TARN_BUILD_DIR is not set";
  TempFolder dir;
  const std::string hive = dir.file("hive.db");
  ASSERT_EQ(platform::openSqliteHive(hive, true)->createKey(kCustomKey),
            platform::HiveStatus::Success);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"query", kCustomKey}, {"path"}, {"--help"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {std::string(build) + "/bin/tarn-reg", "--hive", hive};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(test::readFile(dir.file("err")),
              "tarn-reg: cannot write the output: No space left on device\n");
  }
}

TEST(HiveConcurrency, ProcessesWritingTheSameHiveAtOnceLoseNoValue) {
  const char* build = std::getenv("TARN_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "TARN_BUILD_DIR is not set";
  const std::string tool = std::string(build) + "/bin/tarn-reg";
  TempFolder dir;
  const std::string path = dir.file("hive.db");
  ASSERT_EQ(platform::openSqliteHive(path, true)->createKey(kCustomKey),
            platform::HiveStatus::Success);

  constexpr int kTools = 24, kWriters = 4, kWritesEach = 40;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A component in another process, writing through its own connection to the file.
      brantel::cInterface object(platform::openSqliteHive(path), nullptr);
      for (int n = 0; n < kWritesEach; ++n) {
        const std::string name = "w" + std::to_string(i) + "_" + std::to_string(n);
        if (!object.SetRegistryInformation(kCustomKey, name, n, false)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kTools; ++i) {
    const std::string n = std::to_string(i);
    const pid_t pid = spawn({tool, "--hive", path, "set", kCustomKey, "t" + n, "--sz", "v" + n});
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
  }
  brantel::cInterface reader(platform::openSqliteHive(path), nullptr);
  for (int i = 0; i < kTools; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(reader.GetRegistryInformation(kCustomKey, "t" + n), Variant("v" + n));
  }
  for (int i = 0; i < kWriters; ++i) {
    for (int n = 0; n < kWritesEach; ++n) {
      const std::string name = "w" + std::to_string(i) + "_" + std::to_string(n);
      EXPECT_EQ(reader.GetRegistryInformation(kCustomKey, name), Variant(std::int32_t{n})) << name;
    }
  }
}

TEST(HiveConcurrency, PageThreadsSharingTheProcessHiveLoseNoValue) {
  TempFolder dir;
  auto hive = platform::openSqliteHive(dir.file("hive.db"), true);
  ASSERT_EQ(hive->createKey(kCustomKey), platform::HiveStatus::Success);
  constexpr int kThreads = 8, kWritesEach = 30;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kWritesEach; ++n) {
        // One object per page request, as the host creates them.
        brantel::cInterface object(hive, nullptr);
        const std::string name = "p" + std::to_string(t) + "_" + std::to_string(n);
        if (!object.SetRegistryInformation(kCustomKey, name, name, true)) ++refused;
        if (object.GetRegistryInformation(kCustomKey, name) != Variant(name)) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  std::vector<platform::HiveValue> values;
  ASSERT_EQ(hive->listValues(kCustomKey, &values), platform::HiveStatus::Success);
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kWritesEach));
}

}  // namespace
}  // namespace tarn::registry::testing
