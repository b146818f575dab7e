// Reports against a real catalogue on the embedded engine: the statements it stores or compiles
// run, return the right files and counts, and the shared procedures exist afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "platform/log_appender.h"
#include "reports/reports.h"
#include "tests/reports/catalogue_fixture.h"
#include "tests/support/doubles.h"
#include "tests/support/temp_folder.h"

namespace tarn::reports {
namespace {

using fixture::Rows;

// The domain and user of AUTH_USER without the backslash, then the time of fixed_ as month, day,
// year, hour, minute and second: CORP, jsmith, 03072001, 140509.
const std::string kId = "CORPjsmith03072001140509";

// Keeps appended lines in memory and ignores the first argument, so tests can count what was
// logged.
class NullAppender : public platform::LogAppender {
 public:
  void appendLine(const std::string&, std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// The report objects open the same database as db_ through the ConnectionString in Application, so
// a test runs a report method and then checks the result with its own queries.
class ReportsCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    connectionString_ = "Provider=TarnEmbedded;Data Source=" + folder_.file("catalogue.db");
    db_ = std::make_shared<ado::Connection>();
    // Create=True is added for this open alone. connectionString_ stays without it, so the reports
    // and the later reopen expect an existing database.
    db_->Open(connectionString_ + ";Create=True");
    fixture::loadSeededCatalogue(*db_);

    context_ = std::make_shared<page::ScriptingContext>();
    context_->Request()->setServerVariable("AUTH_USER", "CORP\\jsmith");
    context_->Application()->setContents("ConnectionString", Variant(connectionString_));
  }

  // Form fields go into the shared context_ and stay there, so a second call in the same test
  // still sees the fields of the first unless it overwrites them. A rowCount of 0 leaves the
  // report unlimited.
  std::shared_ptr<Reports> make(bool customMode, float rowCount,
                                std::map<std::string, std::string> fields) {
    for (auto& [name, value] : fields) context_->Request()->setForm(name, value);
    auto reports = std::make_shared<Reports>(Variant(customMode));
    reports->OnStartPage(Variant(runtime::ObjectRef(context_)));
    reports->setRowCount(Variant(rowCount));
    return reports;
  }

  Rows query(const std::string& sql) { return fixture::queryRows(*db_, sql); }
  // First column of the first row. An empty result gives a marker text, so a comparison fails
  // readably instead of indexing past the end.
  std::string text(const std::string& sql) {
    const Rows rows = query(sql);
    if (rows.empty()) return "<no row>";
    return runtime::displayText(rows[0][0]);
  }
  // The SQL and CountSQL stored under the fixed test ID.
  std::pair<std::string, Variant> stored() {
    // The fixed clock gives successive reports the same ID, so a test that stores several must
    // empty REPORTS in between or the one-row check fails.
    const Rows rows =
        query("SELECT SQL, CountSQL FROM REPORTS WHERE ID = " + runtime::sqlLiteral(kId));
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return {};
    return {runtime::toText(rows[0][0]), rows[0][1]};
  }

