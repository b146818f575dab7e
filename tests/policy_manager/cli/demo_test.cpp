// scripts/demo's unattended walk-through, run as a new user runs it without a display, on the
// programs of this build and in a demo folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

// The status stays -1 when the script could not be started or did not exit by itself, so it never
// equals an exit status.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// An empty variable counts as unset, and the path built into the program takes its place.
std::string sourceDir() {
  const char* dir = std::getenv("TARN_SOURCE_DIR");
  return dir && *dir ? dir : TARN_SOURCE_FALLBACK;
}

// Runs scripts/demo without a display, the setup left out: the build is the one under test.
// `workingFolder`, when given, is where it is started.
Outcome demo(const TempFolder& scratch, const std::string& demoDir,
             const std::string& workingFolder = {}) {
  const char* build = std::getenv("TARN_BUILD_DIR");
  std::vector<std::string> env;
  // Copies the environment without the variables that would change the result: a display, or the
  // caller's own demo, build and catalogue settings.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "TARN_DEMO_DIR=", "BUILD_DIR=",
                             "ODBCINI=", "TARN_HIVE="}) {
      // Matches at the start of the entry, so "DISPLAY=" does not also catch "WAYLAND_DISPLAY=".
      // The goto leaves the inner loop and passes over the push_back in one step.
      if (entry.rfind(drop, 0) == 0) goto skip;
    }
    env.push_back(entry);
  skip:;
  }
  env.push_back("TARN_DEMO_DIR=" + demoDir);
  env.push_back(std::string("BUILD_DIR=") + (build ? build : "build"));
  // The pointers lead into the strings of env, which must not be changed or grown until the script
  // is started. The null pointer ends the array, as posix_spawn requires; argv below is built the
  // same way.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {"/bin/bash", sourceDir() + "/scripts/demo", "--no-setup"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string output = scratch.file("output.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added. Output goes to the file
  // first, then standard error is made a copy of it, so both share one position in the file and do
  // not overwrite each other.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With nothing to read, a question from the script meets the end of its input instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror gets that value and not errno.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start scripts/demo: " << std::strerror(spawned);
    return outcome;
  }
  int status = 0;
  // The output is read after the child has ended, when it is complete. A child ended by a signal
  // has no exit status and gives -1.
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = readFile(output);
  return outcome;
}

TEST(Demo, WithoutADisplayTheWalkThroughMovesTheFilesAndBringsThemBack) {
  TempFolder scratch;
  const std::string dir = scratch.file("demo");
  auto first = demo(scratch, dir);
  ASSERT_EQ(first.status, 0) << first.output;
  // Each text must occur somewhere in the output; their order is not checked.
  for (const char* step : {
           "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the unattended "
           "walk-through",
           "$ tarn-policy list\nLarge Videos\nOld Logs\n",
           "Execution successful: \"Old Logs\", \"Large Videos\" written to",
           "Dry run of move over",
           "files that would be moved: 100\n",
           "\n100 files moved\n",
           "\n100 files restored\n",
           "All 325 files are back where they were, with the same content.",
       }) {
    EXPECT_NE(first.output.find(step), std::string::npos) << step << "\n" << first.output;
  }
  EXPECT_EQ(first.output.find("failed"), std::string::npos) << first.output;
  for (const char* file : {"catalogue.db", "odbc.ini", "hive.db", "lists/archive.txt"})
    EXPECT_TRUE(exists(dir + "/" + file)) << file;
  EXPECT_EQ(readFile(dir + "/odbc.ini").find("Driver      = TarnEmbedded\n") != std::string::npos,
            true);

  // A second run starts from a clean folder and comes to the same end.
  writeFile(dir + "/left-over.txt", "from before");
  // The folder now carries what the first run made, so the script may clear it, and the extra file
  // has to go too.
  auto second = demo(scratch, dir);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_FALSE(exists(dir + "/left-over.txt"));
  EXPECT_NE(second.output.find("All 325 files are back"), std::string::npos);
}

// The folder exists before the script has ever run there. The script has to stop with status 1 and
// leave its content alone.
TEST(Demo, AFolderItDidNotMakeIsNeverWiped) {
  TempFolder scratch;
  const std::string dir = scratch.file("mine");
  writeFile(dir + "/precious.txt", "keep me");
  auto outcome = demo(scratch, dir);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.output.find(dir + " exists and was not made by scripts/demo"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(readFile(dir + "/precious.txt"), "keep me");

  // A relative name is the caller's: started in the scratch folder, "mine" is the same folder.
  outcome = demo(scratch, "mine", scratch.path());
  EXPECT_EQ(outcome.status, 1);
  // Compares only the end of the path, from the scratch folder's name on: this shows that "mine"
  // was resolved against the working folder without depending on how the part before it is
  // spelled.
  EXPECT_NE(outcome.output.find("/" + std::filesystem::path(scratch.path()).filename().string() +
                                "/mine exists and was not made by scripts/demo"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(readFile(dir + "/precious.txt"), "keep me");
}

}  // namespace
}  // namespace tarn::policy
