// The history of policy runs in the catalogue: one POLICYRUN row per run, written when the run
// starts, brought up to date while it runs and closed when it ends, with the failures it logged.
// Callers: the runner (policy_run.h), tarn-policy history and the console's runs page. Each call
// opens and closes its own connection on the catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/runtime/variant.h"

namespace tarn::policy::runs {

// How a run ended. Running is a run not yet closed; one whose heartbeat is older than
// kStaleAfterMinutes is taken for interrupted (its host died or was switched off).
enum class Outcome { Running, Finished, Cap, Window, Failed, Interrupted };
const char* outcomeText(Outcome outcome);
Outcome outcomeFromText(const std::string& text);
inline constexpr int kStaleAfterMinutes = 10;

struct RunRecord {
  std::string runId;
  runtime::Date started;
  std::optional<runtime::Date> ended;
  runtime::Date heartbeat;
  std::string host, account;
  std::string schedule;               // empty: started by hand
  std::vector<std::string> policies;  // empty for a continuation's pass over its list only
  std::string action;                 // "move" or "delete"
  std::string listFile;
  std::int64_t firstLine = 0;  // lines of the list before this run's first line
  // The list's lines once this run's own were written (a continuation's: those of the run it
  // continues), so that lines appended later by others are no part of it; 0 while not known.
  std::int64_t listEnd = 0;
  std::int64_t linesRead = 0, filesDone = 0, failures = 0;
  std::uint64_t bytesDone = 0;
  Outcome outcome = Outcome::Running;
  std::string message;
  std::string alert;  // what became of the alert ("" when none was due)

  // The line of the list after the last one this run read.
  std::int64_t nextLine() const { return firstLine + linesRead; }
  // Whether the run left lines of its list unread (stopped early, failed or died).
  bool unfinished() const { return outcome != Outcome::Finished; }
  // The end of this run's lines in a list that now holds `listLines`.
  std::int64_t endOfLines(std::int64_t listLines) const {
    return listEnd > 0 && listEnd < listLines ? listEnd : listLines;
  }
};

// A fresh run id: the host, the process and the time, with random digits.
std::string newRunId();

struct RunFilter {
  std::string policy;    // only runs of this policy (any case); empty: all
  std::string schedule;  // only runs of this schedule; empty: all
  std::optional<runtime::Date> since;
  int limit = 0;  // the newest N; 0: all
};

class RunStore {
 public:
  explicit RunStore(std::string connectionString) : connection_(std::move(connectionString)) {}

  void ensureTables();
  void insert(const RunRecord& run);
  // Progress, heartbeat, outcome, end, message and alert of the run's row.
  void update(const RunRecord& run);
  // The heartbeat alone of a run still running.
  void beat(const std::string& runId, runtime::Date when);
  void addFailures(const std::string& runId, const std::vector<std::string>& entries);

  // Newest first; a Running row with a stale heartbeat reads as Interrupted.
  std::vector<RunRecord> list(const RunFilter& filter) const;
  // The newest run over this list file, if any.
  std::optional<RunRecord> lastOnList(const std::string& listFile) const;
  // A run over the same list as `runId`, recorded before it and still running (its heartbeat
  // fresh), if any: of two runs started on one list at once, the one recorded first goes on.
  std::optional<RunRecord> runningBefore(const std::string& runId,
                                         const std::string& listFile) const;
  // Forgets a run that was refused before it did anything.
  void forget(const std::string& runId);
  std::vector<std::string> failures(const std::string& runId) const;

 private:
  std::string connection_;
};

}  // namespace tarn::policy::runs
