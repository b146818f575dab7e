// tarn-policy run and history: policies written and acted on in one go within caps and a window,
// recorded in the catalogue's run history, and that history read back.
#include <nlohmann/json.hpp>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/cli/commands.h"
#include "policy_manager/cli/interrupt.h"
#include "policy_manager/unattended/alerts.h"
#include "policy_manager/unattended/policy_run.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::cli {

namespace {

using namespace tarn::policy::runs;

std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + ("\"" + n + "\"");
  return text;
}

// A BadValue of the command line is a bad command line.
template <class F>
auto checked(F read) {
  try {
    return read();
  } catch (const BadValue& e) {
    throw UsageError(e.what());
  }
}

RunRequest runRequest(const Arguments& args) {
  RunRequest request;
  request.policies = args.positional();
  if (request.policies.empty()) throw UsageError("run needs the name of a policy");
  for (const auto& p : request.policies)
    if (p.find_first_of("\r\n") != std::string::npos)
      throw UsageError("a policy name holds no line end");
  request.listFile = listOption(args, "run");
  request.action = args.value("--action").value_or("move");
  if (request.action != "move" && request.action != "delete")
    throw UsageError("the action \"" + request.action + "\" is neither move nor delete");
  if (auto n = args.value("--max-files"))
    request.maxFiles = checked([&] { return parseCount(*n, "--max-files"); });
  if (auto n = args.value("--max-bytes"))
    request.maxBytes = checked([&] { return parseSize(*n, "--max-bytes"); });
  if (auto w = args.value("--window")) request.window = checked([&] { return parseWindow(*w); });
  return request;
}

int dryRun(Invocation& call, const RunRequest& request) {
  auto& out = call.env.out;
  RunStore store(call.dsn);
  Runner previewer(call.core(), *call.files(), store);
  Runner::Preview preview;
  try {
    preview = previewer.preview(request, [&](const Runner::PreviewedLine& seen) {
      const auto& line = seen.line;
      out << line.number << "  ";
      if (seen.capped) out << "beyond the cap  ";
      if (!line.splittable) {
        out << "cannot be split, the pass ends here: " << line.line << '\n';
      } else if (!line.problem.empty()) {
        out << "refused (" << line.problem << ")  " << line.from << '\n';
      } else {
        out << (line.fromExists ? "exists  " + std::to_string(line.size) + " bytes  " : "missing  ")
            << line.fromPath;
        if (request.action == "move") out << " -> " << line.toPath;
        out << '\n';
      }
    });
  } catch (const RunRefused& e) {
    call.fail(e.what());
    return kFailed;
  }
  out << "\nDry run: nothing written, moved, deleted or recorded.\n"
      << (preview.continuing ? "would continue " : "would write and act on ") << request.listFile
      << " from line " << preview.firstLine + 1 << '\n'
      << "files that would be " << (request.action == "move" ? "moved" : "deleted") << ": "
      << preview.totals.files << '\n'
      << "bytes: " << preview.totals.bytes << " (" << sizeText(preview.totals.bytes) << ")\n"
      << "sources missing: " << preview.totals.missing << '\n';
  if (preview.totals.problems > 0) out << "lines refused: " << preview.totals.problems << '\n';
  if (preview.cappedAt > 0)
    out << "a cap would stop the run before line " << preview.cappedAt << '\n';
  if (request.window && !request.window->contains(platform::clock().now()))
    out << "now is outside the window " << request.window->text() << ": a run would do nothing\n";
  return kDone;
}

}  // namespace

