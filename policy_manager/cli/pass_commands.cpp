// tarn-policy's passes over a list: move, undo and delete, each with a dry run that only tells
// what the pass would do, and the cleanup of what killed passes left behind.
#include <algorithm>
#include <filesystem>

#include "policy_manager/cli/commands.h"
#include "policy_manager/cli/interrupt.h"
#include "policy_manager/core/actions.h"
#include "policy_manager/core/list_state.h"
#include "policy_manager/unattended/pass_history.h"

namespace tarn::policy::cli {

namespace {

const char* verbOf(PassKind kind) {
  return kind == PassKind::Move ? "moved" : kind == PassKind::Undo ? "restored" : "deleted";
}

// Why a line cannot be split into a source and a destination.
std::string whyNotSplit(const std::string& line) {
  if (line.empty()) return "a blank line";
  if (line.find(',') == std::string::npos) return "no comma between the source and the destination";
  return "the source or the destination is missing";
}

// A pass reads its list twice (the targets are checked before the first file moves), and as
// long as it was when the pass began: a pipe or a device gives it no such list.
bool plainList(Invocation& call, const std::string& list) {
  platform::FileStatus status;
  try {
    status = call.files()->fileSystem().status(call.files()->localFile(list, true));
  } catch (const runtime::RuntimeError&) {
    return true;  // the pass tells why it cannot read it
  }
  // A folder is the pass's own to refuse, with what to do.
  if (!status.exists || status.isRegular || status.isDirectory) return true;
  call.fail("the list " + list +
            " is no plain file (a pipe or a device) and is not read: save it to a file and name "
            "that");
  return false;
}

int dryRun(Invocation& call, const std::string& list, PassKind kind, const char* name) {
  auto& out = call.env.out;
  PassPreview totals;
  std::optional<PreviewLine> end;  // the line that cannot be split, told of once the rest is known
  try {
    totals = previewPass(*call.files(), list, kind, [&](const PreviewLine& line) {
      if (!line.splittable) {
        end = line;
        return;
      }
      out << line.number << "  ";
      if (!line.problem.empty()) {
        out << "refused (" << line.problem << ")  " << line.from;
        if (kind != PassKind::Delete) out << " -> " << line.to;
        out << '\n';
        return;
      }
      out << (line.fromExists ? "exists  " + std::to_string(line.size) + " bytes  " : "missing  ")
          << line.fromPath;
      if (kind != PassKind::Delete) {
        out << " -> " << line.toPath;
        if (line.fromExists && line.toExists) out << "  (replaces the file there)";
      }
      out << '\n';
    });
  } catch (const runtime::RuntimeError& e) {
    call.fail(listProblem(list, e));
    return kFailed;
  }
  if (end) {
    out << end->number << "  ";
    if (!totals.endedEarly && end->line.empty()) {
      out << "blank: the list ends here\n";
    } else {
      out << "cannot be split (" << whyNotSplit(end->line) << "), the pass ends here";
      if (!end->line.empty()) out << ": " << end->line;
      out << '\n';
    }
  }
  const auto& roots = call.files()->roots();
  out << "\nDry run of " << name << " over " << list << ": nothing changed, nothing logged.\n"
      << "names found below UncRoot " << roots.uncRoot << " and DriveRoot " << roots.driveRoot
      << '\n'
      << "lines: " << totals.lines << '\n'
      << "files that would be " << verbOf(kind) << ": " << totals.files << '\n'
      << "bytes: " << totals.bytes << " (" << sizeText(totals.bytes) << ")\n"
      << (kind == PassKind::Undo ? "files missing at their destination: " : "sources missing: ")
      << totals.missing << '\n';
  if (totals.problems > 0) out << "lines refused: " << totals.problems << '\n';
  if (totals.endedEarly) {
    out << "the pass would end at line " << totals.lines
        << "; the lines after it would not be read\n";
    // As the pass itself would end: not every line handled.
    return kSomeFilesFailed;
  }
  return kDone;
}

int passCommand(Invocation& call, const Arguments& args, PassKind kind) {
  const char* name = call.command->name;
  if (!args.positional().empty())
    throw UsageError(std::string(name) + " takes no names: the list says which files");
  const std::string list = listOption(args, name);
  const bool dry = args.has("--dry-run");
  if (kind == PassKind::Delete) {
    if (dry && args.has("--yes")) throw UsageError("--yes and --dry-run exclude each other");
    if (!dry && !args.has("--yes"))
      throw UsageError("delete deletes the listed files only with --yes (--dry-run shows which)");
  }
  passOptions(args);  // a bad one is refused before the list is looked at
  if (!plainList(call, list)) return kFailed;
  if (dry) return dryRun(call, list, kind, name);
  setUpPasses(call, args);
  PolicyManager& core = call.core();
  PassMonitor monitor(call.console, *call.files(), list, kind);
  Interruptible interrupt;
  // Recorded in the run history like every other run.
  runs::PassHistory history(call.dsn, core.logPath(), "from tarn-policy");
  runs::RecordingObserver recording(history, &monitor);
  core.setPassObserver(&recording);
  core.setPassStopCheck(interrupt.stopCheck());
  history.begin(name, list, {});
  const bool ok = kind == PassKind::Move   ? core.MoveExisting(list)
                  : kind == PassKind::Undo ? core.undoMove(list)
                                           : core.DeleteExisting(list);
  history.end(ok, core.passLinesRead(), core.passStopped());
  core.setPassStopCheck({});
  core.setPassObserver(nullptr);
  monitor.finish();
  if (!ok) {
    // A list that cannot be read is the usual reason; say it plainly after the core's box.
    try {
      std::string first;
      call.files()->openText(list, true).readLine(first);
    } catch (const runtime::RuntimeError& e) {
      call.fail(listProblem(list, e));
      return kFailed;
    }
    call.fail(std::string("the ") + name + " did not run to the end" +
              (monitor.filesDone() > 0
                   ? "; " + countText(monitor.filesDone(), "file") + " had been " + verbOf(kind)
                   : std::string()));
    return kFailed;
  }
  return passSummary(call, list, kind, monitor, &interrupt);
}

int moveCommand(Invocation& call, const Arguments& args) {
  return passCommand(call, args, PassKind::Move);
}
int undoCommand(Invocation& call, const Arguments& args) {
  return passCommand(call, args, PassKind::Undo);
}
int deleteCommand(Invocation& call, const Arguments& args) {
  return passCommand(call, args, PassKind::Delete);
}

int cleanupCommand(Invocation& call, const Arguments& args) {
  if (!args.positional().empty())
    throw UsageError("cleanup takes no names: the list says which folders");
  const auto list = args.value("--list");
  if (!list || list->empty()) throw UsageError("cleanup needs --list FILE");
  const auto removed = call.core().removeStaleTemporaries(*list);
  if (removed < 0) return kFailed;
  call.env.out << removed << " stale temporary files removed\n";
  return kDone;
}

}  // namespace

// A line that cannot be split ends the pass as if the list ended there: the lines after it were
// never handled, which a scheduled run must not take for success. Told from the list as the
// pass read it: lines appended since, or a list saved anew, say nothing of that pass.
bool readWholeList(Invocation& call) {
  const std::int64_t line = call.core().passEndedEarlyAt();
  if (line == 0) return true;
  call.fail("line " + std::to_string(line) +
            " of the list cannot be split: the pass ended there, the lines after it were not "
            "read");
  return false;
}

std::string countText(std::int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string listProblem(const std::string& list, const runtime::RuntimeError& e) {
  switch (e.number()) {
    case runtime::err::kFileNotFound:
      return "the list " + list + " does not exist";
    case runtime::err::kPathNotFound:
      return "the folder of the list " + list + " does not exist";
    case runtime::err::kPermissionDenied:
      return "the list " + list + " may not be read (permission denied)";
    case runtime::err::kPathFileAccess:
      if (std::error_code failed; std::filesystem::is_directory(list, failed))
        return "the list " + list + " is a folder: name a list file";
      return "cannot read the list " + list + ": " + runtime::errorText(e);
    default:
      return "cannot read the list " + list + ": " + runtime::errorText(e);
  }
}

int passSummary(Invocation& call, const std::string& list, PassKind kind,
                const PassMonitor& monitor, const Interruptible* interrupt,
                const std::string& next) {
  PolicyManager& core = call.core();
  auto& out = call.env.out;
  out << countText(core.filesProcessed(), "file") << ' ' << verbOf(kind) << '\n';
  call.summary = countText(core.filesProcessed(), "file") + " " + verbOf(kind);
  int status = kDone;
  std::int64_t failed = monitor.failed();
  if (failed > 0) {
    // A line logged because its file is gone may be one that an earlier run did: that is done,
    // not failed. The files are looked at only when something was logged.
    std::int64_t already = 0;
    runtime::passOver([&] {
      already =
          linesAlreadyDone(*call.files(), list, kind, core.passLinesRead()) - core.filesProcessed();
    });
    already = std::clamp<std::int64_t>(already, 0, failed);
    if (already > 0) {
      out << already << " already " << verbOf(kind) << " ("
          << (kind == PassKind::Move   ? "the source gone, the file at its destination"
              : kind == PassKind::Undo ? "the file back at its source"
                                       : "the source gone")
          << ")\n";
      call.summary += ", " + std::to_string(already) + " already " + verbOf(kind);
    }
    failed -= already;
    if (failed > 0) {
      // When the log could not be written, the notice said so; the summary does not send anyone
      // to it.
      if (core.logEntriesLost() > 0) {
        out << failed << " failed (not logged: " << core.logPath() << " cannot be written)\n";
      } else {
        out << failed << " failed (see " << core.logPath() << ")\n";
      }
      call.summary += ", " + std::to_string(failed) + " failed";
      status = kSomeFilesFailed;
    }
  }
  if (interrupt != nullptr && interrupt->signal() != 0 && core.passStopped()) {
    call.summary += ", interrupted";
    call.fail("interrupted: " + (next.empty() ? "run the same command again to finish" : next));
    return interrupt->exitStatus();
  }
  if (!readWholeList(call)) status = kSomeFilesFailed;
  return status;
}

std::vector<Command> passCommands() {
  return {
      {"move",
       "move --list FILE [--dry-run] [--jobs N] [--max-rate RATE] [--max-files-per-second N]",
       "Moves each listed source to its destination (copy, then delete the source).",
       "  --list FILE  the list written by write (or by the windows)\n"
       "  --dry-run    reads the list and prints, per line, the file and its destination\n"
       "               as found on this machine, whether the file is there and its size,\n"
       "               then the totals; changes nothing and writes no log entry\n"
       "  --jobs N     how many files are in flight at once (copied, published, removed\n"
       "               side by side; the log and the summary keep the list's order);\n"
       "               default: the PassJobs setting, else chosen from the machine\n"
       "  --max-rate RATE\n"
       "               writes no more than RATE bytes a second, held from the start of the\n"
       "               pass: a whole number with K, M, G or T for units of 1024 (KiB, MiB,\n"
       "               GiB also do) and an optional /s, such as 50M or 50M/s; 0: no limit;\n"
       "               default: the PassMaxRate setting, else none\n"
       "  --max-files-per-second N\n"
       "               handles no more than N lines a second (fractions allowed: 0.5 is a\n"
       "               line every two seconds); 0: no limit; default: the\n"
       "               PassMaxFilesPerSecond setting, else none\n"
       "  (The settings are values under Software\\Corvane\\Tarn\\Pallix in the hive.)\n"
       "\n"
       "Missing folders of the destinations are made. A file that cannot be moved is\n"
       "logged and the pass goes on with the next line (exit status 3). A line whose source\n"
       "is gone and whose destination holds the file is logged too, but counts as already\n"
       "moved: running a move again finishes it (exit status 0 once every line is done).\n"
       "\n"
       "Ctrl-C or SIGTERM ends the pass at the next line: the line in hand is finished and\n"
       "made durable, the summary printed, and the exit status is 130 or 143; running the\n"
       "same command again finishes the list. A second Ctrl-C stops at once (a copy is only\n"
       "ever written under a temporary name: nothing is lost, cleanup tidies up). A pass\n"
       "held back by --max-rate or --max-files-per-second stops waiting at once: the line\n"
       "in hand is finished at full speed.\n"
       "A dry run whose list has a line that cannot be split before its end exits 3.\n",
       withPassOptions({{"--list", 1}, {"--dry-run", 0}}), moveCommand},
      {"undo",
       "undo --list FILE [--dry-run] [--jobs N] [--max-rate RATE] [--max-files-per-second N]",
       "Moves each listed file back from its destination to its source.",
       "  --list FILE  the list the files were moved by\n"
       "  --dry-run    as for move, from each destination back to its source\n"
       "  --jobs N, --max-rate RATE, --max-files-per-second N  as for move\n"
       "\n"
       "No folders are made: each source's folder must still be there. A file that cannot be\n"
       "restored is logged and the pass goes on with the next line (exit status 3); one\n"
       "already back at its source counts as already restored. Signals as for move.\n",
       withPassOptions({{"--list", 1}, {"--dry-run", 0}}), undoCommand},
      {"delete", "delete --list FILE (--yes | --dry-run) [--jobs N] [--max-files-per-second N]",
       "Deletes each listed source; the destinations are not read.",
       "  --list FILE  the list whose sources go\n"
       "  --yes        needed to delete anything: nothing asks\n"
       "  --dry-run    as for move, for the sources only\n"
       "  --jobs N, --max-files-per-second N  as for move (--max-rate is taken too, and\n"
       "               holds nothing back: a deletion writes no bytes)\n"
       "\n"
       "A file that cannot be deleted is logged and the pass goes on (exit status 3); a source\n"
       "already gone counts as already deleted. Signals as for move.\n",
       withPassOptions({{"--list", 1}, {"--yes", 0}, {"--dry-run", 0}}), deleteCommand},
      {"cleanup",
       "cleanup --list FILE",
       "Removes what killed passes left half written in the folders of a list's files.",
       "  --list FILE  the list whose sources' and destinations' folders are looked at\n"
       "\n"
       "A copy is written under a hidden temporary name beside its destination and renamed\n"
       "once it is whole. A pass that was killed leaves that temporary file behind; the next\n"
       "pass writing into the folder removes it, and this command does so without a pass.\n"
       "A source is renamed aside to a hidden claim name just before it goes; one that a\n"
       "killed pass left there is renamed back (beside its name, NAME.kept-..., when the\n"
       "name was taken meanwhile). Only names written on this machine by processes no\n"
       "longer running are touched.\n",
       {{"--list", 1}},
       cleanupCommand},
  };
}

}  // namespace tarn::policy::cli
