// The report page with the real report component over an embedded catalogue: the rows of the
// report a page at a time, the total, the charts, both modes, and a failure shown as its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/hive.h"
#include "platform/paths.h"
#include "tests/reports/catalogue_fixture.h"
#include "tests/support/components.h"
#include "tests/support/temp_folder.h"
#include "web/html.h"
#include "web/pages.h"

namespace tarn::web {
namespace {

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ado::Connection db;
    db.Open(connection + ";Create=True");
    reports::fixture::loadSeededCatalogue(db);
    // 250 files of one owner, enough for three pages.
    std::string insert =
        "INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, "
        "OwnerDomain, CreationTime, AccessTime, WriteTime) VALUES ";
    for (int i = 0; i < 250; ++i)
      insert += std::string(i ? "," : "") + "(1, '\\Bulk\\', 'f" + std::to_string(i) +
                "', '.log', " + std::to_string(1000 + i) +
                ", 'bulk', 'CORP', '01/01/2001', '01/01/2001', '01/01/2001')";
    db.Execute(insert);
    db.Close();
  }

  // As the server does: a page whose turn is not due is asked for again after its wait.
  WebResponse post(page::TextMap form, page::TextMap query = {},
                   const std::string& user = "CORP\\jsmith", int* waits = nullptr) {
    Settings settings;
    settings.connectionString = connection;
    WebRequest request{"POST", "/Report.asp", std::move(form), std::move(query), user, "127.0.0.1"};
    const char self = 0;  // this request's key across its runs
    request.key = &self;
    for (;;) {
      WebResponse page = Console(settings).serve(request);
      if (page.park) {
        // Its turn is handed to it later: it runs again once resumed, or after its wait.
        auto handed = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::atomic<bool>>(false);
        std::future<void> resumed = handed->get_future();
        page.park([handed, once] {
          if (!once->exchange(true)) handed->set_value();
        });
        resumed.wait_for(page.retryAfter);
        once->store(true);
        if (waits != nullptr) ++*waits;
        continue;
      }
      if (page.retryAfter.count() == 0) return page;
      if (waits != nullptr) ++*waits;
      std::this_thread::sleep_for(page.retryAfter);
    }
  }

