// POLICYRUN and POLICYRUNFAILURE: writing a run's row as it goes and reading the history back.
#include "policy_manager/unattended/run_history.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/unattended/catalogue_session.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

using runtime::sqlLiteral;

const char* const kOutcomes[] = {"running", "finished", "cap", "window", "failed", "interrupted"};

// The policies of a run, one a line in their column (a name holds no line end).
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : "\n") + n;
  return text;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The catalogue's columns are bounded; a longer message is cut rather than refused.
std::string bounded(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width);
}

std::string number(std::int64_t n) {
  return std::to_string(n);
}

RunRecord readRun(ado::Recordset& rs) {
  RunRecord r;
  r.runId = textOf(rs, "RUNID");
  dateOf(rs, "STARTED", r.started);
  runtime::Date ended;
  if (dateOf(rs, "ENDED", ended)) r.ended = ended;
  dateOf(rs, "HEARTBEAT", r.heartbeat);
  r.host = textOf(rs, "HOST");
  r.account = textOf(rs, "ACCOUNT");
  r.schedule = textOf(rs, "SCHEDULE");
  r.policies = split(textOf(rs, "POLICIES"));
  r.action = textOf(rs, "ACTION");
  r.listFile = textOf(rs, "LISTFILE");
  r.firstLine = numberOf(rs, "FIRSTLINE");
  r.listEnd = numberOf(rs, "LISTEND");
  r.linesRead = numberOf(rs, "LINESREAD");
  r.filesDone = numberOf(rs, "FILESDONE");
  r.bytesDone = static_cast<std::uint64_t>(numberOf(rs, "BYTESDONE"));
  r.failures = numberOf(rs, "FAILURES");
  r.outcome = outcomeFromText(textOf(rs, "OUTCOME"));
  r.message = textOf(rs, "MESSAGE");
  r.alert = textOf(rs, "ALERT");
  const double stale = kStaleAfterMinutes / (24.0 * 60.0);
  if (r.outcome == Outcome::Running && r.heartbeat.serial + stale < platform::clock().now().serial)
    r.outcome = Outcome::Interrupted;
  return r;
}

}  // namespace

const char* outcomeText(Outcome outcome) {
  return kOutcomes[static_cast<int>(outcome)];
}

Outcome outcomeFromText(const std::string& text) {
  for (int i = 0; i < 6; ++i)
    if (runtime::equalsNoCase(text, kOutcomes[i])) return static_cast<Outcome>(i);
  return Outcome::Failed;
}

std::string newRunId() {
  char host[65] = {};
  ::gethostname(host, sizeof host - 1);
  std::random_device random;
  char tail[24];
  std::snprintf(tail, sizeof tail, "%08x%08x", random(), random());
  std::string id = std::string(host).substr(0, 16) + "-" + std::to_string(::getpid()) + "-" + tail;
  return bounded(id, 40);
}

void RunStore::ensureTables() {
  Session conn(connection_);
  ensureRunTables(*conn);
}

void RunStore::insert(const RunRecord& r) {
  Session conn(connection_);
  conn->Execute(
      "INSERT INTO POLICYRUN (RUNID, STARTED, HEARTBEAT, HOST, ACCOUNT, SCHEDULE, POLICIES, "
      "ACTION, LISTFILE, FIRSTLINE, LISTEND, LINESREAD, FILESDONE, BYTESDONE, FAILURES, OUTCOME, "
      "MESSAGE) "
      "VALUES (" +
          sqlLiteral(r.runId) + ", " + dateLiteral(r.started) + ", " + dateLiteral(r.heartbeat) +
          ", " + sqlLiteral(bounded(r.host, 255)) + ", " + sqlLiteral(bounded(r.account, 128)) +
          ", " + (r.schedule.empty() ? std::string("NULL") : sqlLiteral(r.schedule)) + ", " +
          sqlLiteral(bounded(joined(r.policies), 4000)) + ", " + sqlLiteral(r.action) + ", " +
          sqlLiteral(bounded(r.listFile, 1024)) + ", " + number(r.firstLine) + ", " +
          (r.listEnd > 0 ? number(r.listEnd) : std::string("NULL")) + ", " + number(r.linesRead) +
          ", " + number(r.filesDone) + ", " + number(static_cast<std::int64_t>(r.bytesDone)) +
          ", " + number(r.failures) + ", " + sqlLiteral(outcomeText(r.outcome)) + ", " +
          sqlLiteral(bounded(r.message, 2000)) + ")",
      nullptr, ado::adExecuteNoRecords);
}

