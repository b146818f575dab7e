// Walks the README as a new user would: every ```sh block, in the order it stands, in one shell,
// from a fresh layout of the checkout (this build's programs and component libraries under
// build/, the catalogue scripts) and with an empty home of its own. An example that stops working
// as written fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/components.h"
#include "tests/support/temp_folder.h"

namespace tarn::test {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* source = std::getenv("TARN_SOURCE_DIR");
  if (source == nullptr || *source == '\0') throw std::runtime_error("TARN_SOURCE_DIR is not set");
  return source;
}

// What a server example (a block after a comment "<!-- walkthrough: server") needs: the console
// check, the file of the password the README's adduser reads, and a folder for the server's log.
struct ServerCheck {
  std::string check, password, folder;
};

// The ```sh blocks of `markdown` as one script, each block announced on standard error with the
// line it starts on, so that a failure shows which example broke. A server example is one
// command that serves until stopped: it is started in the background (its standard error in a
// log), checked while it runs, then stopped with SIGTERM, and must end with status 0.
std::string shellBlocks(const std::string& markdown, const ServerCheck& server) {
  std::istringstream in(markdown);
  std::string line, script, block;
  bool inside = false, serverNext = false, serverBlock = false;
  int number = 0, start = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!inside && line.rfind("<!-- walkthrough: server", 0) == 0) {
      serverNext = true;
    } else if (!inside && line == "```sh") {
      inside = true;
      serverBlock = serverNext;
      serverNext = false;
      start = number;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      const std::string where = "README line " + std::to_string(start);
      if (!serverBlock) {
        script += "echo '--- " + where + "' >&2\n" + block;
        continue;
      }
      // The command's last line gets the redirection and the &, so that $! is the server itself.
      if (block.empty() || block.find('#') != std::string::npos)
        throw std::runtime_error(where + ": a server example is one command, without comments");
      block.pop_back();
      const std::string log = server.folder + "/server-" + std::to_string(start) + ".log";
      script += "echo '--- " + where + " (a server, run in the background)' >&2\n" + block +
                " 2> '" + log + "' &\n"
                "server=$!\n"
                "trap 'kill $server 2> /dev/null || true' EXIT\n"
                "node '" + server.check + "' '" + log + "' $server '" + server.password + "'\n"
                "kill -TERM $server\n"
                "wait $server\n"
                "trap - EXIT\n";
    } else if (inside) {
      block += line + "\n";
    }
  }
  return script;
}