  void storedRowMode() {
    auto hive = platform::openSqliteHive(hivePath, true);
    ASSERT_EQ(hive->createKey("Software\\Corvane\\Tarn\\Custom"), platform::HiveStatus::Success);
    platform::HiveKey key = 0;
    ASSERT_EQ(hive->openKey("Software\\Corvane\\Tarn\\Custom",
                            platform::key_access::kAllValueRights, &key),
              platform::HiveStatus::Success);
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
  EXPECT_EQ(count(first.body, "<td>CORP</td>"), 100);
  EXPECT_NE(first.body.find("Page 1 of 3"), std::string::npos);
  // The next page posts the same fields again.
  EXPECT_NE(first.body.find("<input type=hidden name=\"OwnerName\" value=\"bulk\">"),
            std::string::npos);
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
  EXPECT_NE(limited.body.find("250</span> files match; 20 rows returned"), std::string::npos);
}

TEST_F(ReportPage, StoredRowModeRunsTheStoredStatement) {
  storedRowMode();
  const WebResponse page = post({{"ReportName", "LargestFiles"}, {"Size", "1"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<th>File Name</th>"), std::string::npos);
  EXPECT_NE(page.body.find("<td>song.mp3</td>"), std::string::npos);
  EXPECT_EQ(count(page.body, "<td>report.tmp</td>"), 2);
  EXPECT_NE(page.body.find("<span id=report-total>3</span>"), std::string::npos);

  ado::Connection db;
  db.Open(connection);
  EXPECT_EQ(reports::fixture::queryRows(db, "SELECT ID FROM REPORTS").size(), 1u);
}

// Pages at once, each with its own objects: every page shows its own report, also when they
// share the one procedure (procedure mode) or the user and the second (stored-row mode).
TEST_F(ReportPage, ConcurrentPagesEachShowTheirOwnReport) {
  auto runPages = [&](int threads, int each) {
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pages;
    for (int t = 0; t < threads; ++t) {
      pages.emplace_back([&, t] {
        for (int i = 0; i < each; ++i) {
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
  runPages(8, 4);
  storedRowMode();
  runPages(3, 1);
}

// A user's stored reports take turns a second apart; the turn is the user's own, and a page
// whose turn is not due is sent back at once to be asked for again, holding nothing.
TEST_F(ReportPage, StoredReportTurnsAreEachUsersOwnAndHoldNothing) {
  storedRowMode();
  const page::TextMap fields = {{"ReportName", "FilesByOwner"}, {"OwnerName", "jsmith"}};
  ASSERT_EQ(post(fields, {}, "CORP\\first").status, 200);
  Settings settings;
  settings.connectionString = connection;
  const Console console(settings);
  // Asked again at once, the first user's next report waits (unless a second has just turned).
  WebResponse again;
  for (int i = 0; i < 3 && again.retryAfter.count() == 0; ++i) {
    again = console.serve({"POST", "/Report.asp", fields, {}, "CORP\\first", "127.0.0.1"});
    if (again.retryAfter.count() == 0) {
      ASSERT_EQ(again.status, 200);
    }
  }
  EXPECT_GT(again.retryAfter.count(), 0);
  EXPECT_LE(again.retryAfter.count(), 1005);
  EXPECT_EQ(again.body, "");
  // A name that differs only in its backslashes names its reports the same: it waits too.
  for (int i = 0; i < 5; ++i) {
    const WebResponse first =
        console.serve({"POST", "/Report.asp", fields, {}, "CORP\\first", "127.0.0.1"});
    if (first.retryAfter.count() == 0) continue;  // made: its turn is used now
    if (first.retryAfter.count() < 300) {         // too near the next second to tell
      std::this_thread::sleep_for(first.retryAfter);
      continue;
    }
    EXPECT_GT(console.serve({"POST", "/Report.asp", fields, {}, "CORPfirst", "127.0.0.1"})
                  .retryAfter.count(),
              0);
    break;
  }
  // Another user's report in the same moment is made at once.
  const WebResponse other =
      console.serve({"POST", "/Report.asp", fields, {}, "CORP\\second", "127.0.0.1"});
  EXPECT_EQ(other.retryAfter.count(), 0);
  EXPECT_NE(other.body.find("<span id=report-total>3</span>"), std::string::npos);
}

TEST_F(ReportPage, FileTypeSummaryChartsTheSpaceByType) {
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
  EXPECT_LT(nav, form.body.find("<form method=post action=Report.asp")) << form.body;
  EXPECT_NE(form.body.find("<form method=post action=\"/logout\""), std::string::npos);
}

TEST_F(ReportPage, AFailureIsShownAsItsText) {
  Settings settings;
  settings.connectionString = "Provider=TarnEmbedded;Data Source=" + folder.file("none/<x>.db");
  const WebResponse page = Console(settings).serve(
      {"POST", "/Report.asp", {{"ReportName", "GeneralReport"}}, {}, "admin", "127.0.0.1"});
  EXPECT_EQ(page.status, 500);
  EXPECT_NE(page.body.find("<p class=failure>"), std::string::npos);
  EXPECT_EQ(page.body.find("<x>"), std::string::npos);

  const WebResponse badCount = post({{"ReportName", "GeneralReport"}, {"RowCount", "many"}});
  EXPECT_EQ(badCount.status, 500);
  EXPECT_NE(badCount.body.find("13 : Type mismatch"), std::string::npos) << badCount.body;
}

// The Velm copy reads the database the host was started with; a connection posted with the form
// is never opened, let alone created, and a password in the setting is not shown.
TEST_F(ReportPage, VelmPageCopiesFromTheHostsSettingNotFromAPostedConnection) {
  Settings settings;
  settings.connectionString = connection;
  settings.velmConnectionString = "Provider=TarnEmbedded;Data Source=" + folder.file("velm.db") +
                                  ";PWD=o'hidden;Persist Security Info=True";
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
  EXPECT_FALSE(std::filesystem::exists(folder.file("velm.db")));
  // Nor when the setting asks an open connection to keep its password.
  settings.velmConnectionString += ";Persist Security Info=True";
  const WebResponse kept = Console(settings).serve({"GET", "/velm", {}, {}, "admin", "127.0.0.1"});
  EXPECT_NE(kept.body.find("velm.db"), std::string::npos) << kept.body;
  EXPECT_EQ(kept.body.find("hidden"), std::string::npos) << kept.body;
}

// The service page through TarnRegistry: no service described, then this test's own process
// standing in for it (continuing a running process changes nothing).
TEST_F(ReportPage, ServicePageStartsAndContinuesTheService) {
  Settings settings;
  const Console console(settings);
  auto send = [&](const char* action, const char* key = "Software\\Corvane\\Tarn") {
    return console
        .serve({"POST",
                "/service",
                {{"Action", action}, {"RegistryKey", key}},
                {},
                "admin",
                "127.0.0.1"})
        .body;
  };
  auto hive = platform::openSqliteHive(hivePath, true);
  ASSERT_EQ(hive->createKey("Software\\Corvane\\Tarn"), platform::HiveStatus::Success);
  EXPECT_NE(send("Start").find("The service TarnService cannot be opened."), std::string::npos);
  EXPECT_NE(send("Stop").find("The service did not take the request."), std::string::npos);

  const std::string pidFile = folder.file("tarn.pid");
  std::ofstream(pidFile) << ::getpid();
  const char* serviceKey = "SYSTEM\\CurrentControlSet\\Services\\TarnService";
  ASSERT_EQ(hive->createKey(serviceKey), platform::HiveStatus::Success);
  platform::HiveKey key = 0;
  ASSERT_EQ(hive->openKey(serviceKey, platform::key_access::kAllValueRights, &key),
            platform::HiveStatus::Success);
  ASSERT_EQ(hive->setValue(key, "PidFile", platform::ValueKind::Sz,
                           reinterpret_cast<const std::uint8_t*>(pidFile.data()),
                           static_cast<std::uint32_t>(pidFile.size())),
            platform::HiveStatus::Success);
  EXPECT_NE(send("Start").find("<p>Service handle "), std::string::npos);
  EXPECT_NE(send("Stop").find("<p>The service took the request ("), std::string::npos);
  EXPECT_NE(send("Pause").find("Choose Start or Stop."), std::string::npos);

  // A key the console is not set up for is not written, even one that exists.
  ASSERT_EQ(hive->createKey("Software\\Other"), platform::HiveStatus::Success);
  EXPECT_NE(send("Start", "Software\\Other")
                .find("kept only under a key this console is set up for (--service-key)"),
            std::string::npos);
  platform::HiveKey other = 0;
  ASSERT_EQ(hive->openKey("Software\\Other", platform::key_access::kAllValueRights, &other),
            platform::HiveStatus::Success);
  platform::ValueKind kind{};
  std::uint32_t size = 0;
  EXPECT_NE(hive->queryValue(other, "ServiceHandle", &kind, nullptr, &size),
            platform::HiveStatus::Success);
  EXPECT_NE(send("Start", "software\\corvane\\tarn").find("<p>Service handle "), std::string::npos)
      << "keys compare without regard to case";
}

// The import lists only a folder of a share or a drive below the roots, never any other folder of
// the machine: for those, present or not, it gives the same refusal.
TEST_F(ReportPage, ImportTakesOnlyFoldersBelowTheRoots) {
  auto hive = platform::openSqliteHive(hivePath, true);
  ASSERT_EQ(hive->createKey(platform::kPathsKey), platform::HiveStatus::Success);
  platform::HiveKey key = 0;
  ASSERT_EQ(hive->openKey(platform::kPathsKey, platform::key_access::kAllValueRights, &key),
            platform::HiveStatus::Success);
  const std::string drives = folder.file("drives");
  ASSERT_EQ(hive->setValue(key, "DriveRoot", platform::ValueKind::Sz,
                           reinterpret_cast<const std::uint8_t*>(drives.data()),
                           static_cast<std::uint32_t>(drives.size())),
            platform::HiveStatus::Success);
  test::writeFile(folder.file("drives/D/drop/SRV1_D_VELMFILEDATA.CSV"), "");
  test::writeFile(folder.file("outside/SRV2_E_VELMFILEDATA.CSV"), "");
  Settings settings;
  settings.connectionString = connection;
  const Console console(settings);
  auto import = [&](const std::string& where) {
    return console.serve({"POST", "/import", {{"Folder", where}}, {}, "admin", "127.0.0.1"}).body;
  };
  const std::string refused =
      "Name a folder of the managed servers, as \\\\SERVER\\SHARE\\folder or X:\\folder.";
  for (const std::string& where : {folder.file("outside"), folder.file("nowhere"),
                                   std::string("outside"), std::string("D:\\..\\..\\outside")})
    EXPECT_NE(import(where).find(escape(refused)), std::string::npos) << where;
  EXPECT_NE(import("D:\\drop").find("are registered for import"), std::string::npos);
  ado::Connection db;
  db.Open(connection);
  EXPECT_EQ(reports::fixture::queryRows(db, "SELECT FilePath FROM MANUALIMPORTFILES").size(), 1u);
}

}  // namespace
}  // namespace tarn::web