// The exit status of a closed run, after its summary.
int reportRun(Invocation& call, const RunRecord& r) {
  auto& out = call.env.out;
  out << "Run " << r.runId << ": " << outcomeText(r.outcome)
      << (r.message.empty() ? "" : " (" + r.message + ")") << '\n'
      << "list: " << r.listFile << ", from line " << r.firstLine + 1 << '\n'
      << "lines read: " << r.linesRead << '\n'
      << "files " << (r.action == "delete" ? "deleted" : "moved") << ": " << r.filesDone << '\n'
      << "bytes: " << r.bytesDone << " (" << sizeText(r.bytesDone) << ")\n";
  if (r.failures > 0) out << "failed: " << r.failures << " (see " << call.core().logPath() << ")\n";
  if (!r.alert.empty()) out << "alert: " << r.alert << '\n';
  switch (r.outcome) {
    case Outcome::Failed:
      return kFailed;
    case Outcome::Cap:
    case Outcome::Window:
    case Outcome::Interrupted:
      return r.failures > 0 ? kSomeFilesFailed : kStoppedEarly;
    default:
      return r.failures > 0 ? kSomeFilesFailed : kDone;
  }
}

namespace {

int runCommand(Invocation& call, const Arguments& args) {
  const RunRequest parsed = runRequest(args);
  passOptions(args);  // a bad one is refused before the catalogue is asked
  const bool dry = args.has("--dry-run");
  if (parsed.action == "delete" && !dry && !args.has("--yes"))
    throw UsageError("run --action delete deletes the listed files only with --yes");
  if (!call.startUp()) return kFailed;
  // A name that is not stored is a mistake of the command line, not a run that failed.
  for (const auto& p : parsed.policies) {
    if (!isListed(call, p)) {
      call.fail("no policy named \"" + p + "\"");
      return kFailed;
    }
  }
  RunStore store(call.dsn);
  store.ensureTables();
  call.prompter.answerQuestions(args.has("--create-folder") ? Answer::Yes : Answer::No,
                                "--create-folder");
  if (dry) return dryRun(call, parsed);

  setUpPasses(call, args);
  Interruptible signals;
  RunRequest request = parsed;
  request.stopRequested = &Interruptible::stopRequested;
  PassMonitor monitor(call.console, *call.files(), request.listFile,
                      request.action == "delete" ? PassKind::Delete : PassKind::Move);
  Runner runner(call.core(), *call.files(), store, &monitor);
  RunRecord record;
  try {
    record = runner.run(request);
  } catch (const RunRefused& e) {
    monitor.finish();
    call.fail(e.what());
    return kFailed;
  }
  monitor.finish();
  if (alertDue(record)) {
    record.alert = sendAlert(record, store.failures(record.runId), loadMailSettings());
    store.update(record);
  }
  return reportRun(call, record);
}

int historyCommand(Invocation& call, const Arguments& args) {
  if (!args.positional().empty()) throw UsageError("history takes no names (--policy NAME)");
  RunFilter filter;
  filter.policy = args.value("--policy").value_or("");
  if (auto since = args.value("--since")) {
    auto date = runtime::parseDate(*since);
    if (!date) throw UsageError("the date \"" + *since + "\" is no date (yyyy-mm-dd)");
    filter.since = *date;
  }
  if (auto n = args.value("--limit"))
    filter.limit = static_cast<int>(checked([&] { return parseCount(*n, "--limit"); }));
  if (!call.startUp()) return kFailed;
  RunStore store(call.dsn);
  store.ensureTables();
  const auto runs = store.list(filter);
  auto& out = call.env.out;
  if (args.has("--json")) {
    auto all = nlohmann::json::array();
    for (const auto& r : runs) {
      all.push_back({{"run", r.runId},
                     {"started", isoText(r.started)},
                     {"ended", r.ended ? nlohmann::json(isoText(*r.ended)) : nlohmann::json()},
                     {"host", r.host},
                     {"account", r.account},
                     {"schedule", r.schedule},
                     {"policies", r.policies},
                     {"action", r.action},
                     {"list", r.listFile},
                     {"firstLine", r.firstLine + 1},
                     {"linesRead", r.linesRead},
                     {"files", r.filesDone},
                     {"bytes", r.bytesDone},
                     {"failures", r.failures},
                     {"outcome", outcomeText(r.outcome)},
                     {"message", r.message},
                     {"alert", r.alert}});
    }
    out << all.dump(2) << '\n';
    return kDone;
  }
  if (runs.empty()) {
    out << "no runs\n";
    return kDone;
  }
  for (const auto& r : runs) {
    out << isoText(r.started) << "  " << outcomeText(r.outcome) << "  " << r.action << " "
        << r.filesDone << " files, " << sizeText(r.bytesDone) << ", " << r.failures << " failed  "
        << joinedNames(r.policies) << "  "
        << (r.schedule.empty() ? "by hand" : "schedule " + r.schedule) << " on " << r.host << " as "
        << r.account << '\n'
        << "    run " << r.runId << ", " << r.listFile << " lines " << r.firstLine + 1 << "-"
        << r.firstLine + r.linesRead
        << (r.ended ? ", ended " + isoText(*r.ended) : std::string(", not ended"))
        << (r.message.empty() ? "" : ": " + r.message) << '\n';
    if (!r.alert.empty()) out << "    alert: " << r.alert << '\n';
  }
  return kDone;
}

}  // namespace