  // Members are destroyed in reverse order, so the folder outlives the connection to the file
  // inside it.
  test::TempFolder folder_;
  std::string connectionString_;
  std::shared_ptr<ado::Connection> db_;
  std::shared_ptr<page::ScriptingContext> context_;
  // Declared before clock_, as log_ is before logGuard_, so that the object a guard was given
  // exists for the guard's whole life.
  test::FixedClock fixed_{runtime::makeDate({2001, 3, 7, 14, 5, 9})};
  platform::ScopedClock clock_{fixed_};
  NullAppender log_;
  platform::ScopedLogAppender logGuard_{log_};
};

TEST_F(ReportsCatalogue, StoredGeneralReportRunsAndItsCountAgrees) {
  auto reports = make(true, 0,
                      {{"FileName", "report*"},
                       {"EqualFileName", "="},
                       {"OrderBy", "Computer Name"},
                       {"AscDesc", "DESC"}});
  ASSERT_EQ(reports->CreateReportSP(), Variant(kId));
  const auto [sql, countSql] = stored();
  const Rows rows = query(sql);
  // report* matches report.tmp on both partitions and reports.txt. Descending computer name puts
  // SRV1 ahead of NAS2.
  ASSERT_EQ(rows.size(), 3u) << sql;
  EXPECT_EQ(rows[0][0], Variant("report.tmp"));
  EXPECT_EQ(runtime::toText(rows[0][3]), "\\\\SRV1\\data\\Temp\\");
  EXPECT_EQ(runtime::toText(rows[0][7]), "CORP\\jsmith");
  // The count is checked twice: by running the stored CountSQL, and through the component's own
  // ReturnedRows.
  EXPECT_EQ(text(runtime::toText(countSql)), "3");
  EXPECT_EQ(reports->ReturnedRows(), Variant("3"));
}

TEST_F(ReportsCatalogue, OBrienIsStoredAndFound) {
  auto reports = make(true, 0, {{"FileOwner", "O'Brien"}, {"EqualFileOwner", "="}});
  ASSERT_EQ(reports->CreateReportSP(), Variant(kId));
  // The owner's quote is doubled in the condition and again when the statement is stored as a
  // literal. Running the stored text shows that both levels come off correctly.
  const Rows rows = query(stored().first);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Variant("plan.doc"));
  EXPECT_EQ(runtime::toText(rows[0][7]), "CORP\\O'Brien");
  EXPECT_EQ(reports->ReturnedRows(), Variant("1"));
}

TEST_F(ReportsCatalogue, StoredRowLimitAndFileWithoutExtension) {
  auto reports = make(true, 2, {{"OrderBy", "File Size"}, {"AscDesc", "ASC"}});
  ASSERT_EQ(reports->CreateReportSP(), Variant(kId));
  const Rows rows = query(stored().first);
  ASSERT_EQ(rows.size(), 2u);
  // README has 10 bytes, the smallest size, so it leads the ascending order. Its Extension is
  // NULL, yet the name column still has a value, ending in a space.
  EXPECT_EQ(rows[0][0], Variant("README "));
}

// A statement the catalogue can never run (a list of owners too long to compile) is neither
// logged nor stored: the method says why, and REPORTS and the log stay as they were.
TEST_F(ReportsCatalogue, AStatementThatCannotRunIsNeitherLoggedNorStored) {
  // Builds a list of 15001 owners.
  std::string owners = "a";
  for (int i = 0; i < 15000; ++i) owners += ",a";
  for (const bool general : {false, true}) {
    SCOPED_TRACE(general);
    auto reports = general ? make(true, 0, {{"FileOwner", owners}, {"EqualFileOwner", "="}})
                           : make(true, 0, {{"OwnerName", owners}});
    const std::string result =
        runtime::toText(general ? reports->CreateReportSP() : reports->FileByOwnerReport());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. The error arrives as returned text, not as an exception.
    EXPECT_EQ(result.rfind("-2147217900 : ", 0), 0u) << result.substr(0, 200);
    EXPECT_EQ(text("SELECT Count(*) FROM REPORTS"), "0");
    EXPECT_TRUE(log_.lines.empty());
  }
  // A statement that runs is still logged and stored.
  auto reports = make(true, 0, {{"OwnerName", "mary*"}});
  EXPECT_EQ(reports->FileByOwnerReport(), Variant(kId));
  // One line here also proves that log_ was receiving output, so the empty log above means
  // something.
  EXPECT_EQ(log_.lines.size(), 1u);
}

TEST_F(ReportsCatalogue, ProcedureModeReplacesGeneralReportAndLimitsItsRows) {
  auto limited = make(false, 1, {{"FileName", "report*"}, {"EqualFileName", "="}});
  // Procedure mode returns the condition text instead of a report ID.
  EXPECT_EQ(limited->CreateReportSP(), Variant(" FileName LIKE ('report*')"));
  EXPECT_EQ(text("select OBJECTPROPERTY(object_id('GeneralReport'), 'IsProcedure')"), "1");
  EXPECT_EQ(query("GeneralReport").size(), 1u);
  // The count follows the report's own "%" pattern, not a literal "*".
  EXPECT_EQ(limited->ReturnedRows(), Variant("3"));

  // FileName must be blanked explicitly, because report* is still in the shared form from the
  // first call.
  auto everything = make(false, 0, {{"FileName", ""}});
  EXPECT_EQ(everything->CreateReportSP(), Variant(""));
  EXPECT_EQ(query("EXEC GeneralReport").size(), 6u);
  EXPECT_EQ(everything->ReturnedRows(), Variant("6"));
}

TEST_F(ReportsCatalogue, DuplicateFilesInBothModes) {
  // README occurs once and forms no group. The two report.tmp files, one on each partition, form
  // the single group of 2.
  auto procedure = make(false, 0, {{"filename", "report, README"}});
  EXPECT_EQ(procedure->CreateDuplicateReportSP(), Variant());
  const Rows groups = query("DuplicateFilesReport");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(runtime::toText(groups[0][0]), "2");
  EXPECT_EQ(groups[0][1], Variant("report.tmp"));

  // The two copies lie on different partitions, so requiring an equal partition leaves no group.
  auto byPartition = make(false, 0, {{"EqualPartition", "Equal"}});
  EXPECT_EQ(byPartition->CreateDuplicateReportSP(), Variant());
  EXPECT_EQ(query("DuplicateFilesReport").size(), 0u);

  // Undoes the Equal left in the shared form, which would otherwise empty the next report too.
  context_->Request()->setForm("EqualPartition", "Ignore");
  auto storedRow = make(true, 0, {{"fileextension", ".tmp"}, {"EqualFileSize", "Equal"}});
  ASSERT_EQ(storedRow->CreateDuplicateReportSP(), Variant(kId));
  const auto [sql, countSql] = stored();
  const Rows rows = query(sql);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(runtime::toText(rows[0][0]), "2");
  EXPECT_EQ(runtime::toText(rows[0][3]), "2097152");
  EXPECT_TRUE(countSql.isNull());
}

TEST_F(ReportsCatalogue, FixedReportsStoreStatementsThatRun) {
  auto summary = make(false, 0, {{"sortfield", "File Count"}, {"sortorder", "DESC"}});
  // The summary stores a row under the ID even though customMode is false here.
  ASSERT_EQ(summary->FileTypeSummaryReport(), Variant(kId));
  const auto [summarySql, summaryCount] = stored();
  const Rows types = query(summarySql);
  // Six files give five types: .tmp counts twice, and the file without extension is a type of its
  // own.
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types[0][0], Variant(".tmp"));
  EXPECT_EQ(runtime::toText(types[0][1]), "2");
  EXPECT_TRUE(summaryCount.isNull());
  db_->Execute("DELETE FROM REPORTS");

