// The report page with the real report component over an embedded catalogue: the rows of the
// report a page at a time, the total, the charts, both modes, and a failure shown as its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/hive.h"
#include "tests/reports/catalogue_fixture.h"
#include "tests/support/components.h"
#include "tests/support/temp_folder.h"
#include "web/pages.h"

namespace tarn::web {
namespace {

// Posts report, Velm and service requests to the console and checks the returned HTML, mostly by
// looking for exact fragments or counting them with count(). The fixture points the components and
// the registry hive at files in a temporary folder through environment variables, then fills a
// catalogue with the seeded files and 250 more of one owner. Reports run in procedure mode unless
// a test calls storedRowMode() first, which writes the switch into the hive. Console objects are
// built from a connection string, so tests can also aim one at a database that cannot be opened.
int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// Members are initialised in the order they stand, and the later ones use the earlier: the folder
// comes first, and the hive path before the variable that carries it. Both variables are therefore
// set before SetUp or a page runs.
class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ado::Connection db;
    // Only this connection may create the file. The string the pages get lacks Create=True, so
    // they need the catalogue to exist already.
    db.Open(connection + ";Create=True");
    reports::fixture::loadSeededCatalogue(db);
    // 250 files of one owner, enough for three pages.
    std::string insert =
        "INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
        "OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES ";
    // All 250 rows go into one INSERT, with a comma before every row but the first. Sizes run from
    // 1000 to 1249 bytes.
    for (int i = 0; i < 250; ++i)
      insert += std::string(i ? "," : "") + "(1, '\\Bulk\\', 'f" + std::to_string(i) +
                "', '.log', " + std::to_string(1000 + i) +
                ", 'bulk', 'CORP', '01/01/2001', '01/01/2001', '01/01/2001')";
    db.Execute(insert);
    db.Close();
  }

  // Each call makes its own Settings and Console and only reads the fixture's connection string,
  // which lets several threads call it at once.
  WebResponse post(page::TextMap form, page::TextMap query = {}) {
    Settings settings;
    settings.connectionString = connection;
    return Console(settings).serve(
        {"POST", "/Report.asp", std::move(form), std::move(query), "CORP\\jsmith", "127.0.0.1"});
  }

  // Call this before the request that should see the mode. A failed ASSERT here leaves only this
  // helper, and the calling test goes on.
  void storedRowMode() {
    auto hive = platform::openSqliteHive(hivePath, true);
    ASSERT_EQ(hive->createKey("Software\\Corvane\\Tarn\\Custom"), platform::HiveStatus::Success);
    platform::HiveKey key = 0;
    ASSERT_EQ(hive->openKey("Software\\Corvane\\Tarn\\Custom",
                            platform::key_access::kAllValueRights, &key),
              platform::HiveStatus::Success);
    // The number 1 as a four-byte value, lowest byte first.
    const std::uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(hive->setValue(key, "Custom", platform::ValueKind::Dword, one, 4),
              platform::HiveStatus::Success);
  }

  test::TempFolder folder;
  // The components write their logs beside their own files: copies of their own here.
  test::ScopedEnv components{"TARN_COMPONENT_PATH",
                             test::componentCopy(folder, {"TarnReports", "Brantel", "TarnRegistry",
                                                          "TarnSynchronize", "Ferrow"})};
  std::string hivePath = folder.file("hive.db");
  test::ScopedEnv hive{"TARN_HIVE", hivePath};
  std::string connection = "Provider=TarnEmbedded;Data Source=" + folder.file("catalogue.db");
};

