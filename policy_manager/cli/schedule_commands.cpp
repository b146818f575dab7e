// tarn-policy schedule, due and daemon: schedules kept in the catalogue, the timer's single
// round of whatever is due, and the service that keeps checking by itself.
#include <nlohmann/json.hpp>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "policy_manager/cli/commands.h"
#include "policy_manager/cli/interrupt.h"
#include "policy_manager/unattended/alerts.h"
#include "policy_manager/unattended/owner_notices.h"
#include "policy_manager/unattended/run_tables.h"
#include "policy_manager/unattended/scheduler.h"

namespace tarn::policy::cli {

namespace {

using namespace tarn::policy::runs;

class StoredNames : public PolicyListView {
 public:
  void clear() override { names.clear(); }
  void addName(const std::string& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

template <class F>
auto checked(F read) {
  try {
    return read();
  } catch (const BadValue& e) {
    throw UsageError(e.what());
  }
}

std::string absoluteLocal(const std::string& name) {
  std::error_code failed;
  auto absolute = std::filesystem::absolute(name, failed);
  if (failed) throw UsageError("cannot tell where " + name + " is: " + failed.message());
  return absolute.lexically_normal().string();
}

// The volume a usage trigger watches: a folder of this machine, or a catalogue name
// (\\SERVER\SHARE, X:\) found below its root.
std::string usagePathOption(Invocation& call, const std::string& name) {
  if (name.rfind("\\\\", 0) == 0 || (name.size() >= 2 && name[1] == ':')) {
    try {
      return platform::resolveCatalogueName(name, call.files()->roots()).path;
    } catch (const runtime::RuntimeError&) {
      throw UsageError("the path \"" + name + "\" is no \\\\SERVER\\SHARE or X:\\ name");
    }
  }
  return absoluteLocal(name);
}

Schedule scheduleFrom(Invocation& call, const Arguments& args, const std::string& name) {
  Schedule s;
  s.name = name;
  for (const auto& p : args.all("--policy")) s.policies.push_back(p.front());
  s.action = args.value("--action").value_or("");
  if (s.action.empty()) throw UsageError("schedule add needs --action move|delete");
  const auto lists = args.value("--lists");
  if (!lists || lists->empty()) throw UsageError("schedule add needs --lists DIR");
  s.lists = absoluteLocal(*lists);
  const int triggers = args.has("--every") + args.has("--at") + args.has("--when-used-above");
  if (triggers != 1)
    throw UsageError("schedule add needs exactly one of --every, --at and --when-used-above");
  if (auto every = args.value("--every")) {
    s.trigger = Trigger::Every;
    s.everySeconds = checked([&] { return parseDuration(*every, "--every"); });
  } else if (auto at = args.value("--at")) {
    s.trigger = Trigger::Daily;
    s.atMinute = checked([&] { return parseDaily(*at); });
  } else {
    s.trigger = Trigger::Usage;
    s.highMark =
        checked([&] { return parsePercent(*args.value("--when-used-above"), "the high mark"); });
    const auto of = args.value("--of");
    const auto until = args.value("--until-below");
    if (!of || !until) throw UsageError("--when-used-above needs --of PATH and --until-below PCT");
    s.usagePath = usagePathOption(call, *of);
    s.lowMark = checked([&] { return parsePercent(*until, "the low mark"); });
  }
  if (s.trigger != Trigger::Usage && (args.has("--of") || args.has("--until-below")))
    throw UsageError("--of and --until-below belong to --when-used-above");
  if (auto every = args.value("--check-every"))
    s.checkSeconds = checked([&] { return parseDuration(*every, "--check-every"); });
  if (auto w = args.value("--window")) s.window = checked([&] { return parseWindow(*w); });
  if (auto n = args.value("--max-files"))
    s.maxFiles = checked([&] { return parseCount(*n, "--max-files"); });
  if (auto n = args.value("--max-bytes"))
    s.maxBytes = checked([&] { return parseSize(*n, "--max-bytes"); });
  if (auto n = args.value("--notify-owners"))
    s.notifyDays = static_cast<int>(checked([&] { return parseCount(*n, "--notify-owners"); }));
  return s;
}

int addSchedule(Invocation& call, const Arguments& args) {
  if (args.positional().size() != 2) throw UsageError("schedule add takes one schedule name");
  Schedule s = scheduleFrom(call, args, args.positional()[1]);
  if (!call.startUp()) return kFailed;
  StoredNames stored;
  call.core().ShowDefinitions(stored);
  for (auto& n : stored.names) n = runtime::toText(n);
  checked([&] {
    validateSchedule(s, stored.names, call.files()->roots());
    return 0;
  });
  // Notices that cannot be sent announce nothing, and the schedule would then never act.
  if (s.notifyDays) {
    const MailSettings mail = loadMailSettings();
    if (mail.server.empty() || mail.from.empty())
      throw UsageError(std::string("--notify-owners needs a mail server: MailServer and MailFrom "
                                   "under ") +
                       kAlertsKey + " in the hive");
    if (!ownerAddressesNamed())
      throw UsageError(std::string("--notify-owners needs the owners' addresses: OwnerAddresses "
                                   "under ") +
                       kAlertsKey + " in the hive, naming a file of \"OWNER address\" lines");
    checked([] {
      OwnerAddresses::fromHive();
      return 0;
    });
  }
  ScheduleStore store(call.dsn);
  checked([&] {
    store.add(s);
    return 0;
  });
  call.env.out << "Schedule \"" << s.name << "\" added: " << s.triggerText() << '\n';
  return kDone;
}

int listSchedules(Invocation& call, const Arguments& args) {
  if (!call.startUp()) return kFailed;
  RunStore(call.dsn).ensureTables();
  const auto all = ScheduleStore(call.dsn).list();
  const auto now = platform::clock().now();
  auto& out = call.env.out;
  if (args.has("--json")) {
    auto list = nlohmann::json::array();
    for (const auto& s : all) {
      list.push_back(
          {{"name", s.name},
           {"policies", s.policies},
           {"action", s.action},
           {"lists", s.lists},
           {"trigger", s.triggerText()},
           {"window", s.window ? s.window->text() : ""},
           {"maxFiles", s.maxFiles ? nlohmann::json(*s.maxFiles) : nlohmann::json()},
           {"maxBytes", s.maxBytes ? nlohmann::json(*s.maxBytes) : nlohmann::json()},
           {"notifyOwnersDays", s.notifyDays ? nlohmann::json(*s.notifyDays) : nlohmann::json()},
           {"enabled", s.enabled},
           {"next", nextRunText(s, now)},
           {"lockedBy", s.lockedBy}});
    }
    out << list.dump(2) << '\n';
    return kDone;
  }
  if (all.empty()) out << "no schedules\n";
  for (const auto& s : all) {
    std::string policies;
    for (const auto& p : s.policies) policies += (policies.empty() ? "\"" : ", \"") + p + "\"";
    out << s.name << (s.enabled ? "" : " (disabled)") << ": " << s.action << " " << policies << ", "
        << s.triggerText();
    if (s.window) out << ", within " << s.window->text();
    if (s.maxFiles) out << ", at most " << *s.maxFiles << " files";
    if (s.maxBytes) out << ", at most " << sizeText(*s.maxBytes);
    if (s.notifyDays) out << ", owners told " << *s.notifyDays << " days ahead";
    out << "\n    lists in " << s.lists << "; next: " << nextRunText(s, now);
    if (!s.lockedBy.empty()) out << "; running on " << s.lockedBy;
    if (!s.rowProblem.empty()) out << "; cannot run: " << s.rowProblem;
    out << '\n';
  }
  return kDone;
}

int scheduleCommand(Invocation& call, const Arguments& args) {
  if (args.positional().empty())
    throw UsageError("schedule needs add, list, remove, disable or enable");
  const std::string what = args.positional().front();
  if (what == "add") return addSchedule(call, args);
  if (what == "list") return listSchedules(call, args);
  if (what != "remove" && what != "disable" && what != "enable")
    throw UsageError("unknown schedule command \"" + what + "\"");
  if (args.positional().size() != 2)
    throw UsageError("schedule " + what + " takes one schedule name");
  const std::string name = args.positional()[1];
  if (!call.startUp()) return kFailed;
  RunStore(call.dsn).ensureTables();
  ScheduleStore store(call.dsn);
  const bool found =
      what == "remove" ? store.remove(name) : store.setEnabled(name, what == "enable");
  if (!found) {
    call.fail("no schedule named \"" + name + "\"");
    return kFailed;
  }
  call.env.out << "Schedule \"" << name << "\" "
               << (what == "remove"   ? "removed"
                   : what == "enable" ? "enabled"
                                      : "disabled")
               << '\n';
  return kDone;
}

// One round of due schedules; the status of the worst run.
int dueRound(Invocation& call, Scheduler& scheduler) {
  int status = kDone;
  for (const auto& turn : scheduler.runDue(&Interruptible::stopRequested)) {
    if (!turn.ran) {
      call.env.out << turn.schedule << ": not run, " << turn.note << '\n';
      continue;
    }
    call.env.out << turn.schedule << ": ";
    const int ran = reportRun(call, *turn.run);
    if (ran == kFailed || (ran != kDone && status == kDone) ||
        (ran == kSomeFilesFailed && status == kStoppedEarly))
      status = ran;
  }
  call.env.out.flush();
  return status;
}

int dueCommand(Invocation& call, const Arguments& args) {
  if (!args.positional().empty()) throw UsageError("due takes no arguments");
  passOptions(args);
  if (!call.startUp()) return kFailed;
  setUpPasses(call, args);
  RunStore(call.dsn).ensureTables();
  Interruptible signals;
  Scheduler scheduler(call.core(), *call.files(), call.dsn, loadMailSettings());
  return dueRound(call, scheduler);
}

int daemonCommand(Invocation& call, const Arguments& args) {
  if (!args.positional().empty()) throw UsageError("daemon takes no arguments");
  std::int64_t interval = 60;
  if (auto every = args.value("--interval"))
    interval = checked([&] { return parseDuration(*every, "--interval"); });
  passOptions(args);
  if (!call.startUp()) return kFailed;
  setUpPasses(call, args);
  RunStore(call.dsn).ensureTables();
  Interruptible signals;
  journal(false, "daemon started, checking every " + runs::durationText(interval));
  while (!Interruptible::stopRequested()) {
    try {
      Scheduler scheduler(call.core(), *call.files(), call.dsn, loadMailSettings());
      dueRound(call, scheduler);
    } catch (const runtime::RuntimeError& e) {
      // The catalogue may be away for a while; the daemon keeps trying.
      journal(true, "cannot run the schedules: " + runtime::errorText(e));
      call.fail("cannot run the schedules: " + runtime::errorText(e));
    }
    Interruptible::sleepFor(static_cast<int>(interval));
  }
  journal(false, "daemon stopped");
  return kDone;
}

}  // namespace

std::vector<Command> scheduleCommands() {
  return {
      {"schedule",
       "schedule (add NAME ... | list [--json] | remove NAME | disable NAME | enable NAME)",
       "Keeps the plan of unattended runs in the catalogue, for every host to see.",
       "  add NAME --policy P... --action move|delete --lists DIR\n"
       "      (--every DURATION | --at \"daily HH:MM\" | --when-used-above PCT --of PATH\n"
       "       --until-below PCT) [--check-every DURATION] [--window HH:MM-HH:MM]\n"
       "      [--max-files N] [--max-bytes SIZE] [--notify-owners DAYS]\n"
       "                        a new schedule; NAME (letters, digits, . _ -) names its lists\n"
       "    --policy P          a policy to run; give it once for each, in order\n"
       "    --action ACTION     move or delete\n"
       "    --lists DIR         the folder each run's list is written to (NAME-DATE-TIME.txt)\n"
       "    --every DURATION    runs every DURATION (90s, 15m, 6h, 1d)\n"
       "    --at \"daily HH:MM\"  runs once a day at that time (or on the first check after it)\n"
       "    --when-used-above PCT --of PATH --until-below PCT\n"
       "                        runs when the volume holding PATH (a folder below the roots,\n"
       "                        or \\\\SERVER\\SHARE) is used above PCT, and stops the run once "
       "it\n"
       "                        is below the low mark\n"
       "    --check-every DURATION  how often a usage trigger looks (default 5m)\n"
       "    --window, --max-files, --max-bytes  bound each run as for run\n"
       "    --notify-owners DAYS  mails each owner one digest of their files the schedule\n"
       "                        will act on, and acts only on files announced DAYS or more\n"
       "                        before that still match (addresses: the file the hive value\n"
       "                        OwnerAddresses names, one \"OWNER address\" a line)\n"
       "  list [--json]         the schedules, with their next run\n"
       "  remove NAME           forgets the schedule (its runs stay in the history)\n"
       "  disable NAME, enable NAME\n"
       "\n"
       "A bad value is refused with the value named, and nothing is stored. Schedules run\n"
       "from tarn-policy due (a timer) or tarn-policy daemon.\n",
       {{"--policy", 1},
        {"--action", 1},
        {"--lists", 1},
        {"--every", 1},
        {"--at", 1},
        {"--when-used-above", 1},
        {"--of", 1},
        {"--until-below", 1},
        {"--check-every", 1},
        {"--window", 1},
        {"--max-files", 1},
        {"--max-bytes", 1},
        {"--notify-owners", 1},
        {"--json", 0}},
       scheduleCommand},
      {"due", "due [--jobs N] [--max-rate RATE] [--max-files-per-second N]",
       "Runs once whatever schedule is due, then ends (for a systemd timer or cron).",
       "Each due schedule runs under a lock in the catalogue, so no schedule runs twice at\n"
       "once on one host or on several; a host that dies lets its lock go after ten minutes.\n"
       "A schedule whose last run stopped early continues that run's list. Prints one line\n"
       "per schedule and each run's summary.\n"
       "\n"
       "  --jobs N, --max-rate RATE, --max-files-per-second N\n"
       "          the files in flight at once and how fast each run's pass may go, as for\n"
       "          move (default: the hive's PassJobs, PassMaxRate and PassMaxFilesPerSecond)\n"
       "\n"
       "Exit status: the worst of the runs (1 failed, 3 failed lines, 4 stopped early).\n",
       withPassOptions({}), dueCommand},
      {"daemon",
       "daemon [--interval DURATION] [--jobs N] [--max-rate RATE] [--max-files-per-second N]",
       "Checks the schedules by itself every DURATION (default 1m) until stopped.",
       "  --interval DURATION  how long to wait between rounds (a usage trigger is still only\n"
       "                       looked at once per its --check-every)\n"
       "  --jobs N, --max-rate RATE, --max-files-per-second N\n"
       "                       as for due, for every run\n"
       "\n"
       "SIGTERM or Ctrl-C ends it after the line in hand; a run it stops continues on the next\n"
       "round. Its own news goes to syslog.\n",
       withPassOptions({{"--interval", 1}}), daemonCommand},
  };
}

}  // namespace tarn::policy::cli
