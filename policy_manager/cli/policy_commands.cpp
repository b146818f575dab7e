// tarn-policy's policy commands: list, show, save, remove and write. Every statement, criterion
// and list line comes from the core, exactly as the windows get them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/runtime/conversions.h"
#include "platform/paths.h"
#include "policy_manager/cli/commands.h"
#include "policy_manager/cli/interrupt.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/unattended/pass_history.h"

namespace tarn::policy::cli {

namespace {

using runtime::RuntimeError;

class NameList : public PolicyListView {
 public:
  void clear() override { names.clear(); }
  void addName(const std::string& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Why a policy gave no query: it is not stored, or it has no criteria.
void explainNoData(Invocation& call, const std::string& name) {
  if (isListed(call, name)) {
    call.fail("policy " + quoted(name) + " has no criteria, so it selects no files");
  } else {
    call.fail("no policy named " + quoted(name) + ": tarn-policy list shows the policies");
  }
}

// A box the window's action would show for a failure it catches itself.
void reportAction(Invocation& call, const RuntimeError& e) {
  call.prompter.show(runtime::errorText(e), "cmdExecute_Click method", Icon::Information,
                     Buttons::OK);
}

// A name on a line of its own: the characters that would end or hide the line written out.
std::string escapedName(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      const char* digits = "0123456789abcdef";
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

int listCommand(Invocation& call, const Arguments& args) {
  if (!args.positional().empty()) throw UsageError("list takes no arguments");
  if (!call.startUp()) return kFailed;
  const int before = call.prompter.failuresShown();
  NameList list;
  call.core().ShowDefinitions(list);
  for (const auto& name : list.names) call.env.out << escapedName(name) << '\n';
  return call.prompter.failuresShown() == before ? kDone : kFailed;
}

int showCommand(Invocation& call, const Arguments& args) {
  const auto& names = args.positional();
  if (names.empty()) throw UsageError("show needs the name of a policy");
  if (!call.startUp()) return kFailed;
  std::string text;
  try {
    text = viewCriteriaText(call.core(), names);
  } catch (const RuntimeError& e) {
    reportAction(call, e);
    return kFailed;
  }
  // The criteria come padded to their column's width: a terminal shows them without the blanks.
  std::istringstream lines(unixLineEnds(text));
  for (std::string line; std::getline(lines, line);)
    call.env.out << withoutTrailingBlanks(line) << '\n';
  int status = kDone;
  for (const auto& name : names) {
    const int before = call.prompter.failuresShown();
    const std::string query = call.core().getQuery(withoutTrailingBlanks(name));
    if (call.prompter.failuresShown() != before || query.empty()) {
      status = kFailed;
    } else if (query == "nodata") {
      explainNoData(call, name);
      status = kFailed;
    } else {
      call.env.out << "\nQuery of " << quoted(withoutTrailingBlanks(name)) << ":\n"
                   << query << '\n';
    }
  }
  return status;
}

// The field of the editor's list that `text` names, in any case.
const FieldDefinition& field(const std::string& text) {
  for (const auto& f : fieldDefinitions()) {
    if (runtime::equalsNoCase(text, f.name)) return f;
  }
  std::string known;
  for (const auto& f : fieldDefinitions()) known += std::string(known.empty() ? "" : ", ") + f.name;
  throw UsageError("unknown field " + quoted(text) + "; the fields are: " + known);
}

// The operator entry whose text, blanks aside, is `text` (LIKE in any case).
const std::string& operatorEntry(const std::string& text) {
  for (const auto& op : operatorTexts()) {
    auto begin = op.find_first_not_of(' ');
    auto end = op.find_last_not_of(' ');
    if (runtime::equalsNoCase(op.substr(begin, end - begin + 1), text)) return op;
  }
  throw UsageError("unknown operator " + quoted(text) + "; the operators are: = < > <= >= <> LIKE");
}

// The lines of a list file (0 for one that is not there).
std::int64_t lineCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t lines = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    lines += std::count(buffer, buffer + in.gcount(), '\n');
  }
  return lines;
}

// Makes every missing level of the list's folder; false, after saying why, when one cannot be.
bool makeFolders(Invocation& call, const std::filesystem::path& folder) {
  std::error_code failed;
  if (std::filesystem::is_directory(folder, failed)) return true;
  std::filesystem::create_directories(folder, failed);
  if (!failed) return true;
  call.fail("cannot make the folder " + folder.string() + " for the list: " + failed.message());
  return false;
}

// Why the list could not be written when its folder is not there: a file standing where a folder
// of its path should be (which no --create-folder mends), or the folder missing. Empty when the
// folder is there: the core's own box said what went wrong.
std::string missingFolderReason(const std::filesystem::path& folder) {
  if (folder.empty()) return {};  // the working folder
  std::error_code failed;
  for (auto at = folder; !at.empty(); at = at.parent_path()) {
    if (std::filesystem::is_directory(at, failed)) {
      if (at == folder) return {};
      break;
    }
    if (std::filesystem::exists(at, failed)) return ": " + at.string() + " is a file, not a folder";
    if (at == at.parent_path()) break;
  }
  return ": the folder " + folder.string() + " does not exist (--create-folder makes it)";
}

bool isDateField(const FieldDefinition& f) {
  return std::string_view(f.name).ends_with(" Date");
}

int saveCommand(Invocation& call, const Arguments& args) {
  if (args.positional().size() != 1)
    throw UsageError(args.positional().empty() ? "save needs the name of the policy"
                                               : "save takes one policy name");
  const std::string name = args.positional().front();
  const std::string destination = args.value("--destination").value_or("");
  if (name.empty() || destination.empty()) {
    call.console.message("Missing Data: Please enter a name and destination for the definition");
    return kBadCommandLine;
  }
  // The destination is where the policy's files go on the managed servers: a Windows name.
  try {
    platform::resolveCatalogueName(destination, call.files()->roots());
  } catch (const RuntimeError&) {
    throw UsageError("the destination " + quoted(destination) +
                     " is no Windows folder name: give a drive folder such as E:\\Archive or a "
                     "share folder such as \\\\SERVER\\SHARE\\Archive");
  }
  // Each criterion as the editor's Add button builds it, checked before anything is stored.
  std::vector<std::string> criteria;
  for (const auto& c : args.all("--criterion")) {
    const FieldDefinition& f = field(c[0]);
    const std::string& op = operatorEntry(c[1]);
    try {
      criteria.push_back(buildCriterion(f.name, op, c[2]));
    } catch (const RuntimeError& e) {
      call.prompter.show(runtime::errorText(e), "cmdAdd_click method", Icon::Information,
                         Buttons::OK);
      throw UsageError(
          f.form == ValueForm::Bytes
              ? std::string(f.name) +
                    " takes a number of megabytes, such as 2 or 0.5: " + quoted(c[2]) + " is none"
              : "the " + std::string(f.name) + " value " + quoted(c[2]) + " makes no criterion");
    }
    // The server would refuse a date that is no date only when the policy's list is written.
    if (isDateField(f) && op.find("LIKE") == std::string::npos && !runtime::parseDate(c[2]))
      throw UsageError(std::string(f.name) + " takes a date as mm/dd/yyyy: " + quoted(c[2]) +
                       " is no date");
  }
  if (!call.startUp()) return kFailed;
  if (!call.core().savePolicy(criteria, name, destination, !args.has("--flat"))) {
    call.console.message("Operation Failed: Unable to Save Definition");
    return kFailed;
  }
  call.env.out << "Policy " << quoted(name) << " saved with " << criteria.size()
               << (criteria.size() == 1 ? " criterion" : " criteria") << '\n';
  if (criteria.empty()) call.fail("a policy without criteria selects no files: write stops at it");
  return kDone;
}

int removeCommand(Invocation& call, const Arguments& args) {
  if (args.positional().size() != 1) throw UsageError("remove takes one policy name");
  const std::string name = withoutTrailingBlanks(args.positional().front());
  if (!call.startUp()) return kFailed;
  if (!isListed(call, name)) {
    call.fail("no policy named " + quoted(name) + ": tarn-policy list shows the policies");
    return kFailed;
  }
  if (!call.core().deletePolicy(name)) return kFailed;
  call.env.out << "Policy " << quoted(name) << " removed\n";
  return kDone;
}

int writeCommand(Invocation& call, const Arguments& args) {
  const auto& names = args.positional();
  if (names.empty()) throw UsageError("write needs the name of a policy");
  const std::string list = listOption(args, "write");
  const bool move = args.has("--move");
  if (!call.startUp()) return kFailed;

  const auto folder = std::filesystem::path(list).parent_path();
  if (args.has("--create-folder") && !makeFolders(call, folder)) return kFailed;
  call.prompter.answerQuestions(args.has("--create-folder") ? Answer::Yes : Answer::No,
                                "--create-folder");
  const std::int64_t linesBefore = lineCount(list);
  PassMonitor monitor(call.console, *call.files(), list, PassKind::Move);
  // Only the moves stop at a signal; writing the list alone ends as the signal says. With its move
  // the write is a run like every other, recorded in the run history.
  std::optional<Interruptible> interrupt;
  runs::PassHistory history(call.dsn, call.core().logPath(), "from tarn-policy");
  runs::RecordingObserver recording(history, &monitor);
  if (move) {
    // The hive's pace for the passes (write takes no pass options of its own).
    setUpPasses(call, args);
    interrupt.emplace();
    call.core().setPassObserver(&recording);
    call.core().setPassStopCheck(interrupt->stopCheck());
    history.begin("write-move", list, names);
  }
  const WriteOutcome outcome = writePolicyLists(call.core(), names, move, list);
  call.core().setPassStopCheck({});
  if (move)
    history.end(!outcome.failure && outcome.anyWritten(), call.core().passLinesRead(),
                call.core().passStopped());
  call.core().setPassObserver(nullptr);
  monitor.finish();

  int status = kDone;
  for (std::size_t i = 0; i < outcome.written.size(); ++i) {
    if (!outcome.written[i]) {
      call.fail("the list of policy " + quoted(names[i]) + " was not written" +
                (move ? " or its files not moved" : "") + missingFolderReason(folder));
      status = kFailed;
    }
  }
  if (outcome.failure) {
    reportAction(call, *outcome.failure);
    // Past the last policy only closing the connection can have failed: every list was written.
    if (outcome.written.size() < names.size()) {
      const std::string& stopped = names[outcome.written.size()];
      if (call.core().getQuery(withoutTrailingBlanks(stopped)) == "nodata")
        explainNoData(call, stopped);
      call.fail("nothing written for policy " + quoted(stopped) +
                (outcome.written.size() + 1 < names.size() ? " or the policies after it" : ""));
    }
    return kFailed;
  }
  if (!outcome.anyWritten()) return kFailed;

  std::string written;
  for (std::size_t i = 0; i < outcome.written.size(); ++i) {
    if (outcome.written[i]) written += (written.empty() ? "" : ", ") + quoted(names[i]);
  }
  call.env.out << "Execution successful: " << written << " written to " << list << " ("
               << countText(lineCount(list) - linesBefore, "line") << ")\n";
  if (move) {
    // Writing the lists again would add their lines once more: the move alone finishes them,
    // and the policies a signal kept from the list are written after it.
    std::string next = "the list is written; tarn-policy move --list " + list + " moves the rest";
    if (outcome.written.size() < names.size()) {
      std::string rest;
      for (auto name = names.begin() + static_cast<std::ptrdiff_t>(outcome.written.size());
           name != names.end(); ++name)
        rest += " " + quoted(*name);
      next = "the list holds the lines of " + written + "; tarn-policy move --list " + list +
             " moves the rest of them, then tarn-policy write" + rest + " --list " + list +
             " --move does the policies not written";
    }
    const int moved = passSummary(call, list, PassKind::Move, monitor, &*interrupt, next);
    if (moved != kDone && status == kDone) status = moved;
    if (moved > kSomeFilesFailed) status = moved;  // interrupted
  }
  return status;
}

}  // namespace

// The server finds names without regard to case and trailing blanks.
bool isListed(Invocation& call, const std::string& name) {
  NameList list;
  call.core().ShowDefinitions(list);
  return std::any_of(list.names.begin(), list.names.end(), [&](const std::string& listed) {
    return runtime::equalsNoCase(withoutTrailingBlanks(listed), withoutTrailingBlanks(name));
  });
}

std::vector<Command> policyCommands() {
  return {
      {"list",
       "[--dsn CONNECTION] list",
       "Prints the stored policies' names, one a line.",
       "The names come as the main window lists them: each once, in the server's order of\n"
       "names, without trailing blanks. The policy tables are made when the catalogue has none.\n"
       "So that every line is one name, a backslash in a name is written \\\\, a line end\n"
       "\\n or \\r, a tab \\t and any other control character \\xHH.\n",
       {},
       listCommand},
      {"show",
       "[--dsn CONNECTION] show NAME...",
       "Prints the policies' criteria as View Policy Criteria shows them, then each query.",
       "For every named policy with criteria: its name, then each criterion as stored. Then for\n"
       "each policy the SELECT that its list is written from. A policy that is not stored or\n"
       "has no criteria gives exit status 1.\n",
       {},
       showCommand},
      {"save",
       "[--dsn CONNECTION] save NAME --destination FOLDER [--flat] --criterion FIELD OPERATOR "
       "VALUE...",
       "Stores a policy; a policy of the same name is replaced, keeping its identity.",
       "  --destination FOLDER   where the policy's files go, a Windows name (E:\\Archive or\n"
       "                         \\\\SERVER\\SHARE\\folder); the folders below the scanned\n"
       "                         partition are kept below it\n"
       "  --flat                 clears the keep-structure flag (stored only: the files keep\n"
       "                         their folders below the destination either way)\n"
       "  --criterion FIELD OPERATOR VALUE\n"
       "                         one condition, as the editor's Add button builds it; give it\n"
       "                         once for each condition: all of them must hold\n"
       "\n"
       "The values are checked before anything is stored (exit status 2): the destination must\n"
       "be a Windows folder name, a Size a number, a date a date.\n"
       "\n"
       "FIELD (any case): Access Date, Creation Date, Modified Date (mm/dd/yyyy), Directory,\n"
       "  Domain, File Extension (.ext or ext), File Name (no extension), Owner, Partition\n"
       "  (D:\\), Partition Group, Path (D:\\Temp), Server, Size (in MB: 0.5, 2, 100).\n"
       "OPERATOR: = < > <= >= <> LIKE (LIKE takes the value's own % and _ wildcards).\n"
       "\n"
       "Example:\n"
       "  tarn-policy save 'Old Logs' --destination 'E:\\Archive\\Old Logs' \\\n"
       "      --criterion 'File Extension' = log --criterion 'Modified Date' '<' 01/01/2024\n",
       {{"--destination", 1}, {"--flat", 0}, {"--criterion", 3}},
       saveCommand},
      {"remove",
       "[--dsn CONNECTION] remove NAME",
       "Deletes a policy and its criteria.",
       "Exit status 1 when no policy of that name is stored.\n",
       {},
       removeCommand},
      {"write",
       "[--dsn CONNECTION] write NAME... --list FILE [--move] [--create-folder]",
       "Appends the policies' files to a list, in the order given, and with --move moves them.",
       "  --list FILE       the list: one line per file, \"SOURCE\",\"DESTINATION\"; an existing\n"
       "                    list keeps its lines and the new ones follow\n"
       "  --move            after each policy's lines, moves the files of the whole list (so\n"
       "                    with several policies the earlier lines come round again; their\n"
       "                    files, already at their destinations, count as already moved)\n"
       "  --create-folder   makes the list's folder, every missing level of it; without it\n"
       "                    the question is answered No and nothing is written\n"
       "\n"
       "A policy that is not stored or has no criteria stops the command there (status 1).\n"
       "Ctrl-C or SIGTERM during a move ends it at a line, as for move, and no policy after\n"
       "it is written; the message says how to finish (tarn-policy move --list FILE moves the\n"
       "rest of the listed files).\n",
       {{"--list", 1}, {"--move", 0}, {"--create-folder", 0}},
       writeCommand},
  };
}

}  // namespace tarn::policy::cli
