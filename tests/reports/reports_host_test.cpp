// One tarn-host page script per report method, run by the real tarn-host against the real
// libTarnReports.so on a seeded embedded catalogue, in the mode the machine's hive selects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "common/ado/ado.h"
#include "common/runtime/conversions.h"
#include "platform/hive.h"
#include "reports/reports.h"
#include "tests/reports/catalogue_fixture.h"
#include "tests/support/components.h"
#include "tests/support/tarn_host.h"
#include "tests/support/temp_folder.h"

namespace tarn::reports {
namespace {

using Json = nlohmann::json;


// Each test prepares a page script, lets tarn-host run it as a page would, and then checks the
// effects through its own connection db_: the rows a report gives, the REPORTS row and the log.
class ReportsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    sourceDir_ = fixture::sourceDir();
    connectionString_ = "Provider=TarnEmbedded;Data Source=" + folder_.file("catalogue.db");
    db_ = std::make_shared<ado::Connection>();
    // The catalogue is created and filled here, before the host opens the same file through the
    // plain connection string.
    db_->Open(connectionString_ + ";Create=True");
    fixture::loadSeededCatalogue(*db_);
  }

  // The hive tarn-host reads: with "Custom" = 1 for stored-row mode, none at all for procedure
  // mode.
  std::string hiveFor(bool storedRows) {
    // In procedure mode the path names a file that is not created, which stands for a machine
    // without the setting.
    const std::string path = folder_.file(storedRows ? "stored.hive" : "missing.hive");
    if (storedRows) {
      auto hive = platform::openSqliteHive(path, true);
      EXPECT_EQ(hive->createKey(kCustomKey), platform::HiveStatus::Success);
      platform::HiveKey key = 0;
      EXPECT_EQ(hive->openKey(kCustomKey, platform::key_access::kAllValueRights, &key),
                platform::HiveStatus::Success);
      // The value 1 as a 32-bit number, low byte first.
      const std::uint8_t one[4] = {1, 0, 0, 0};
      EXPECT_EQ(hive->setValue(key, kCustomValue, platform::ValueKind::Dword, one, 4),
                platform::HiveStatus::Success);
      hive->closeKey(key);
    }
    return path;
  }

