// A policy run: the record, the list, the rest of the list the pass works on, the stop check that
// carries the caps, the window, the low mark and a stop request, and the record closed.
#include "policy_manager/unattended/policy_run.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/unattended/heartbeat.h"
#include "policy_manager/unattended/pass_history.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

constexpr std::int64_t kHeartbeatSeconds = 30;
constexpr auto kProgressEvery = std::chrono::seconds(1);

std::string inQuotes(const std::string& text) {
  return "\"" + text + "\"";
}

bool sameNames(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!runtime::equalsNoCase(a[i], b[i])) return false;
  return true;
}

// Hears the pass's final progress for the record and passes it on to the display.
class RunObserver : public PassObserver {
 public:
  explicit RunObserver(PassObserver* display) : display_(display) {}
  void passBegins() override {
    if (display_) display_->passBegins();
  }
  void passProgress(const PassProgress& progress) override {
    last = progress;
    if (display_) display_->passProgress(progress);
  }
  PassProgress last;

 private:
  PassObserver* display_;
};

// The size of the file the next line names, for the bytes cap: 0 when it cannot be looked at
// (the pass then refuses or fails the line itself, moving nothing).
std::uint64_t sizeOfLine(platform::FileOperations& files, const std::string& line) {
  std::string source, destination;
  if (!splitListLine(line, source, destination)) return 0;
  try {
    auto status = files.fileSystem().status(files.catalogueFile(source));
    return status.exists && status.isRegular ? status.size : 0;
  } catch (const runtime::RuntimeError&) {
    return 0;
  }
}

}  // namespace

std::int64_t countLines(platform::FileOperations& files, const std::string& listFile) {
  try {
    auto reader = files.openText(listFile);
    std::int64_t n = 0;
    std::string line;
    while (reader.readLine(line)) ++n;
    return n;
  } catch (const runtime::RuntimeError& e) {
    if (e.number() == 53 || e.number() == 76) return 0;
    throw;
  }
}

std::string hostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

std::string accountName() {
  const auto* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(::geteuid());
}

std::optional<RunRecord> Runner::continuation(const RunRequest& request) {
  auto last = store_.lastOnList(request.listFile);
  // The windows' passes over a list are the user's own: nothing to continue there.
  if (!last || last->policies.empty() || (last->action != "move" && last->action != "delete"))
    return std::nullopt;
  if (last->outcome == Outcome::Running)
    throw RunRefused("a run over " + request.listFile + " is under way on " + last->host +
                     " since " + isoText(last->started) + " (run " + last->runId + ")");
  if (!last->unfinished() ||
      last->nextLine() >= last->endOfLines(countLines(files_, request.listFile)))
    return std::nullopt;
  if (!request.policies.empty() && !sameNames(request.policies, last->policies)) {
    std::string names;
    for (const auto& p : last->policies) names += (names.empty() ? "" : ", ") + inQuotes(p);
    throw RunRefused("the list " + request.listFile + " holds an unfinished run of " + names +
                     "; run those policies again to continue it, or name another list");
  }
  if (request.action != last->action)
    throw RunRefused("the list " + request.listFile + " holds an unfinished " + last->action +
                     " run; continue it with --action " + last->action);
  return last;
}

std::string Runner::sibling(const std::string& listFile, const std::string& tag) {
  const std::filesystem::path list(listFile);
  return (list.parent_path() / ("." + list.filename().string() + tag + std::to_string(::getpid())))
      .string();
}

void Runner::removeLeftovers(const std::string& listFile) {
  const std::filesystem::path list(listFile);
  const std::string folder = list.parent_path().string();
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = files_.listFolder(folder);
  } catch (const runtime::RuntimeError&) {
    return;  // a folder not there yet holds nothing left behind
  }
  for (const auto& entry : entries) {
    for (const char* tag : {".rest-", ".all-", ".preview-"}) {
      const std::string prefix = "." + list.filename().string() + tag;
      if (entry.isDirectory || entry.name.rfind(prefix, 0) != 0) continue;
      const std::string pid = entry.name.substr(prefix.size());
      if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        continue;
      // A process of that number still there (or not ours to ask) may be the writer.
      if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno == EPERM) continue;
      removeLocal((std::filesystem::path(folder) / entry.name).string());
    }
  }
}

