// tarn-policy's frame: the global options, the command table, --help, and the exit status.
#include "policy_manager/cli/policy_cli.h"

#include <filesystem>
#include <sstream>

#include "common/ado/provider.h"
#include "common/runtime/error.h"
#include "common/runtime/passwords.h"
#include "platform/paths.h"
#include "policy_manager/cli/commands.h"

namespace tarn::policy::cli {

namespace {

// A word that is no option of the command. A value glued on with '=' is not repeated: it may be a
// connection string with its password (--dsn=DSN=X;PWD=...).
UsageError unknownOption(const std::string& arg) {
  const auto equals = arg.find('=');
  if (equals == std::string::npos) return UsageError("unknown option " + arg);
  return UsageError("unknown option " + arg.substr(0, equals + 1) +
                    "...: an option's value is the word after it (" + arg.substr(0, equals) +
                    " VALUE)");
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<OptionDefinition>& options) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    const OptionDefinition* known = nullptr;
    for (const auto& o : options) {
      if (o.name == arg) known = &o;
    }
    if (!known) throw unknownOption(arg);
    if (i + known->values >= args.size())
      throw UsageError(arg + " needs " + std::to_string(known->values) +
                       (known->values == 1 ? " value" : " values"));
    std::vector<std::string> values(
        args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
        args.begin() + static_cast<std::ptrdiff_t>(i) + 1 + known->values);
    i += static_cast<std::size_t>(known->values);
    options_[arg].push_back(std::move(values));
  }
}

std::optional<std::string> Arguments::value(const std::string& option) const {
  auto it = options_.find(option);
  if (it == options_.end()) return std::nullopt;
  if (it->second.size() > 1) throw UsageError(option + " is given more than once");
  return it->second.front().empty() ? std::string() : it->second.front().front();
}

const std::vector<std::vector<std::string>>& Arguments::all(const std::string& option) const {
  static const std::vector<std::vector<std::string>> none;
  auto it = options_.find(option);
  return it == options_.end() ? none : it->second;
}

std::string listOption(const Arguments& args, const std::string& command) {
  const auto list = args.value("--list");
  if (!list || list->empty()) throw UsageError(command + " needs --list FILE");
  // "../lists/a.txt" is a file of this machine like any other; only an absolute name reaches
  // the core, which refuses to climb above the start of a name.
  std::error_code failed;
  auto absolute = std::filesystem::absolute(*list, failed);
  if (failed)
    throw std::runtime_error("cannot tell where the list " + *list + " is: " + failed.message());
  return absolute.lexically_normal().string();
}

Invocation::Invocation(Environment& environment)
    : env(environment),
      console(environment.out, environment.err, environment.errIsTerminal),
      prompter(console) {}

std::shared_ptr<platform::FileOperations> Invocation::files() {
  if (!files_) {
    files_ = env.files ? env.files
                       : std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                                    platform::loadPathRoots());
  }
  return files_;
}

PolicyManager& Invocation::core() {
  if (!core_) {
    core_ = std::make_unique<PolicyManager>(
        prompter, files(), PolicyManagerSettings{dsn, logPath.empty() ? env.logPath : logPath});
    core_->beginLogRun(commandLine);
  }
  return *core_;
}

std::string Invocation::shownDsn() const {
  return ado::ConnectionString::parse(dsn).shown();
}

bool Invocation::startUp() {
  const int before = prompter.failuresShown();
  try {
    core().SetUp();
  } catch (const ProgramEnd&) {
    // The core's message, which says what the driver answered, names the data source; say which
    // connection it was.
    fail("cannot use the catalogue on \"" + shownDsn() + "\"");
    return false;
  }
  if (prompter.failuresShown() != before) {
    fail("cannot use the catalogue on \"" + shownDsn() + "\"");
    return false;
  }
  return true;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all = policyCommands();
    for (auto& c : passCommands()) all.push_back(std::move(c));
    return all;
  }();
  return table;
}