// The layout of a checkout after scripts/build: the programs of build/bin and the component
// libraries of build/lib of this build (as links or copies, so that the programs find their
// libraries, and the components write their logs, inside `root`), the catalogue scripts and the
// scripts. Nothing else of the build is taken: a log there (left by someone trying the examples
// on the build itself) would be a second link to the same file, and the walk would write into it.
void layOutCheckout(const std::string& root) {
  for (const char* folder : {"bin", "lib"}) {
    fs::create_directories(root + "/build/" + folder);
    for (const auto& entry : fs::directory_iterator(buildDir() + "/" + folder)) {
      const bool program = folder == std::string("bin") &&
                           (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      const bool library = entry.path().extension() == ".so";
      if (entry.is_regular_file() && (program || library))
        linkOrCopy(entry.path().string(),
                   root + "/build/" + folder + "/" + entry.path().filename().string());
    }
  }
  for (const char* folder : {"catalogue", "scripts"})
    fs::copy(sourceDir() + "/" + folder, root + "/" + folder, fs::copy_options::recursive);
  // The console's images and script, as scripts/build leaves them.
  if (exists(buildDir() + "/share"))
    fs::copy(buildDir() + "/share", root + "/build/share", fs::copy_options::recursive);
  // The console listens on a free port of its own, whatever its example says (the last --listen
  // counts), and tells where on standard error; adding a user is left as it is.
  const std::string console = root + "/build/bin/tarn-console";
  if (exists(console)) {
    fs::rename(console, console + ".program");
    writeFile(console,
              "#!/bin/sh\n"
              "[ \"$1\" = adduser ] && exec \"$0.program\" \"$@\"\n"
              "exec \"$0.program\" \"$@\" --listen 127.0.0.1:0\n");
    fs::permissions(console, fs::perms::owner_all);
  }
  // The windowed program runs on Qt's offscreen display and is closed after a few seconds:
  // staying up that long with the README's settings is its example working. (A virtual X server
  // per run was tried: its own clean-up now and then failed the example.)
  const std::string pallix = root + "/build/bin/pallix";
  if (exists(pallix)) {
    fs::rename(pallix, pallix + ".program");
    writeFile(pallix,
              "#!/bin/sh\n"
              "QT_QPA_PLATFORM=offscreen timeout 8 \"$0.program\" \"$@\"\n"
              "status=$?\n"
              "[ $status -eq 124 ] && exit 0\n"
              "exit $status\n");
    fs::permissions(pallix, fs::perms::owner_all);
  }
}

// The logs in the build's own bin/ and lib/, by name, with their sizes.
std::map<std::string, std::uintmax_t> buildLogs() {
  std::map<std::string, std::uintmax_t> logs;
  for (const char* folder : {"bin", "lib"}) {
    for (const auto& entry : fs::directory_iterator(buildDir() + "/" + folder)) {
      if (entry.path().extension() == ".log") logs[entry.path().string()] = entry.file_size();
    }
  }
  return logs;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `script` with bash in `folder`, with an environment of HOME, PATH and a UTF-8 locale only
// (and a sanitizer build's options): nothing of the suite's own settings (ODBCINI, TARN_HIVE,
// TARN_COMPONENT_PATH) reaches it. Its standard input is the file `input`, as a user's keyboard
// would give it to the one example that reads it.
Outcome runShell(const TempFolder& temp, const std::string& folder, const std::string& home,
                 const std::string& script, const std::string& input) {
  const std::string file = temp.file("readme.sh");
  writeFile(file, "set -euo pipefail\nset -x\n" + script);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"HOME=" + home,
                                  "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                  "LANG=C.UTF-8", "TMPDIR=" + temp.path()};
  // A sanitizer build's options are the build's, not the suite's: the programs need them too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "bash", scriptArg = file;
  char* argv[] = {bash.data(), scriptArg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, temp.file("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, temp.file("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  Outcome o;
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readFile(temp.file("out"));
    o.err = readFile(temp.file("err"));
  }
  posix_spawn_file_actions_destroy(&actions);
  return o;
}

// The README is walked twice in the same home, as a user going through it again would: every
// example runs again on what the first walk left (the demo folder is made anew by scripts/demo).
TEST(Readme, EveryShellExampleRunsAsWrittenAndAgain) {
  TempFolder temp;
  const std::string checkout = temp.file("checkout"), home = temp.file("home");
  const ServerCheck server{sourceDir() + "/tests/walkthrough/console_check.mjs",
                           temp.file("password"), temp.path()};
  writeFile(server.password, "walk through the README\n");
  const std::string blocks = shellBlocks(readFile(sourceDir() + "/README.md"), server);
  ASSERT_NE(blocks, "") << "the README has no sh block";
  ASSERT_NE(blocks.find("(a server, run in the background)"), std::string::npos)
      << "the README's console example is not marked as a server";
  // The README opens with scripts/demo, whose examples come later; the checkout here is built
  // already, so the demo runs without its installing and building.
  const std::string script = "scripts/demo --no-setup --walk-through < /dev/null > /dev/null\n" +
                             blocks;

  const auto logsBefore = buildLogs();
  layOutCheckout(checkout);
  fs::create_directories(home);
  for (const char* walk : {"first walk", "second walk"}) {
    SCOPED_TRACE(walk);
    const Outcome o = runShell(temp, checkout, home, script, server.password);

    ASSERT_EQ(o.status, 0) << "a README example failed; the commands as run:\n" << o.err;
    // tarn-host reports a failed step inside its output and still succeeds: no step may fail.
    EXPECT_EQ(o.out.find("\"error\""), std::string::npos) << o.out;
    // What the examples are there to show came out, not only a status of 0: the data source
    // route found the catalogue the examples loaded, the console let the user just added in and
    // read the demo catalogue, the settings were stored, the copy from Velm ran to its end, the
    // dropped file was registered and the procedure queued its jobs, tarn-find's list was moved
    // and moved back, and tarn-du summed the demo's folders.
    for (const char* shown :
         {"files\n0\n", "admin logged in; partition groups Branches, Engineering, Head Office\n",
          "Software\\Corvane\\Tarn\\Custom\n", "completed successfully.", "SRV1\tC:\tCORP\t0x01",
          "SRV1_C_VELMFILEDATA.CSV\tSRV1\tC\n", "\tSRV1_C_PART.CSV\n", "6 files listed in ",
          "6 files restored\n", "\t170\t\\\\FS01\\D$\n"})
      EXPECT_NE(o.out.find(shown), std::string::npos) << shown << " is missing from:\n" << o.out;
    // The password was read, never shown.
    EXPECT_EQ(o.out.find("walk through the README"), std::string::npos);
    EXPECT_EQ(o.err.find("walk through the README"), std::string::npos);
  }
  // The components and programs logged in the walk's own checkout, not in the build's. (No test
  // writes there: a log that changed meanwhile may also come from a test running beside this.)
  EXPECT_EQ(buildLogs(), logsBefore) << "a log in the build's bin/ or lib/ was written";
  // The settings went to the hive the examples named, in their own home.
  EXPECT_TRUE(exists(home + "/tarn/hive.db"));
}

// The timer's installation, its commands run as written but below a folder of the test's own
// in place of /: the program installed there starts, finding the libraries it loads where its
// run path looks for them (beside its own folder, in ../lib).
TEST(Readme, TheTimersInstallationGivesAProgramThatStarts) {
  const std::string readme = readFile(sourceDir() + "/README.md");
  const auto section = readme.find("#### Installing the timer");
  ASSERT_NE(section, std::string::npos);
  const auto open = readme.find("```text\n", section);
  ASSERT_NE(open, std::string::npos);
  const auto close = readme.find("```\n", open + 8);
  std::istringstream block(readme.substr(open + 8, close - open - 8));

  TempFolder temp;
  const std::string root = temp.file("root");
  fs::create_symlink(buildDir(), temp.file("build"));
  fs::create_symlink(sourceDir() + "/packaging", temp.file("packaging"));
  std::string script, line;
  for (int installs = 0; std::getline(block, line);) {
    if (line.rfind("sudo install ", 0) != 0) continue;
    line = line.substr(5);
    for (std::size_t at = 0; (at = line.find(" /", at)) != std::string::npos; at += root.size())
      line.insert(at + 1, root);
    script += "mkdir -p '" + root + "/etc/systemd/system'\n" + line + "\n";
    EXPECT_LT(++installs, 10);
  }
  ASSERT_NE(script, "");
  script += "'" + root + "/opt/tarn/bin/tarn-policy' --help > /dev/null\n";
  const Outcome o = runShell(temp, temp.path(), temp.path(), script, "/dev/null");
  EXPECT_EQ(o.status, 0) << o.err;
}

}  // namespace
}  // namespace tarn::test
