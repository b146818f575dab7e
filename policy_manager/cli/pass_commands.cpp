// tarn-policy's passes over a list: move, undo and delete, each with a dry run that only tells
// what the pass would do, and the cleanup of what killed passes left behind.
#include "policy_manager/cli/commands.h"
#include "policy_manager/core/actions.h"

namespace tarn::policy::cli {

namespace {

const char* verbOf(PassKind kind) {
  return kind == PassKind::Move ? "moved" : kind == PassKind::Undo ? "restored" : "deleted";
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
  if (!status.exists || status.isRegular) return true;
  call.fail("the list " + list +
            " is no plain file (a pipe, a device or a folder) and is not read: save it to a "
            "file and name that");
  return false;
}

int dryRun(Invocation& call, const std::string& list, PassKind kind, const char* name) {
  auto& out = call.env.out;
  PassPreview totals;
  try {
    totals = previewPass(*call.files(), list, kind, [&](const PreviewLine& line) {
      out << line.number << "  ";
      if (!line.splittable) {
        out << "cannot be split, the pass ends here: " << line.line << '\n';
        return;
      }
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
    call.fail("cannot read the list " + list + ": " + runtime::errorText(e));
    return kFailed;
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
  if (totals.endedEarly)
    out << "the pass would end at line " << totals.lines
        << "; the lines after it would not be read\n";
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
  if (!plainList(call, list)) return kFailed;
  if (dry) return dryRun(call, list, kind, name);

  PolicyManager& core = call.core();
  PassMonitor monitor(call.console, *call.files(), list, kind);
  core.setPassObserver(&monitor);
  const bool ok = kind == PassKind::Move   ? core.MoveExisting(list)
                  : kind == PassKind::Undo ? core.undoMove(list)
                                           : core.DeleteExisting(list);
  core.setPassObserver(nullptr);
  monitor.finish();
  if (!ok) {
    call.fail(std::string("the ") + name + " did not run to the end" +
              (monitor.filesDone() > 0
                   ? "; " + std::to_string(monitor.filesDone()) + " files had been " + verbOf(kind)
                   : std::string()));
    return kFailed;
  }
  call.env.out << core.filesProcessedText() << " files " << verbOf(kind) << '\n';
  int status = kDone;
  if (monitor.failed() > 0) {
    call.env.out << monitor.failed() << " failed (see " << core.logPath() << ")\n";
    status = kSomeFilesFailed;
  }
  if (!readWholeList(call)) status = kSomeFilesFailed;
  return status;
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

std::vector<Command> passCommands() {
  return {
      {"move",
       "move --list FILE [--dry-run]",
       "Moves each listed source to its destination (copy, then delete the source).",
       "  --list FILE  the list written by write (or by the windows)\n"
       "  --dry-run    reads the list and prints, per line, the file and its destination\n"
       "               as found on this machine, whether the file is there and its size,\n"
       "               then the totals; changes nothing and writes no log entry\n"
       "\n"
       "Missing folders of the destinations are made. A file that cannot be moved is\n"
       "logged and the pass goes on with the next line (exit status 3).\n",
       {{"--list", 1}, {"--dry-run", 0}},
       moveCommand},
      {"undo",
       "undo --list FILE [--dry-run]",
       "Moves each listed file back from its destination to its source.",
       "  --list FILE  the list the files were moved by\n"
       "  --dry-run    as for move, from each destination back to its source\n"
       "\n"
       "No folders are made: each source's folder must still be there. A file that cannot be\n"
       "restored is logged and the pass goes on with the next line (exit status 3).\n",
       {{"--list", 1}, {"--dry-run", 0}},
       undoCommand},
      {"delete",
       "delete --list FILE (--yes | --dry-run)",
       "Deletes each listed source; the destinations are not read.",
       "  --list FILE  the list whose sources go\n"
       "  --yes        needed to delete anything: nothing asks\n"
       "  --dry-run    as for move, for the sources only\n"
       "\n"
       "A file that cannot be deleted is logged and the pass goes on (exit status 3).\n",
       {{"--list", 1}, {"--yes", 0}, {"--dry-run", 0}},
       deleteCommand},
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
