// The runs page: history, charts per day, schedules and a run's failures, every text escaped.
#include "web/runs_page.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/clock.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/run_limits.h"
#include "policy_manager/unattended/run_tables.h"
#include "policy_manager/unattended/scheduler.h"
#include "web/html.h"

namespace tarn::web {

namespace {

using namespace tarn::policy::runs;

// Counts today, so 14 means today and the 13 days before it. charts() lays out its days and
// runsPage() sets the start of its query from this one number; the two must agree.
constexpr int kDaysCharted = 14;
// Limits the history table only; the charts are fed by a second query without this limit.
constexpr int kRunsShown = 200;

// Escapes its text, so callers pass plain text. Markup, such as the link in the Failed column, has
// to be built without it.
std::string cell(const std::string& text) {
  return "<td>" + escape(text) + "</td>";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Prints a count held as a double without decimals, so 1234.0 gives "1234".
std::string wholeNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string bytesText(double value) {
  return sizeText(value);
}

// Keeps the first ten characters, the length of YYYY-MM-DD. charts() uses this text as the key of
// a day.
std::string dayOf(runtime::Date date) {
  return isoText(date).substr(0, 10);
}

std::string historyTable(const std::vector<RunRecord>& runs) {
  if (runs.empty()) return "<p>No run has been recorded yet.</p>";
  std::string html =
      "<table class=rows><tr><th>Started</th><th>Ended</th><th>Outcome</th><th>Schedule</th>"
      "<th>Host</th><th>Account</th><th>Policies</th><th>Action</th><th>Lines</th>"
      "<th>Files</th><th>Bytes</th><th>Failed</th><th>Message</th><th>Alert</th></tr>";
  for (const auto& r : runs) {
    // Built by hand because cell() would escape the link. A run without failures gets a plain 0,
    // as there is nothing to open.
    const std::string failed = r.failures > 0 ? "<td><a href=\"/runs?run=" + escape(r.runId) +
                                                    "\">" + std::to_string(r.failures) + "</a></td>"
                                              : "<td>0</td>";
    // firstLine counts from zero and the page from one: firstLine 100 with 50 lines read shows as
    // "101-150". A run that has not ended gets an empty Ended cell.
    html +=
        "<tr>" + cell(isoText(r.started)) + cell(r.ended ? isoText(*r.ended) : "") +
        cell(outcomeText(r.outcome)) + cell(r.schedule.empty() ? "by hand" : r.schedule) +
        cell(r.host) + cell(r.account) + cell(joined(r.policies)) + cell(r.action) +
        cell(std::to_string(r.firstLine + 1) + "-" + std::to_string(r.firstLine + r.linesRead)) +
        cell(std::to_string(r.filesDone)) + cell(sizeText(static_cast<double>(r.bytesDone))) +
        failed + cell(r.message) + cell(r.alert) + "</tr>";
  }
  return html + "</table>";
}

// Adds up files and bytes per day. A run counts in full on the day it started, even when it ended
// on a later one.
std::string charts(const std::vector<RunRecord>& runs) {
  const runtime::Date today = platform::clock().now();
  std::map<std::string, std::pair<double, double>> perDay;
  // Every day is entered with zeros first, so a day without runs still gets a bar. A serial counts
  // days, so d = 13 is the oldest day and d = 0 today.
  for (int d = kDaysCharted - 1; d >= 0; --d)
    perDay[dayOf(runtime::Date{today.serial - d})] = {0, 0};
  for (const auto& r : runs) {
    auto it = perDay.find(dayOf(r.started));
    // Skips a run outside the days laid out above. That can happen when midnight passes between
    // the query's reading of the clock and this function's.
    if (it == perDay.end()) continue;
    it->second.first += static_cast<double>(r.filesDone);
    it->second.second += static_cast<double>(r.bytesDone);
  }
  std::vector<Bar> files, bytes;
  // The map is sorted by its text keys, and for year-month-day texts that is also the order of
  // time, so the bars run from oldest to newest.
  for (const auto& [day, done] : perDay) {
    files.push_back({day, done.first});
    bytes.push_back({day, done.second});
  }
  return "<div class=charts>" + barChart("Files done per day", files, wholeNumber) +
         barChart("Bytes done per day", bytes, bytesText) + "</div>";
}

std::string schedulesTable(const std::vector<Schedule>& schedules) {
  if (schedules.empty()) return "<p>No schedule is kept.</p>";
  // Read once, so that the next runs of all rows are worked out from the same moment.
  const runtime::Date now = platform::clock().now();
  std::string html =
      "<table class=rows><tr><th>Name</th><th>Policies</th><th>Action</th><th>When</th>"
      "<th>Window</th><th>Caps</th><th>Lists</th><th>Next run</th><th>Running on</th></tr>";
  for (const auto& s : schedules) {
    // Either cap may be missing. With both set the cell reads "500 files, " and then the size;
    // with neither it stays empty.
    std::string caps;
    if (s.maxFiles) caps = std::to_string(*s.maxFiles) + " files";
    if (s.maxBytes) caps += (caps.empty() ? "" : ", ") + sizeText(static_cast<double>(*s.maxBytes));
    html += "<tr>" + cell(s.name) + cell(joined(s.policies)) + cell(s.action) +
            cell(s.triggerText()) + cell(s.window ? s.window->text() : "") + cell(caps) +
            cell(s.lists) + cell(nextRunText(s, now)) + cell(s.lockedBy) + "</tr>";
  }
  return html + "</table>";
}

// Runs inside the try block of runsPage(), so a failing read here ends as that page's error.
WebResponse failuresPage(const Settings& settings, const std::string& runId) {
  RunStore store(settings.connectionString);
  const auto entries = store.failures(runId);
  std::string body = "<p>Run " + escape(runId) + ": " + std::to_string(entries.size()) +
                     " failures logged.</p><ul class=failures>";
  for (const auto& e : entries) body += "<li>" + escape(e) + "</li>";
  body += "</ul><p><a href=\"/runs\">All runs</a></p>";
  return htmlPage("Failures of a run", body);
}

}  // namespace

WebResponse runsPage(const Settings& settings, const WebRequest& request) {
  try {
    RunStore store(settings.connectionString);
    // Comes before every read of the request, the failures page included: that one opens a store
    // of its own and does not make this call.
    store.ensureTables();
    if (auto it = request.query.find("run"); it != request.query.end())
      return failuresPage(settings, it->second);
    RunFilter filter;
    filter.limit = kRunsShown;
    const auto runs = store.list(filter);
    // The charts count every run of their days, not only the newest runs the table shows.
    RunFilter charted;
    // floor drops the time of day. With now at 100.6 this gives 100 - 13 = 87, the midnight that
    // begins the oldest charted day; from 87.6 the earlier runs of that day would be lost.
    charted.since = runtime::Date{std::floor(platform::clock().now().serial) - (kDaysCharted - 1)};
    const auto schedules = ScheduleStore(settings.connectionString).list();
    return htmlPage("Policy runs", "<h2>Files and bytes done</h2>" + charts(store.list(charted)) +
                                       "<h2>Schedules</h2>" + schedulesTable(schedules) +
                                       "<h2>History</h2>" + historyTable(runs));
  } catch (const runtime::RuntimeError& e) {
    return htmlPage("Policy runs", failureText(runtime::errorText(e)), 500);
  }
}

}  // namespace tarn::web