void Runner::keepAccepted(const std::string& all, const RunRequest& request) {
  auto reader = files_.openText(all);
  std::string line, kept, source, destination;
  while (reader.readLine(line)) {
    if (splitListLine(line, source, destination) && request.acceptSource(source))
      kept += line + "\r\n";
  }
  if (!kept.empty() || !files_.fileSystem().status(files_.localFile(request.listFile)).exists)
    files_.appendText(request.listFile, kept);
}

std::string Runner::restOfList(const RunRequest& request, std::int64_t firstLine, std::int64_t end,
                               std::int64_t& lines, std::vector<std::int64_t>* kept,
                               std::int64_t* span) {
  const std::string rest = sibling(request.listFile, ".rest-");
  removeLocal(rest);
  lines = 0;
  std::string text;
  auto reader = files_.openText(request.listFile);
  std::string line, source, destination;
  std::int64_t n = 0;
  for (; (end <= 0 || n < end) && reader.readLine(line); ++n) {
    if (n < firstLine) continue;
    if (kept) {
      if (splitListLine(line, source, destination) && !request.acceptSource(source)) continue;
      kept->push_back(n - firstLine);
    }
    text += line + "\r\n";
    ++lines;
  }
  if (span) *span = n > firstLine ? n - firstLine : 0;
  files_.appendText(rest, text);
  return rest;
}

void Runner::removeLocal(const std::string& name) {
  try {
    files_.fileSystem().removeFile(files_.localFile(name));
  } catch (const runtime::RuntimeError&) {
    // Not there: nothing to remove.
  }
}