TEST_F(ReportPage, ShowsALargeReportAPageAtATimeWithItsTotal) {
  const WebResponse first = post({{"ReportName", "FilesByOwner"}, {"OwnerName", "bulk"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(first.body.find("<span id=report-total>250</span> files match"), std::string::npos);
  // Each row has one domain cell, so counting them counts rows: 250 files make pages of 100, 100
  // and 50.
  EXPECT_EQ(count(first.body, "<td>CORP</td>"), 100);
  EXPECT_NE(first.body.find("Page 1 of 3"), std::string::npos);
  // The next page posts the same fields again.
  EXPECT_NE(first.body.find("<input type=hidden name=\"OwnerName\" value=\"bulk\">"),
            std::string::npos);
  // The page number to ask for next travels as a hidden field beside the report's own fields.
  EXPECT_NE(first.body.find("<input type=hidden name=Page value=2>"), std::string::npos);
  EXPECT_NE(first.body.find("aria-label=\"Largest owners\""), std::string::npos);

  const WebResponse last =
      post({{"ReportName", "FilesByOwner"}, {"OwnerName", "bulk"}, {"Page", "3"}});
  EXPECT_EQ(count(last.body, "<td>CORP</td>"), 50);
  EXPECT_NE(last.body.find("Page 3 of 3"), std::string::npos);
  EXPECT_EQ(last.body.find("Next page"), std::string::npos);

  const WebResponse limited =
      post({{"ReportName", "FilesByOwner"}, {"OwnerName", "bulk"}, {"RowCount", "20"}});
  EXPECT_EQ(count(limited.body, "<td>CORP</td>"), 20) << "RowCount reaches the component";
  // RowCount cuts the rows returned to 20, while the total still counts all 250 matches.
  EXPECT_NE(limited.body.find("250</span> files match; 20 rows returned"), std::string::npos);
}

TEST_F(ReportPage, StoredRowModeRunsTheStoredStatement) {
  storedRowMode();
  const WebResponse page = post({{"ReportName", "LargestFiles"}, {"Size", "1"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<th>File Name</th>"), std::string::npos);
  EXPECT_NE(page.body.find("<td>song.mp3</td>"), std::string::npos);
  EXPECT_EQ(count(page.body, "<td>report.tmp</td>"), 2);
  // One song.mp3 and two report.tmp make the three; none of the 250 bulk files is among them.
  EXPECT_NE(page.body.find("<span id=report-total>3</span>"), std::string::npos);

  ado::Connection db;
  db.Open(connection);
  // Running the report in this mode leaves exactly one row in REPORTS.
  EXPECT_EQ(reports::fixture::queryRows(db, "SELECT ID FROM REPORTS").size(), 1u);
}

// Pages at once, each with its own objects: every page shows its own report, also when they
// share the one procedure (procedure mode) or the user and the second (stored-row mode).
TEST_F(ReportPage, ConcurrentPagesEachShowTheirOwnReport) {
  auto runPages = [&](int threads, int each) {
    // Each thread writes only its own element, so no lock is needed. The strings are checked on
    // the main thread once all have joined.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pages;
    for (int t = 0; t < threads; ++t) {
      // The thread number is captured by value because the loop changes it. The rest is captured
      // by reference and outlives the threads, which are joined below.
      pages.emplace_back([&, t] {
        for (int i = 0; i < each; ++i) {
          // Neighbouring threads begin with different owners and each alternates: thread 0 asks
          // for bulk then jsmith, thread 1 the other way round. A page that picked up another's
          // rows would show the wrong total or the wrong number of .log cells.
          const bool bulk = (t + i) % 2 == 0;
          const WebResponse page =
              post({{"ReportName", "FilesByOwner"}, {"OwnerName", bulk ? "bulk" : "jsmith"}});
          const std::string total = bulk ? "250" : "3";
          if (page.body.find("<span id=report-total>" + total + "</span>") == std::string::npos ||
              count(page.body, ".log</td>") != (bulk ? 100 : 0))
            failures[t] = (bulk ? "bulk: " : "jsmith: ") + page.body.substr(0, 1200);
        }
      });
    }
    for (auto& page : pages) page.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  };
  // Eight threads of four pages each run in procedure mode; the switch is written only after they
  // have all joined, and then three single pages run at once in stored-row mode.
  runPages(8, 4);
  storedRowMode();
  runPages(3, 1);
}

TEST_F(ReportPage, FileTypeSummaryChartsTheSpaceByType) {
  // Here the report name comes in the query and the form is empty, so the page must accept it from
  // either place.
  const WebResponse page = post({}, {{"ReportName", "FileTypeSummary"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("aria-label=\"Space by file type\""), std::string::npos);
  EXPECT_NE(page.body.find("<td>.log</td><td>250</td>"), std::string::npos);
}

TEST_F(ReportPage, AReportFormLeadsBackToTheConsoleAndOut) {
  Settings settings;
  settings.connectionString = connection;
  const WebResponse form = Console(settings).serve({"GET",
                                                    "/forms/TarnGeneralReport",
                                                    {},
                                                    {{"ReportName", "GeneralReport"}},
                                                    "CORP\\jsmith",
                                                    "127.0.0.1"});
  ASSERT_EQ(form.status, 200) << form.body;
  const auto body = form.body.find("<body");
  const auto nav = form.body.find("<nav><a href=\"/\">Tarn console</a>");
  ASSERT_NE(body, std::string::npos);
  EXPECT_GT(nav, body);
  // The link must stand between the body tag and the report form. If it were missing, find would
  // give npos, the largest value, and this comparison would fail.
  EXPECT_LT(nav, form.body.find("<form method=post action=Report.asp")) << form.body;
  EXPECT_NE(form.body.find("<form method=post action=\"/logout\""), std::string::npos);
}

TEST_F(ReportPage, AFailureIsShownAsItsText) {
  Settings settings;
  // The folder "none" does not exist, so the open fails. The file name carries a tag to show that
  // nothing from the path reaches the page as markup.
  settings.connectionString = "Provider=TarnEmbedded;Data Source=" + folder.file("none/<x>.db");
  const WebResponse page = Console(settings).serve(
      {"POST", "/Report.asp", {{"ReportName", "GeneralReport"}}, {}, "admin", "127.0.0.1"});
  EXPECT_EQ(page.status, 500);
  EXPECT_NE(page.body.find("<p class=failure>"), std::string::npos);
  EXPECT_EQ(page.body.find("<x>"), std::string::npos);

  // RowCount is not a number here, and the page must report that as a failure with its number and
  // text instead of running with some default.
  const WebResponse badCount = post({{"ReportName", "GeneralReport"}, {"RowCount", "many"}});
  EXPECT_EQ(badCount.status, 500);
  EXPECT_NE(badCount.body.find("13 : Type mismatch"), std::string::npos) << badCount.body;
}

// The Velm copy reads the database the host was started with; a connection posted with the form
// is never opened, let alone created, and a password in the setting is not shown.
TEST_F(ReportPage, VelmPageCopiesFromTheHostsSettingNotFromAPostedConnection) {
  Settings settings;
  settings.connectionString = connection;
  // The password contains an apostrophe, which could appear escaped in HTML. The checks below
  // therefore look only for the plain letters after it.
  settings.velmConnectionString = "Provider=TarnEmbedded;Data Source=" + folder.file("velm.db") +
                                  ";PWD=o'hidden;Persist Security Info=True";
  // The posted string asks for its file to be created, so merely opening it would leave a file
  // behind. That makes the file's absence proof that it was not opened.
  const std::string posted = folder.file("posted.db");
  const WebResponse page = Console(settings).serve(
      {"POST",
       "/velm",
       {{"Action", "Synchronize"},
        {"VelmConnection", "Provider=TarnEmbedded;Data Source=" + posted + ";Create=True"}},
       {},
       "admin",
       "127.0.0.1"});
  EXPECT_FALSE(std::filesystem::exists(posted));
  EXPECT_NE(page.body.find("velm.db"), std::string::npos) << page.body;
  // Not shown even though the string asks a connection to keep it.
  EXPECT_EQ(page.body.find("hidden"), std::string::npos) << page.body;
  // The configured Velm database does not exist: the copy says so in its own text.
  EXPECT_NE(page.body.find("<div class=result>"), std::string::npos) << page.body;
  // The configured string has no Create=True, so a failed copy must not leave an empty database
  // either.
  EXPECT_FALSE(std::filesystem::exists(folder.file("velm.db")));
  // Nor when the setting asks an open connection to keep its password.
  settings.velmConnectionString += ";Persist Security Info=True";
  // A GET shows the page without asking for a copy, so the password is checked on this path as
  // well.
  const WebResponse kept = Console(settings).serve({"GET", "/velm", {}, {}, "admin", "127.0.0.1"});
  EXPECT_NE(kept.body.find("velm.db"), std::string::npos) << kept.body;
  EXPECT_EQ(kept.body.find("hidden"), std::string::npos) << kept.body;
}

// The service page through TarnRegistry: no service described, then this test's own process
// standing in for it (continuing a running process changes nothing).
TEST_F(ReportPage, ServicePageStartsAndContinuesTheService) {
  Settings settings;
  const Console console(settings);
  auto send = [&](const char* action) {
    return console
        .serve({"POST",
                "/service",
                {{"Action", action}, {"RegistryKey", "Software\\Corvane\\Tarn"}},
                {},
                "admin",
                "127.0.0.1"})
        .body;
  };
  auto hive = platform::openSqliteHive(hivePath, true);
  ASSERT_EQ(hive->createKey("Software\\Corvane\\Tarn"), platform::HiveStatus::Success);
  // Only the product's key exists so far and no service is described in the hive, so both actions
  // must fail, each with its own message.
  EXPECT_NE(send("Start").find("The service TarnService cannot be opened."), std::string::npos);
  EXPECT_NE(send("Stop").find("The service did not take the request."), std::string::npos);

  const std::string pidFile = folder.file("tarn.pid");
  // The stream is a temporary that closes at the end of this statement, so the process number is
  // on disk before Start is sent.
  std::ofstream(pidFile) << ::getpid();
  const char* serviceKey = "SYSTEM\\CurrentControlSet\\Services\\TarnService";
  ASSERT_EQ(hive->createKey(serviceKey), platform::HiveStatus::Success);
  platform::HiveKey key = 0;
  ASSERT_EQ(hive->openKey(serviceKey, platform::key_access::kAllValueRights, &key),
            platform::HiveStatus::Success);
  // The length passed is that of the path alone, without a terminating zero.
  ASSERT_EQ(hive->setValue(key, "PidFile", platform::ValueKind::Sz,
                           reinterpret_cast<const std::uint8_t*>(pidFile.data()),
                           static_cast<std::uint32_t>(pidFile.size())),
            platform::HiveStatus::Success);
  // With the service key and its PidFile in place, the same two requests that failed above now
  // succeed.
  EXPECT_NE(send("Start").find("<p>Service handle "), std::string::npos);
  EXPECT_NE(send("Stop").find("<p>The service took the request ("), std::string::npos);
  // An action other than the two on offer gets a hint and not an attempt, even though the service
  // is now described.
  EXPECT_NE(send("Pause").find("Choose Start or Stop."), std::string::npos);
}

}  // namespace
}  // namespace tarn::web