  // Runs the page script `name` with the hive at `hivePath` and returns tarn-host's answer.
  Json outcome(const std::string& name, const std::string& hivePath) {
    std::string script = test::readFile(sourceDir_ + "/tests/reports/scripts/" + name);
    // dump() adds the quotes and escapes the content, so backslashes in the folder's path cannot
    // break the script. The placeholder is therefore searched for together with its own quotes.
    const std::string connection = Json(connectionString_).dump();  // as a JSON string
    const std::string placeholder = "\"@CONNECTION@\"";
    // The script must contain the placeholder: if find() returns npos, replace() throws
    // std::out_of_range.
    script.replace(script.find(placeholder), placeholder.size(), connection);
    const std::string scriptFile = folder_.file(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the host reads it.
    std::ofstream(scriptFile, std::ios::binary) << script;
    return test::runTarnHost(folder_, scriptFile, hivePath, components_);
  }

  // Runs the page script `name` and returns the values of its steps (an error step as itself).
  std::vector<Json> run(const std::string& name, bool storedRows) {
    const Json answer = outcome(name, hiveFor(storedRows));
    // An error at the top of the answer means that the script as a whole failed. The full answer
    // is printed, since the steps alone would not show the cause.
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    std::vector<Json> values;
    // Without a "steps" entry the result is an empty vector. Tests therefore check the size or use
    // at() before they index it.
    for (const Json& step : answer.value("steps", Json::array())) {
      values.push_back(step.contains("value") ? step["value"] : step);
    }
    return values;
  }

  // Text values are unwrapped. Any other type comes back as its JSON, so a failed comparison shows
  // what the host really answered. The value must be a JSON object, as value() throws on other
  // types.
  static std::string textOf(const Json& value) {
    return value.value("type", "") == "text" ? value.value("value", "") : value.dump();
  }

  // Takes a SELECT or the bare name of a procedure, so the same check serves both modes.
  std::size_t rowsOf(const std::string& sql) { return fixture::queryRows(*db_, sql).size(); }

  // The one stored row; its INSERT must also stand in the log beside the library.
  enum class Insert { WithCount, NullCount, WithoutCount };
  // Reads the single row of REPORTS, rebuilds the INSERT that must have stored it and looks for
  // that in the log. The ID comes from the row because it depends on the time of the run. The
  // returned SQL can then be run by the caller.
  std::pair<std::string, runtime::Variant> storedRowLogged(Insert form = Insert::WithCount) {
    const fixture::Rows rows = fixture::queryRows(*db_, "SELECT ID, SQL, CountSQL FROM REPORTS");
    EXPECT_EQ(rows.size(), 1u);
    // Leaves before rows[0] is read, since the EXPECT above does not end the function.
    if (rows.size() != 1) return {};
    const std::string id = runtime::toText(rows[0][0]);
    const std::string sql = runtime::toText(rows[0][1]);
    const runtime::Variant& count = rows[0][2];
    // An explicit Null and an omitted column look the same in the row. Only the logged statement
    // tells these two forms apart.
    EXPECT_EQ(count.isNull(), form != Insert::WithCount);
    std::string insert;
    if (form == Insert::WithCount) {
      insert = insertReportRow(id, sql, runtime::toText(count));
    } else if (form == Insert::NullCount) {
      insert = insertReportRowNullCount(id, sql);
    } else {
      insert = insertReportRowWithoutCount(id, sql);
    }
    const std::string log = test::readFile(components_ + "/TarnReports_log.log");
    // The line end is part of the search, so the INSERT must be the end of its log line and not
    // just the start of a longer statement.
    EXPECT_NE(log.find(insert + "\r\n"), std::string::npos) << insert;
    return {sql, count};
  }

  // Must be declared before components_, whose initializer copies the libraries into this folder.
  test::TempFolder folder_;
  // The component runs from a copy of its library in folder_, so its log is written there.
  const std::string components_ = test::componentCopy(folder_, {"TarnReports", "Brantel"});
  std::string sourceDir_, connectionString_;
  std::shared_ptr<ado::Connection> db_;
};

// The host is a process of its own and does not see a clock set in the test, so only the shape of
// the ID can be checked: the user and 14 digits for date and time.
const std::regex kReportId("CORPjsmith[0-9]{14}");

TEST_F(ReportsHost, CreateReportSP) {
  std::vector<Json> steps = run("create_report_sp.json", false);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(textOf(steps[1]), " FileName LIKE ('report*')");
  // The count is 3 while the procedure below returns 2 rows, because the limit applies to the
  // report and not to its count.
  EXPECT_EQ(textOf(steps[2]), "3");
  EXPECT_EQ(rowsOf("GeneralReport"), 2u);

  // The same script runs again with "Custom" set. Now the first report step answers with an ID,
  // and the statement is found in REPORTS instead of in a procedure.
  steps = run("create_report_sp.json", true);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(std::regex_match(textOf(steps[1]), kReportId)) << steps[1].dump();
  EXPECT_EQ(textOf(steps[2]), "3");
  EXPECT_EQ(rowsOf(storedRowLogged().first), 2u);
}

TEST_F(ReportsHost, CreateDuplicateReportSP) {
  std::vector<Json> steps = run("create_duplicate_report_sp.json", false);
  ASSERT_EQ(steps.size(), 3u);
  // An empty value is the sign of success in procedure mode.
  EXPECT_EQ(steps[0].value("type", ""), "empty");
  EXPECT_EQ(textOf(steps[2]), "2");
  EXPECT_EQ(rowsOf("DuplicateFilesReport"), 1u);

  steps = run("create_duplicate_report_sp.json", true);
  EXPECT_TRUE(std::regex_match(textOf(steps.at(0)), kReportId)) << steps[0].dump();
  // The INSERT of this report does not name CountSQL at all, which is why the log is compared with
  // the form without it.
  EXPECT_EQ(rowsOf(storedRowLogged(Insert::WithoutCount).first), 1u);
}

TEST_F(ReportsHost, FileTypeSummaryReport) {
  // No hive is present, so procedure mode applies, yet this report still stores a row and answers
  // with its ID. Its count is written as an explicit Null.
  const std::vector<Json> steps = run("file_type_summary_report.json", false);
  EXPECT_TRUE(std::regex_match(textOf(steps.at(0)), kReportId)) << steps[0].dump();
  EXPECT_EQ(rowsOf(storedRowLogged(Insert::NullCount).first), 5u);
}

TEST_F(ReportsHost, FileByOwnerReport) {
  const std::vector<Json> steps = run("file_by_owner_report.json", true);
  EXPECT_TRUE(std::regex_match(textOf(steps.at(0)), kReportId)) << steps[0].dump();
  // With no limit in play, the count and the rows of the stored statement must agree at 3.
  EXPECT_EQ(textOf(steps.at(1)), "3");
  EXPECT_EQ(rowsOf(storedRowLogged().first), 3u);
}

TEST_F(ReportsHost, LargestFileReport) {
  const std::vector<Json> steps = run("largest_file_report.json", false);
  ASSERT_EQ(steps.size(), 3u);
  // The answer is the statement that was sent, with the limit of 2 in it. The count in the next
  // step is 3 because it is taken without that limit.
  EXPECT_TRUE(textOf(steps[1]).starts_with("CREATE PROCEDURE [GeneralReport] AS  SET ROWCOUNT 2; "))
      << steps[1].dump();
  EXPECT_EQ(textOf(steps[2]), "3");
  EXPECT_EQ(rowsOf("GeneralReport"), 2u);
}

TEST_F(ReportsHost, MMFinderReport) {
  const std::vector<Json> steps = run("mm_finder_report.json", true);
  EXPECT_TRUE(std::regex_match(textOf(steps.at(0)), kReportId)) << steps[0].dump();
  // In stored-row mode the answer is only the ID, so the statement is taken from REPORTS and run
  // here.
  EXPECT_EQ(rowsOf(storedRowLogged().first), 3u);
}

TEST_F(ReportsHost, StaleFileReport) {
  const std::vector<Json> steps = run("stale_file_report.json", false);
  EXPECT_TRUE(
      textOf(steps.at(0)).ends_with(" WHERE AccessTime <= '03/06/2001' ORDER BY Size DESC;"))
      << steps[0].dump();
  // The date is compared with "<=", so files last read on the given date at midnight are included.
  EXPECT_EQ(rowsOf("GeneralReport"), 4u);
}

// A mode value that reads as neither a number nor True/False makes the creation itself fail, and
// the page sees that error instead of an object working in a guessed mode.
TEST_F(ReportsHost, UnreadableModeFailsTheCreation) {
  const std::string path = folder_.file("unreadable.hive");
  {
    // The block ends the life of the hive object before the host opens the same file.
    auto hive = platform::openSqliteHive(path, true);
    ASSERT_EQ(hive->createKey(kCustomKey), platform::HiveStatus::Success);
    platform::HiveKey key = 0;
    ASSERT_EQ(hive->openKey(kCustomKey, platform::key_access::kAllValueRights, &key),
              platform::HiveStatus::Success);
    // The text is stored without a terminating zero, as only its size in bytes is passed.
    const std::string text = "perhaps";
    ASSERT_EQ(hive->setValue(key, kCustomValue, platform::ValueKind::Sz,
                             reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::uint32_t>(text.size())),
              platform::HiveStatus::Success);
    hive->closeKey(key);
  }
  const Json answer = outcome("returned_rows.json", path);
  // The creation fails before a method is called, so the error stands at the top of the answer and
  // there is no list of steps.
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"].value("number", 0), 13) << answer.dump();
  EXPECT_EQ(answer["error"].value("description", ""), "Type mismatch") << answer.dump();
  EXPECT_FALSE(answer.contains("steps")) << answer.dump();
}

TEST_F(ReportsHost, ReturnedRowsOnAFreshInstance) {
  const std::vector<Json> steps = run("returned_rows.json", false);
  // No report was made before the call, so the method answers with an error text that ends in its
  // own name instead of throwing to the page. Only the ending is compared.
  EXPECT_TRUE(
      textOf(steps.at(0)).ends_with(", ReturnedRows function, Reports class, TarnReports.dll"))
      << steps[0].dump();
}

}  // namespace
}  // namespace tarn::reports