namespace {

std::string programHelp() {
  std::ostringstream text;
  text << "Usage: tarn-policy [--dsn CONNECTION] [--log FILE] COMMAND [ARGUMENTS]\n"
          "\n"
          "The storage policy manager for scheduled and scripted runs: the same policies, lists\n"
          "and file passes as the windows, with questions answered by flags.\n"
          "\n"
          "Commands:\n";
  for (const auto& c : commands()) {
    text << "  tarn-policy " << c.synopsis << "\n      " << c.summary << "\n";
  }
  text << "\n"
          "Options:\n"
          "  --dsn CONNECTION  the catalogue's connection string (default \"DSN=VELMTARN\")\n"
          "  --log FILE        the log of single-file failures (default: the LogFile setting\n"
          "                    under Software\\Corvane\\Tarn\\Pallix in the hive, else\n"
          "                    Pallix.log beside the program)\n"
          "  --help            this text; tarn-policy COMMAND --help tells more of a command\n"
          "--dsn and --log may also follow the command.\n"
          "\n"
          "The policy manager's messages go to standard error as \"TITLE: TEXT\", most followed\n"
          "by a line that says what happened and what to do. A file that cannot be moved,\n"
          "restored or deleted is logged (see --log), and the pass goes on with the next line.\n"
          "On a terminal, move, undo and delete show their progress on standard error; their\n"
          "closing summary goes to standard output.\n"
          "\n"
          "Exit status:\n"
          "  0  done, every line of the list handled (moved now or by an earlier run)\n"
          "  3  done, but some files failed (each one is in the log), or a line of the list\n"
          "     that cannot be split ended the pass before the end of the list\n"
          "  1  the pass itself failed, or a policy could not be found, saved or written\n"
          "  2  a bad command line, or a value save refuses\n"
          "  130, 143  a pass stopped by Ctrl-C or SIGTERM: run the same command again\n"
          "\n"
          "Environment:\n"
          "  ODBCINI    the ODBC data sources (else ~/.odbc.ini, then /etc/odbc.ini)\n"
          "  TARN_CREDENTIALS  the credentials file: a data source's user name and\n"
          "             password, readable by its owner only (else the hive's CredentialsFile)\n"
          "  TARN_HIVE  the settings hive: the UncRoot and DriveRoot under which the\n"
          "             catalogue's \\\\SERVER\\SHARE\\... and X:\\... names are found\n";
  return text.str();
}

std::string commandHelp(const Command& c) {
  return std::string("Usage: tarn-policy ") + c.synopsis + "\n\n" + c.summary + "\n\n" + c.details;
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// Whether a command's arguments ask for its help. The values of its options do not: a criterion
// value or a list may well be called -h.
bool asksForHelp(const std::vector<std::string>& args, const std::vector<OptionDefinition>& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (isHelp(args[i])) return true;
    for (const auto& o : options) {
      if (o.name == args[i]) i += static_cast<std::size_t>(o.values);
    }
  }
  return false;
}

// The status once standard output has all of the command's output: a report that could not be
// written (a full disk, a file it may not grow) is no success.
int written(Invocation& call, int status) {
  call.env.out.flush();
  if (call.env.out) return status;
  call.fail("cannot write to standard output");
  return kFailed;
}

}  // namespace

namespace {

// The options of the program as a whole, which may come before the command or among its own.
const std::vector<OptionDefinition> kGlobalOptions = {{"--dsn", 1}, {"--log", 1}};

// The command line for the log: words with blanks or quotes in single quotes, and a connection
// string without its password.
std::string logCommandLine(const std::vector<std::string>& args) {
  std::string line = "tarn-policy";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    if (i > 0 && args[i - 1] == "--dsn") word = ado::ConnectionString::parse(word).shown();
    if (word.empty() || word.find_first_of(" '\"\\") != std::string::npos) {
      std::string quoted = "'";
      for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      word = quoted + "'";
    }
    line += " " + word;
  }
  return line;
}

}  // namespace

int run(const std::vector<std::string>& args, Environment& env) {
  // A connection string given with --dsn, or a driver's message, may hold a password.
  runtime::MaskedPasswords maskedErr(env.err);
  Invocation call(env);
  std::size_t i = 0;
  std::map<std::string, std::string> globals;
  try {
    for (; i < args.size(); ++i) {
      if (isHelp(args[i])) {
        env.out << programHelp();
        return written(call, kDone);
      }
      if (args[i] == "--dsn" || args[i] == "--log") {
        if (i + 1 >= args.size())
          throw UsageError(
              args[i] + (args[i] == "--dsn" ? " needs a connection string" : " needs a file name"));
        globals[args[i]] = args[i + 1];
        ++i;
        continue;
      }
      if (args[i].rfind("-", 0) == 0) throw unknownOption(args[i]);
      break;
    }
    if (i >= args.size()) throw UsageError("no command given");
    for (const auto& c : commands()) {
      if (args[i] == c.name) call.command = &c;
    }
    if (!call.command) throw UsageError("unknown command \"" + args[i] + "\"");
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    auto options = call.command->options;
    options.insert(options.end(), kGlobalOptions.begin(), kGlobalOptions.end());
    if (asksForHelp(rest, options)) {
      env.out << commandHelp(*call.command);
      return written(call, kDone);
    }
    Arguments parsed(rest, options);
    call.commandLine = logCommandLine(args);
    for (const auto& option : kGlobalOptions) {
      if (!parsed.has(option.name)) continue;
      if (globals.count(option.name) != 0)
        throw UsageError(option.name + " is given more than once");
      globals[option.name] = *parsed.value(option.name);
    }
    if (globals.count("--dsn") != 0) call.dsn = globals["--dsn"];
    if (globals.count("--log") != 0) {
      if (globals["--log"].empty()) throw UsageError("--log needs a file name");
      call.logPath = std::filesystem::absolute(globals["--log"]).lexically_normal().string();
    }
    const int status = written(call, call.command->run(call, parsed));
    if (auto* core = call.madeCore())
      core->endLogRun((call.summary.empty() ? std::string() : call.summary + ", ") +
                      "exit status " + std::to_string(status));
    return status;
  } catch (const UsageError& e) {
    call.console.message("tarn-policy: " + std::string(e.what()));
    if (call.command) {
      call.console.message(std::string("Usage: tarn-policy ") + call.command->synopsis +
                           "\nTry 'tarn-policy " + call.command->name + " --help'.");
    } else {
      call.console.message("Try 'tarn-policy --help'.");
    }
    return kBadCommandLine;
  } catch (const ProgramEnd&) {
    call.fail("cannot use the catalogue on \"" + call.shownDsn() + "\"");
    return kFailed;
  } catch (const std::exception& e) {
    call.fail(e.what());
    return kFailed;
  }
}

}  // namespace tarn::policy::cli