  struct Case {
    std::string name;
    Variant (Reports::*method)();
    std::map<std::string, std::string> fields;
    std::size_t rows;
  };
  // mary* finds mary and maryann. Size 1 takes the two files of 2097152 bytes and the one of
  // 5242880, but not the one of 524288. The multimedia case finds song.mp3 and plan.doc, with "on"
  // in lower case and doc without its dot.
  const std::vector<Case> cases = {
      {"owners", &Reports::FileByOwnerReport, {{"OwnerName", "mary*"}}, 2},
      {"largest", &Reports::LargestFileReport, {{"Size", "1"}}, 3},
      {"multimedia",
       &Reports::MMFinderReport,
       {{"mp3", "ON"}, {"other", "on"}, {"Othertypes", "doc"}},
       2},
      {"stale", &Reports::StaleFileReport, {{"StaleDate", "03/06/2001"}}, 4},
  };
  for (const Case& c : cases) {
    // A fresh context keeps one case's form fields out of the next, since make() fills whatever
    // context_ points to.
    context_ = std::make_shared<page::ScriptingContext>();
    context_->Request()->setServerVariable("AUTH_USER", "CORP\\jsmith");
    context_->Application()->setContents("ConnectionString", Variant(connectionString_));
    auto reports = make(true, 0, c.fields);
    ASSERT_EQ(((*reports).*c.method)(), Variant(kId)) << c.name;
    const auto [sql, countSql] = stored();
    EXPECT_EQ(query(sql).size(), c.rows) << c.name << ": " << sql;
    EXPECT_EQ(text(runtime::toText(countSql)), std::to_string(c.rows)) << c.name;
    db_->Execute("DELETE FROM REPORTS");
  }
}

TEST_F(ReportsCatalogue, FixedReportInProcedureModeRunsUnderItsLimit) {
  auto reports = make(false, 2, {{"Size", "1"}});
  const std::string statement = runtime::toText(reports->LargestFileReport());
  EXPECT_TRUE(statement.starts_with("CREATE PROCEDURE [GeneralReport] AS  SET ROWCOUNT 2; "))
      << statement;
  const Rows rows = query("GeneralReport");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(runtime::toText(rows[0][0]), "5242880");
  // The row limit of 2 cuts the procedure's output but not the count, which covers the three
  // matching files.
  EXPECT_EQ(reports->ReturnedRows(), Variant("3"));
}

TEST_F(ReportsCatalogue, ConcurrentProcedureRequestsQueueInsteadOfFailingOnTheName) {
  db_->Close();  // the page threads alone use the catalogue
  // Sized before the threads start, so the outer vector does not reallocate and each thread
  // appends to its own element without a lock.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> pages;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop changes it while earlier threads are running.
    pages.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        auto context = std::make_shared<page::ScriptingContext>();
        context->Request()->setServerVariable("AUTH_USER", "CORP\\jsmith");
        context->Request()->setForm("FileName", "report*");
        context->Request()->setForm("EqualFileName", "=");
        context->Application()->setContents("ConnectionString", Variant(connectionString_));
        Reports reports{Variant(false)};
        reports.OnStartPage(Variant(runtime::ObjectRef(context)));
        results[t].push_back(runtime::toText(reports.CreateReportSP()));
        results[t].push_back(runtime::toText(reports.CreateDuplicateReportSP()));
        reports.OnEndPage();
      }
    });
  }
  // Joining first makes the results complete and readable without a lock.
  for (auto& page : pages) page.join();
  for (const auto& page : results) {
    // Results come in pairs, general report then duplicate report. An error returned as text would
    // differ from both expected values.
    for (std::size_t i = 0; i < page.size(); i += 2) {
      EXPECT_EQ(page[i], " FileName LIKE ('report*')");
      EXPECT_EQ(page[i + 1], "");
    }
  }
  db_->Open(connectionString_);
  // The threads built the same report, so whichever replaced GeneralReport last, it returns three
  // rows.
  EXPECT_EQ(query("GeneralReport").size(), 3u);
}

}  // namespace
}  // namespace tarn::reports
