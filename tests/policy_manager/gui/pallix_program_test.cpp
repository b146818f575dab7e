// The program pallix as it is started: its help, the arguments it refuses (a password among them
// never shown), and a display that is missing or cannot be reached, each ending with a line of
// its own and a plain exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace tarn::policy {
namespace {

struct Outcome {
  int status = -1;  // -1 when the program did not end by itself (a signal, an abort)
  std::string out, err;
};

// Runs the build's pallix with `args`; the environment is the test's without any display, plus
// `extra`. Standard output goes to the file `output` when given, else to one the outcome holds.
Outcome pallix(const std::vector<std::string>& args, const std::vector<std::string>& extra,
               const std::string& output = "") {
  test::TempFolder scratch;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("QT_QPA_PLATFORM="))
      continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{test::buildDir() + "/bin/pallix"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1,
                                   output.empty() ? scratch.file("out").c_str() : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, scratch.file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Outcome outcome;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start pallix: " << std::strerror(spawned);
    return outcome;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (output.empty()) outcome.out = test::readFile(scratch.file("out"));
  outcome.err = test::readFile(scratch.file("err"));
  return outcome;
}

TEST(PallixProgramTest, EndsPlainlyWhenItCannotStartItsWindows) {
  const struct {
    std::vector<std::string> args, env;
    int status;
    std::string out, err;  // a line that standard output or standard error holds
  } cases[] = {
      {{"--help"}, {}, 0, "usage: pallix [--dsn CONNECTION]\n", ""},
      {{"VELMTARN"},
       {"DISPLAY=:65000"},
       2,
       "",
       "pallix: unknown argument VELMTARN (see pallix --help)\n"},
      {{"--dsn"},
       {"DISPLAY=:65000"},
       2,
       "",
       "pallix: --dsn needs a connection string (see pallix --help)\n"},
      {{"--dsn", "DSN=VELMTARN", "UID=u;PWD=secret"},
       {"DISPLAY=:65000"},
       2,
       "",
       "pallix: unknown argument UID=u;PWD=*** (see pallix --help)\n"},
      {{}, {}, 1, "", "pallix: no display to open its windows on (DISPLAY is not set)\n"},
      // A display named but not there: no abort and no advice to reinstall.
      {{}, {"DISPLAY=:65000"}, 1, "", "pallix: cannot open its windows on the display :65000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    SCOPED_TRACE(c.env.empty() ? "no display" : c.env[0]);
    const Outcome outcome = pallix(c.args, c.env);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("einstall"), std::string::npos) << outcome.err;
  }
  // Help that cannot be written (a full disk) is no success.
  const Outcome full = pallix({"--help"}, {}, "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "pallix: cannot write the output: No space left on device\n");
}

}  // namespace
}  // namespace tarn::policy