RunRecord Runner::run(const RunRequest& request) {
  platform::Clock& clock = platform::clock();
  RunRecord r;
  r.runId = newRunId();
  r.started = r.heartbeat = clock.now();
  r.host = hostName();
  r.account = accountName();
  r.schedule = request.schedule;
  r.policies = request.policies;
  r.action = request.action;
  r.listFile = request.listFile;

  const auto last = continuation(request);
  if (last) {
    r.policies = last->policies;
    r.firstLine = last->nextLine();
    r.listEnd = last->endOfLines(countLines(files_, request.listFile));
  } else {
    r.firstLine = countLines(files_, request.listFile);
  }
  // Outside its window a run does nothing; its record still says where the list stands, so the
  // next run inside the window takes it up from there.
  if (request.window && !request.window->contains(r.started)) {
    r.outcome = Outcome::Window;
    r.message = "outside the window " + request.window->text() + ": nothing done";
    r.ended = r.started;
    store_.insert(r);
    return r;
  }
  store_.insert(r);
  // Another run may have found the list as free as this one did and recorded itself meanwhile
  // (two commands, or a command and a schedule, started on one list at once): the first one
  // recorded goes on, this one gives way before it has written or moved anything.
  if (auto earlier = store_.runningBefore(r.runId, request.listFile)) {
    store_.forget(r.runId);
    throw RunRefused("a run over " + request.listFile + " is under way on " + earlier->host +
                     " since " + isoText(earlier->started) + " (run " + earlier->runId + ")");
  }
  removeLeftovers(request.listFile);
  // The record says the run is alive even while one long copy holds the pass.
  std::optional<Heartbeat> alive;
  alive.emplace(std::chrono::seconds(kHeartbeatSeconds), [beats = store_, id = r.runId]() mutable {
    beats.beat(id, platform::clock().now());
  });

  auto close = [&](Outcome outcome, std::string message) {
    alive.reset();
    r.outcome = outcome;
    r.message = request.note.empty() ? std::move(message)
                : message.empty()    ? request.note
                                     : request.note + "; " + message;
    r.ended = r.heartbeat = clock.now();
    store_.update(r);
    return r;
  };

  if (!last) {
    // With a filter the lines go to a list of their own first, and the accepted ones on.
    const std::string target =
        request.acceptSource ? sibling(request.listFile, ".all-") : request.listFile;
    if (request.acceptSource) removeLocal(target);
    const WriteOutcome written = writePolicyLists(core_, r.policies, false, target);
    if (request.acceptSource) {
      try {
        if (written.anyWritten()) keepAccepted(target, request);
      } catch (const runtime::RuntimeError& e) {
        removeLocal(target);
        return close(Outcome::Failed, "the list was not written: " + runtime::errorText(e));
      }
      removeLocal(target);
    }
    if (written.failure)
      return close(Outcome::Failed,
                   "the list was not written: " + runtime::errorText(*written.failure));
    for (std::size_t i = 0; i < written.written.size(); ++i)
      if (!written.written[i])
        return close(Outcome::Failed, "the list of policy " + inQuotes(r.policies[i]) +
                                          " was not written to " + request.listFile);
    try {
      r.listEnd = countLines(files_, request.listFile);
    } catch (const runtime::RuntimeError& e) {
      return close(Outcome::Failed, "cannot read the list: " + runtime::errorText(e));
    }
    try {
      store_.update(r);
    } catch (const runtime::RuntimeError&) {
      // The record is brought up to date as the run goes on, and closed at its end.
    }
  }

  std::int64_t restLines = 0, restSpan = 0;
  std::string rest;
  // A continuation with a filter leaves lines out: the lines of the pass's own list are then
  // told back as lines of the whole list by where each one stood in it.
  const bool filtered = last && request.acceptSource;
  std::vector<std::int64_t> kept;
  auto listLines = [&](std::int64_t passLines) {
    if (!filtered) return passLines;
    return passLines < static_cast<std::int64_t>(kept.size()) ? kept[passLines] : restSpan;
  };
  try {
    rest = restOfList(request, r.firstLine, r.listEnd, restLines, filtered ? &kept : nullptr,
                      &restSpan);
  } catch (const runtime::RuntimeError& e) {
    return close(Outcome::Failed, "cannot read the list: " + runtime::errorText(e));
  }

  // Why the stop check ended the pass, for the record.
  Outcome stopOutcome = Outcome::Finished;
  std::string stopReason;
  const auto windowEnd =
      request.window ? std::optional(request.window->endAfter(r.started)) : std::nullopt;
  auto upcoming = files_.openText(rest);
  std::int64_t upcomingRead = 0;
  std::string upcomingLine;
  RunObserver observer(display_);
  runtime::Date lastBeat = r.started;
  auto lastWritten = std::chrono::steady_clock::now();

  core_.setPassObserver(&observer);
  core_.setPassStopCheck([&](const PassProgress& inHand) {
    auto stop = [&](Outcome outcome, std::string reason) {
      stopOutcome = outcome;
      stopReason = std::move(reason);
      return true;
    };
    const runtime::Date now = clock.now();
    // The lines made final go into the record soon after they are (at most once a second, a
    // batch being final at once): a run killed outright is continued after them, not before.
    const auto written = std::chrono::steady_clock::now();
    const bool progressed =
        listLines(observer.last.lines) != r.linesRead && written - lastWritten >= kProgressEvery;
    if (progressed || secondsBetween(lastBeat, now) >= kHeartbeatSeconds) {
      lastBeat = now;
      lastWritten = written;
      r.heartbeat = now;
      r.linesRead = listLines(observer.last.lines);
      r.filesDone = observer.last.files;
      r.bytesDone = observer.last.bytes;
      try {
        store_.update(r);
      } catch (const runtime::RuntimeError&) {
        // The catalogue may come back; the record is closed at the end either way.
      }
    }
    // At the end of the list there is nothing left to stop before: the run has finished.
    while (upcomingRead <= inHand.lines && upcoming.readLine(upcomingLine)) ++upcomingRead;
    if (upcomingRead != inHand.lines + 1) return false;
    if (request.stopRequested && request.stopRequested())
      return stop(Outcome::Interrupted, "stopped on request");
    if (request.maxFiles && inHand.files >= *request.maxFiles)
      return stop(Outcome::Cap,
                  "stopped at the cap of " + std::to_string(*request.maxFiles) + " files");
    if (windowEnd && now.serial >= windowEnd->serial)
      return stop(Outcome::Window, "stopped at the end of the window " + request.window->text());
    if (!request.usagePath.empty()) {
      // Lines in hand are not final yet: their sources still take room until their batch is.
      VolumeState volume;
      try {
        volume = volumeState(request.usagePath);
      } catch (const BadValue&) {
        // The volume cannot be looked at just now: the run goes on to its other bounds.
        volume.percent = 100;
      }
      const double pending = inHand.bytes > observer.last.bytes
                                 ? static_cast<double>(inHand.bytes - observer.last.bytes)
                                 : 0.0;
      const double estimate = volume.usableBytes > 0
                                  ? volume.percent - pending * 100.0 / volume.usableBytes
                                  : volume.percent;
      if (estimate < request.lowMark) {
        char text[96];
        std::snprintf(text, sizeof text, "%s is below its low mark of %g%%",
                      request.usagePath.c_str(), request.lowMark);
        return stop(Outcome::Finished, text);
      }
    }
    if (request.maxBytes) {
      const std::uint64_t next = sizeOfLine(files_, upcomingLine);
      // A file larger than the cap alone is still done, alone: else no run would ever pass it.
      if (inHand.files > 0 && inHand.bytes + next > *request.maxBytes)
        return stop(Outcome::Cap,
                    "stopped at the cap of " + std::to_string(*request.maxBytes) + " bytes");
    }
    return false;
  }, !request.usagePath.empty() || request.maxBytes.has_value());

  const std::uintmax_t logBefore = logSize(core_.logPath());
  bool ok = false;
  try {
    ok = request.action == "delete" ? core_.DeleteExisting(rest) : core_.MoveExisting(rest);
  } catch (...) {
    core_.setPassStopCheck({});
    core_.setPassObserver(nullptr);
    removeLocal(rest);
    throw;
  }
  core_.setPassStopCheck({});
  core_.setPassObserver(nullptr);

  // A pass that failed read lines it never finished (the line that failed and those in hand
  // with it): the next run starts at the first of them, after the last line made final.
  r.linesRead = listLines(ok ? core_.passLinesRead() : observer.last.lines);
  r.filesDone = observer.last.files;
  r.bytesDone = observer.last.bytes;
  r.failures = observer.last.lines - observer.last.files;
  // The line of the rest that could not be split, as the pass itself found it.
  const std::int64_t unsplittable = core_.passEndedEarlyAt();
  removeLocal(rest);
  try {
    store_.addFailures(r.runId, logEntriesAfter(core_.logPath(), logBefore));
  } catch (const runtime::RuntimeError&) {
    // The log entries stay in the log; the record is what must be closed.
  }

  if (!ok) return close(Outcome::Failed, "the pass did not run to the end");
  if (unsplittable > 0 && !core_.passStopped())
    return close(Outcome::Failed,
                 "line " + std::to_string(r.firstLine + listLines(unsplittable - 1) + 1) +
                     " of the list cannot be split: the lines after it were "
                     "not read");
  if (core_.passStopped()) return close(stopOutcome, stopReason);
  return close(Outcome::Finished, restLines == 0 ? "nothing to do" : "");
}