std::vector<Command> runCommands() {
  return {
      {"run",
       "run POLICY... --list FILE [--action move|delete] [--max-files N] [--max-bytes SIZE] "
       "[--window HH:MM-HH:MM] [--dry-run] [--yes] [--create-folder] [--jobs N] "
       "[--max-rate RATE] [--max-files-per-second N]",
       "Writes the policies' list and acts on it in one go, within caps and a window.",
       "  --list FILE         the list; the new lines are appended, and only they are acted on\n"
       "  --action ACTION     move (default) or delete (which needs --yes)\n"
       "  --max-files N       stops once N files are done\n"
       "  --max-bytes SIZE    stops before the bytes done would pass SIZE (K, M, G, T in units\n"
       "                      of 1024; a single file larger than SIZE is still done, alone)\n"
       "  --window HH:MM-HH:MM\n"
       "                      runs only within this daily window (over midnight when it ends\n"
       "                      before it starts) and stops at its end\n"
       "  --dry-run           says what the run would do; writes, moves and records nothing\n"
       "  --create-folder     creates the list's folder when it is missing (one level)\n"
       "  --jobs N, --max-rate RATE, --max-files-per-second N\n"
       "                      the files in flight at once and how fast the pass may go, as\n"
       "                      for move (default: the hive's PassJobs, PassMaxRate and\n"
       "                      PassMaxFilesPerSecond)\n"
       "\n"
       "A run stops at a line boundary, with everything done so far durable and logged and\n"
       "the rest of the list untouched. Running the same command again continues the list\n"
       "where it stopped: lines already done are not done again. Ctrl-C or SIGTERM stops the\n"
       "run the same way. Every run is recorded in the catalogue (see history); a run that\n"
       "fails, stops at a cap or leaves failed lines sends an alert to syslog and, when the\n"
       "hive names a mail server, by mail.\n"
       "\n"
       "Exit status 4: stopped at a cap, the window's end or on request; run again to go on.\n",
       withPassOptions({{"--list", 1},
                        {"--action", 1},
                        {"--max-files", 1},
                        {"--max-bytes", 1},
                        {"--window", 1},
                        {"--dry-run", 0},
                        {"--yes", 0},
                        {"--create-folder", 0}}),
       runCommand},
      {"history",
       "history [--policy NAME] [--since DATE] [--limit N] [--json]",
       "Lists the recorded runs, newest first.",
       "  --policy NAME  only runs of this policy\n"
       "  --since DATE   only runs started on or after DATE (yyyy-mm-dd or mm/dd/yyyy)\n"
       "  --limit N      the newest N runs only\n"
       "  --json         one JSON array of runs\n"
       "\n"
       "Each run shows when it started, how it ended (running, finished, cap, window, failed,\n"
       "interrupted), what it did, who ran it where, its list lines and its message. A run\n"
       "whose host stopped reporting for ten minutes shows as interrupted.\n",
       {{"--policy", 1}, {"--since", 1}, {"--limit", 1}, {"--json", 0}},
       historyCommand},
  };
}

}  // namespace tarn::policy::cli