void RunStore::update(const RunRecord& r) {
  Session conn(connection_);
  conn->Execute(
      "UPDATE POLICYRUN SET HEARTBEAT = " + dateLiteral(r.heartbeat) +
          ", ENDED = " + (r.ended ? dateLiteral(*r.ended) : std::string("NULL")) +
          ", LISTEND = " + (r.listEnd > 0 ? number(r.listEnd) : std::string("NULL")) +
          ", LINESREAD = " + number(r.linesRead) + ", FILESDONE = " + number(r.filesDone) +
          ", BYTESDONE = " + number(static_cast<std::int64_t>(r.bytesDone)) + ", FAILURES = " +
          number(r.failures) + ", OUTCOME = " + sqlLiteral(outcomeText(r.outcome)) +
          ", MESSAGE = " + sqlLiteral(bounded(r.message, 2000)) + ", ALERT = " +
          (r.alert.empty() ? std::string("NULL") : sqlLiteral(bounded(r.alert, 1000))) +
          " WHERE RUNID = " + sqlLiteral(r.runId),
      nullptr, ado::adExecuteNoRecords);
}

void RunStore::beat(const std::string& runId, runtime::Date when) {
  Session conn(connection_);
  conn->Execute("UPDATE POLICYRUN SET HEARTBEAT = " + dateLiteral(when) +
                    " WHERE RUNID = " + sqlLiteral(runId) + " AND OUTCOME = 'running'",
                nullptr, ado::adExecuteNoRecords);
}

void RunStore::addFailures(const std::string& runId, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  Session conn(connection_);
  int seq = 0;
  for (const auto& entry : entries) {
    conn->Execute("INSERT INTO POLICYRUNFAILURE (RUNID, SEQ, ENTRY) VALUES (" + sqlLiteral(runId) +
                      ", " + std::to_string(++seq) + ", " + sqlLiteral(bounded(entry, 2000)) + ")",
                  nullptr, ado::adExecuteNoRecords);
  }
}

std::vector<RunRecord> RunStore::list(const RunFilter& filter) const {
  Session conn(connection_);
  std::string sql = "SELECT * FROM POLICYRUN";
  std::string where;
  if (filter.since) where += " WHERE STARTED >= " + dateLiteral(*filter.since);
  if (!filter.schedule.empty())
    where += (where.empty() ? " WHERE " : " AND ") + std::string("SCHEDULE = ") +
             sqlLiteral(filter.schedule);
  sql += where + " ORDER BY RUNNO DESC";
  auto rs = conn->Execute(sql);
  std::vector<RunRecord> runs;
  while (!rs->EOF_()) {
    RunRecord r = readRun(*rs);
    rs->MoveNext();
    if (!filter.policy.empty() &&
        std::none_of(r.policies.begin(), r.policies.end(),
                     [&](const std::string& p) { return runtime::equalsNoCase(p, filter.policy); }))
      continue;
    runs.push_back(std::move(r));
    if (filter.limit > 0 && static_cast<int>(runs.size()) >= filter.limit) break;
  }
  rs->Close();
  return runs;
}

std::optional<RunRecord> RunStore::lastOnList(const std::string& listFile) const {
  Session conn(connection_);
  auto rs = conn->Execute("SELECT * FROM POLICYRUN WHERE LISTFILE = " + sqlLiteral(listFile) +
                          " ORDER BY RUNNO DESC");
  std::optional<RunRecord> last;
  // The server compares without regard to case; a list file name does not.
  while (!rs->EOF_() && !last) {
    RunRecord r = readRun(*rs);
    if (r.listFile == listFile) last = std::move(r);
    rs->MoveNext();
  }
  rs->Close();
  return last;
}

std::optional<RunRecord> RunStore::runningBefore(const std::string& runId,
                                                 const std::string& listFile) const {
  Session conn(connection_);
  auto own = conn->Execute("SELECT RUNNO FROM POLICYRUN WHERE RUNID = " + sqlLiteral(runId));
  const bool recorded = !own->EOF_();
  const long long runNo = recorded ? numberOf(*own, "RUNNO") : 0;
  own->Close();
  if (!recorded) return std::nullopt;
  auto rs = conn->Execute("SELECT * FROM POLICYRUN WHERE LISTFILE = " + sqlLiteral(listFile) +
                          " AND OUTCOME = 'running' AND RUNNO < " + std::to_string(runNo) +
                          " ORDER BY RUNNO DESC");
  std::optional<RunRecord> earlier;
  while (!rs->EOF_() && !earlier) {
    RunRecord r = readRun(*rs);
    if (r.listFile == listFile && r.outcome == Outcome::Running) earlier = std::move(r);
    rs->MoveNext();
  }
  rs->Close();
  return earlier;
}

void RunStore::forget(const std::string& runId) {
  Session conn(connection_);
  conn->Execute("DELETE FROM POLICYRUN WHERE RUNID = " + sqlLiteral(runId), nullptr,
                ado::adExecuteNoRecords);
}

std::vector<std::string> RunStore::failures(const std::string& runId) const {
  Session conn(connection_);
  auto rs = conn->Execute("SELECT ENTRY FROM POLICYRUNFAILURE WHERE RUNID = " + sqlLiteral(runId) +
                          " ORDER BY SEQ");
  std::vector<std::string> entries;
  while (!rs->EOF_()) {
    entries.push_back(textOf(*rs, "ENTRY"));
    rs->MoveNext();
  }
  rs->Close();
  return entries;
}

}  // namespace tarn::policy::runs