Runner::Preview Runner::preview(const RunRequest& request,
                                const std::function<void(const PreviewedLine&)>& onLine) {
  Preview result;
  const auto last = continuation(request);
  std::string list = request.listFile;
  std::string scratch;
  if (last) {
    result.continuing = true;
    result.firstLine = last->nextLine();
    std::int64_t lines = 0;
    scratch = restOfList(request, result.firstLine,
                         last->endOfLines(countLines(files_, request.listFile)), lines);
  } else {
    // The policies' lines go to a list of their own, which is removed again.
    scratch = sibling(request.listFile, ".preview-");
    removeLocal(scratch);
    result.firstLine = countLines(files_, request.listFile);
    const WriteOutcome written = writePolicyLists(core_, request.policies, false, scratch);
    if (written.failure || !written.anyWritten()) {
      removeLocal(scratch);
      throw RunRefused(
          "the policies' list cannot be written" +
          (written.failure ? ": " + runtime::errorText(*written.failure) : std::string()));
    }
  }
  const PassKind kind = request.action == "delete" ? PassKind::Delete : PassKind::Move;
  try {
    previewPass(files_, scratch, kind, [&](const PreviewLine& line) {
      PreviewedLine seen{line, result.cappedAt != 0};
      if (!seen.capped && line.splittable && line.problem.empty() && line.fromExists) {
        const bool overFiles = request.maxFiles && result.totals.files >= *request.maxFiles;
        const bool overBytes =
            request.maxBytes && result.totals.bytes + line.size > *request.maxBytes;
        if (overFiles || overBytes) {
          seen.capped = true;
          result.cappedAt = result.firstLine + line.number;
        }
      }
      seen.line.number += result.firstLine;
      if (!seen.capped) {
        ++result.totals.lines;
        if (!line.splittable) result.totals.endedEarly = true;
        if (line.splittable && line.problem.empty() && line.fromExists) {
          ++result.totals.files;
          result.totals.bytes += line.size;
        } else if (line.splittable && line.problem.empty()) {
          ++result.totals.missing;
        } else if (line.splittable) {
          ++result.totals.problems;
        }
      }
      if (onLine) onLine(seen);
    });
  } catch (...) {
    removeLocal(scratch);
    throw;
  }
  removeLocal(scratch);
  return result;
}

}  // namespace tarn::policy::runs
