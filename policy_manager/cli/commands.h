// The pieces of tarn-policy that its commands share: the command table, the parsed command line
// and the run's console, prompter and core. Internal to the program and its tests.
// A new command is one more entry in commands() and a handler in a file of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "policy_manager/cli/policy_cli.h"
#include "policy_manager/cli/terminal.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/core/pass_settings.h"
#include "policy_manager/core/policy_manager.h"
#include "policy_manager/unattended/run_history.h"

namespace tarn::policy::cli {

// A command line the program cannot use: exit status 2 with the reason.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An option of a command and how many values follow it (0 for a flag).
struct OptionDefinition {
  std::string name;
  int values = 0;
};

// A command's arguments after its name: the options by name (each occurrence with its values)
// and the rest in order.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& args, const std::vector<OptionDefinition>& options);
  bool has(const std::string& option) const { return options_.count(option) > 0; }
  // The value of an option given once at most; empty when it was not given.
  std::optional<std::string> value(const std::string& option) const;
  const std::vector<std::vector<std::string>>& all(const std::string& option) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::vector<std::string>>> options_;
  std::vector<std::string> positional_;
};

struct Invocation;

struct Command {
  const char* name;
  const char* synopsis;  // after "tarn-policy "
  const char* summary;   // one line for the program's --help
  const char* details;   // the rest of the command's --help
  std::vector<OptionDefinition> options;
  int (*run)(Invocation& call, const Arguments& args);
};

// The --list of a command, made absolute against the working folder: the list is a file of
// this machine, and the core takes only absolute names of this machine's own. UsageError when
// it is missing or empty.
std::string listOption(const Arguments& args, const std::string& command);

// After a pass that ran to its end: false, after saying so, when a line that cannot be split
// ended it before the end of its list, so the lines after it were never handled.
bool readWholeList(Invocation& call);

// "1 file", "2 files".
std::string countText(std::int64_t count, const std::string& noun);

// What is wrong with a list that cannot be opened, in a line a person can act on.
std::string listProblem(const std::string& list, const runtime::RuntimeError& e);

// --jobs N, --max-rate RATE and --max-files-per-second N, which the commands that run passes
// take (move, undo, delete, run, due, daemon).
const std::vector<OptionDefinition>& passOptionDefinitions();
// `options` and those after them.
std::vector<OptionDefinition> withPassOptions(std::vector<OptionDefinition> options);
// Those options as given; UsageError naming the option and its value when one is bad.
PassSettings passOptions(const Arguments& args);
// Sets the core's passes up: the hive's PassJobs, PassMaxRate and PassMaxFilesPerSecond, with
// the options given winning over them (a bad option is a UsageError, raised before anything is
// set; a bad hive value is told of on standard error and left out), and the signal flag, so that
// a throttled pass's waits end at once on Ctrl-C or SIGTERM.
void setUpPasses(Invocation& call, const Arguments& args);

class Interruptible;

// The closing summary of the pass just run over `list` (the last one, for write --move), and its
// exit status: the files handled; the logged lines whose work an earlier run had done; the lines
// that failed, with the log; and, when a signal stopped the pass, what to do next (`next`, else
// running the same command again).
int passSummary(Invocation& call, const std::string& list, PassKind kind,
                const PassMonitor& monitor, const Interruptible* interrupt,
                const std::string& next = {});

// Whether the main window would list `name` (without regard to case and trailing blanks).
bool isListed(Invocation& call, const std::string& name);

// After a recorded run: its summary on standard output, and its exit status.
int reportRun(Invocation& call, const runs::RunRecord& run);

// The commands in the order --help lists them.
const std::vector<Command>& commands();
std::vector<Command> policyCommands();
std::vector<Command> passCommands();
std::vector<Command> explainCommands();
std::vector<Command> runCommands();
std::vector<Command> scheduleCommands();

// One run of the program.
struct Invocation {
  explicit Invocation(Environment& environment);

  Environment& env;
  Console console;
  ConsolePrompter prompter;
  std::string dsn = "DSN=VELMTARN";
  // The log --log names (absolute); empty: the environment's, else the core's default.
  std::string logPath;
  const Command* command = nullptr;

  std::shared_ptr<platform::FileOperations> files();
  // The core on the chosen connection; made on first use.
  PolicyManager& core();
  // The core when one was made (its log run is ended by the frame), else null.
  PolicyManager* madeCore() { return core_.get(); }
  // The core's start-up: the policy tables are made when missing. False (after saying why) when
  // the catalogue cannot be used.
  bool startUp();
  // The command line as the log's run line gives it (the connection without its password), and
  // what the run came to, for the log's end line.
  std::string commandLine;
  std::string summary;

  // The connection as messages show it: without its password.
  std::string shownDsn() const;
  // "tarn-policy: TEXT" on standard error.
  void fail(const std::string& text) { console.message("tarn-policy: " + text); }

 private:
  std::shared_ptr<platform::FileOperations> files_;
  std::unique_ptr<PolicyManager> core_;
};

}  // namespace tarn::policy::cli
