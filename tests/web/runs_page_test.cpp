// The console's runs page on an embedded catalogue: the history, the charts of files and bytes
// per day and the schedules, every stored text shown as text, and a run's failures.
#include <gtest/gtest.h>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/schedules.h"
#include "tests/support/doubles.h"
#include "tests/support/temp_folder.h"
#include "web/pages.h"

namespace tarn::web {
namespace {

using namespace tarn::policy::runs;

// Both tests fill a new catalogue file in a temporary folder through the stores, then build a
// Console from the same connection string and search the HTML it serves for exact fragments. That
// string is all the writing and the reading side share, and ensureTables has to run before the
// first insert. A FixedClock is put in place before anything is stored, so the days in the charts
// and the next start of a schedule come out the same on each run.
TEST(WebRunsPage, ShowsTheHistoryChartsSchedulesAndARunsFailuresAsText) {
  test::TempFolder tmp;
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 12, 0, 0}));
  platform::ScopedClock fixed(clock);
  Settings settings;
  settings.connectionString =
      "Provider=TarnEmbedded;Data Source=" + tmp.file("catalogue.db") + ";Create=True";
  RunStore store(settings.connectionString);
  store.ensureTables();
  RunRecord r;
  r.runId = "host-1-abc";
  r.started = r.heartbeat = runtime::makeDate({2027, 1, 3, 2, 0, 0});
  r.ended = runtime::makeDate({2027, 1, 3, 2, 5, 0});
  r.host = "fs-admin";
  r.account = "tarn";
  r.schedule = "nightly";
  r.policies = {"<script>alert(1)</script>"};
  r.action = "move";
  r.listFile = "/srv/lists/nightly.txt";
  r.linesRead = 12;
  r.filesDone = 11;
  r.bytesDone = 3 * 1024 * 1024;
  r.failures = 1;
  r.outcome = Outcome::Cap;
  r.message = "stopped at the cap of 11 files";
  store.insert(r);
  store.update(r);
  // After C++ unescaping the path begins with two backslashes; the ampersands and the arrow are
  // what the page must escape.
  store.addFailures(r.runId, {"53 : File not found, \\\\FS01\\D$\\a&b.log -> E:\\A\\a&b.log"});
  Schedule s;
  s.name = "nightly";
  s.policies = {"Old Logs"};
  s.lists = tmp.path();
  s.trigger = Trigger::Daily;
  // Minutes after midnight: 120 / 60 = 2, shown below as "daily 02:00".
  s.atMinute = 120;
  s.maxFiles = 11;
  ScheduleStore(settings.connectionString).add(s);
  // Today's 02:00 start is recorded as taken, so at the pinned noon the next one is 02:00 on 5
  // January.
  ScheduleStore(settings.connectionString)
      .markStarted("nightly", runtime::makeDate({2027, 1, 4, 2, 0, 0}));

  Console console(settings);
  const auto page = console.serve({"GET", "/runs", {}, {}, "admin", "127.0.0.1"});
  EXPECT_EQ(page.status, 200);
  const std::string& html = page.body;
  // Absence alone would also hold if the policy were not shown at all, so the escaped form is
  // looked for as well.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // One unbroken run of cells also fixes the column order: start, end, outcome, schedule, host,
  // account.
  EXPECT_NE(html.find("<td>2027-01-03 02:00:00</td><td>2027-01-03 02:05:00</td><td>cap</td>"
                      "<td>nightly</td><td>fs-admin</td><td>tarn</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td><a href=\"/runs?run=host-1-abc\">1</a></td>"), std::string::npos);
  EXPECT_NE(html.find("Files done per day"), std::string::npos);
  EXPECT_NE(html.find("2027-01-03"), std::string::npos);
  EXPECT_NE(html.find("<td>daily 02:00</td><td></td><td>11 files</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>2027-01-05 02:00:00</td>"), std::string::npos) << html;

  // The run's id goes in the fourth member, the query; the third holds posted fields.
  const auto failures = console.serve({"GET", "/runs", {}, {{"run", "host-1-abc"}}, "admin", ""});
  EXPECT_NE(failures.body.find("<li>53 : File not found, \\\\FS01\\D$\\a&amp;b.log -&gt; "
                               "E:\\A\\a&amp;b.log</li>"),
            std::string::npos)
      << failures.body;
  EXPECT_EQ(console.serve({"POST", "/runs", {}, {}, "admin", ""}).status, 405);
}

TEST(WebRunsPage, TheChartsCountEveryRunOfTheirDaysBeyondTheRunsTheTableShows) {
  test::TempFolder tmp;
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 23, 0, 0}));
  platform::ScopedClock fixed(clock);
  Settings settings;
  settings.connectionString =
      "Provider=TarnEmbedded;Data Source=" + tmp.file("catalogue.db") + ";Create=True";
  RunStore store(settings.connectionString);
  store.ensureTables();
  // A daemon checking every minute: 250 runs of one file each today, one of 7 files 13 days ago.
  RunRecord r;
  r.host = "fs-admin";
  r.account = "tarn";
  r.policies = {"Old Logs"};
  r.action = "move";
  r.listFile = "/srv/lists/often.txt";
  r.outcome = Outcome::Finished;
  r.runId = "old";
  // One second into the day: a window counted back 13 times 24 hours from 23:00 would begin at
  // 23:00 on 22 December and miss this run.
  r.started = r.heartbeat = runtime::makeDate({2026, 12, 22, 0, 0, 1});
  r.filesDone = 7;
  store.insert(r);
  r.filesDone = 1;
  for (int i = 0; i < 250; ++i) {
    r.runId = "run-" + std::to_string(i);
    // The last run, i = 249, starts at 04:09, so all 250 fall on one day and before the pinned
    // time.
    r.started = r.heartbeat = runtime::makeDate({2027, 1, 4, i / 60, i % 60, 0});
    store.insert(r);
  }
  Console console(settings);
  const auto page = console.serve({"GET", "/runs", {}, {}, "admin", "127.0.0.1"});
  // 250 runs of one file add up to 250; a sum over fewer rows would come out lower.
  EXPECT_NE(page.body.find("<title>2027-01-04: 250</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<title>2026-12-22: 7</title>"), std::string::npos);
}

}  // namespace
}  // namespace tarn::web
