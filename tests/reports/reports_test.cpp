// Reports driven as a page drives it, against the scripted provider: the exact statements sent in
// both modes, the REPORTS rows and the log line, the results and every failure text.
#include "reports/reports.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "platform/clock.h"
#include "platform/hive.h"
#include "platform/log_appender.h"
#include "tests/reports/expected_heads.h"
#include "tests/support/capturing_appender.h"
#include "tests/support/scripted_provider.h"
#include "tests/support/temp_folder.h"
#include "tests/support/doubles.h"

namespace tarn::reports {
namespace {

using runtime::RuntimeError;
using test::ScriptedProvider;

// Only handed through and compared: the scripted provider answers each open, so no such data
// source is needed.
constexpr const char* kConnection = "DSN=TESTCATALOGUE";
// The error number that the tests let the provider raise for a refused statement. It must reappear
// unchanged at the start of the returned text.
constexpr std::int32_t kStatementError = -2147217900;

using expected::kCountHead;
using expected::kProcedureHead0;
using expected::kStoredTail;
// CORP\jsmith without the backslash, followed by the fixed time 03/07/2001 14:05:09 written as
// digits only.
const std::string kId = "CORPjsmith03072001140509";

using test::CapturingAppender;

// Replaces each outside influence on a report: provider_ records the statements and plays back
// scripted answers, the clock stands still and the log is captured. A test sets its answers, calls
// make() and a report method, and then compares the texts sent with the result.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override must be in place before a report opens its connection, and it lasts as long as
    // guard_ does.
    guard_ = provider_->install();
    context_ = std::make_shared<page::ScriptingContext>();
    context_->Request()->setServerVariable("AUTH_USER", "CORP\\jsmith");
    context_->Application()->setContents("ConnectionString", Variant(kConnection));
  }

  // The fields are added to the request of context_, which stays the same between calls. Tests
  // that need an empty form replace context_ first.
  std::shared_ptr<Reports> make(bool customMode, float rowCount = 0,
                                std::map<std::string, std::string> fields = {}) {
    for (auto& [name, value] : fields) context_->Request()->setForm(name, value);
    auto reports = std::make_shared<Reports>(Variant(customMode));
    reports->OnStartPage(Variant(runtime::ObjectRef(context_)));
    reports->setRowCount(Variant(rowCount));
    return reports;
  }

  // A report returns its ID only when the INSERT affects a row, so tests that expect an ID call
  // this first.
  void storesRows() { provider_->onTextContaining("INSERT INTO REPORTS").affects(1); }

  std::shared_ptr<ScriptedProvider> provider_ = ScriptedProvider::create();
  // Declared after provider_, so the override ends before the provider itself is released.
  std::unique_ptr<ado::ScopedProviderOverride> guard_;
  std::shared_ptr<page::ScriptingContext> context_;
  test::FixedClock fixed_{runtime::makeDate({2001, 3, 7, 14, 5, 9})};
  platform::ScopedClock clock_{fixed_};
  CapturingAppender log_;
  platform::ScopedLogAppender logGuard_{log_};
};

// ---- creation -----------------------------------------------------------------------------------

TEST(ReportsCreation, ModeFromTheRegistryResult) {
  // An empty result selects procedure mode. Numbers count as true when they are not zero, so -1
  // does too, and strings are read as a number or as True/False in any case.
  const std::vector<std::pair<Variant, bool>> cases = {
      {Variant(), false},
      {Variant(std::int32_t{1}), true},
      {Variant(std::int32_t{0}), false},
      {Variant(std::int32_t{-1}), true},
      {Variant("1"), true},
      {Variant("0"), false},
      {Variant("True"), true},
      {Variant("false"), false},
  };
  for (const auto& [setting, mode] : cases) {
    EXPECT_EQ(Reports(setting).CustomMode(), mode) << runtime::displayText(setting);
  }
}

// The constructor throws, unlike the report methods, which turn their errors into texts. Without
// this, an unreadable setting would silently select one of the two modes.
TEST(ReportsCreation, UnconvertibleResultFailsTheCreation) {
  try {
    Reports reports{Variant("yes please")};
    ADD_FAILURE() << "created";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 13);
    EXPECT_EQ(e.description(), "Type mismatch");
  }
}

// The default constructor reads "Custom" from the machine's hive through Brantel.
TEST(ReportsCreation, ReadsTheModeFromTheHive) {
  test::TempFolder folder;
  const std::string hivePath = folder.file("hive.db");
  // Points the default constructor at the file of this test for as long as the object lives.
  test::ScopedEnv hiveSetting("TARN_HIVE", hivePath);

  // Must come before the hive is created below, as it covers the case where nothing can be read.
  EXPECT_FALSE(Reports().CustomMode());  // no hive, no key, no value: procedure mode

  auto hive = platform::openSqliteHive(hivePath, true);
  ASSERT_EQ(hive->createKey(kCustomKey), platform::HiveStatus::Success);
  platform::HiveKey key = 0;
  ASSERT_EQ(hive->openKey(kCustomKey, platform::key_access::kAllValueRights, &key),
            platform::HiveStatus::Success);
  // The number 1 in four bytes, low byte first.
  const std::uint8_t one[4] = {1, 0, 0, 0};
  ASSERT_EQ(hive->setValue(key, kCustomValue, platform::ValueKind::Dword, one, 4),
            platform::HiveStatus::Success);
  // The mode is read anew at each creation, so the changed value takes effect while the test still
  // holds the hive open.
  EXPECT_TRUE(Reports().CustomMode());

  const std::string text = "perhaps";
  // Overwrites the number under the same name with a string. The kind of the value changes with
  // it, so the reader has to handle both.
  ASSERT_EQ(hive->setValue(key, kCustomValue, platform::ValueKind::Sz,
                           reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size())),
            platform::HiveStatus::Success);
  try {
    Reports reports;
    ADD_FAILURE() << "created with an unreadable mode";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 13);
  }
  hive->closeKey(key);
}

// ---- the general report -------------------------------------------------------------------------

TEST_F(ReportsTest, GeneralProcedureWithNoFieldsRecreatesTheProcedure) {
  auto reports = make(false, 0, {{"OrderBy", "File Size"}, {"AscDesc", "DESC"}});
  // The result is the condition and not the statement. Without fields there is none, so success is
  // an empty text.
  EXPECT_EQ(reports->CreateReportSP(), Variant(""));
  // The old procedure is dropped first because CREATE PROCEDURE fails on an existing name. A row
  // count of 0 leaves the default of SET ROWCOUNT 5000 in the head.
  EXPECT_EQ(provider_->texts(), (std::vector<std::string>{
                                    "DROP PROCEDURE GeneralReport",
                                    kProcedureHead0 + " ORDER BY Size DESC",
                                }));
  EXPECT_EQ(provider_->opens().at(0).connectionString, kConnection);
  EXPECT_EQ(reports->ConnectString(), kConnection);
  EXPECT_EQ(reports->reportSQL(), "");
  // Each session the report opened must be closed again by the time the method returns.
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
  EXPECT_TRUE(log_.lines.empty());  // only INSERTs are logged
}

TEST_F(ReportsTest, GeneralProcedureWithConditionsAndLimit) {
  // Covers a list under "<>", where each entry must be excluded and the parts are therefore joined
  // with AND, and an OrderBy value that is not on offer, which falls back to FileName.
  auto reports = make(false, 250,
                      {{"CompName", "SRV1, SRV2"},
                       {"EqualCompName", "<>"},
                       {"FileName", "report*"},
                       {"EqualFileName", "="},
                       {"AndOrFileName", "AND"},
                       {"OrderBy", "Bogus"}});
  // A failing DROP (no procedure yet) is passed over.
  provider_->failOnText("DROP PROCEDURE GeneralReport", kStatementError,
                        "Cannot drop the procedure 'GeneralReport', because it does not exist.");
  // This is the text for the page, which keeps the "*" the user typed. The statement below carries
  // "%" in its place.
  const std::string conditions =
      "(ComputerName NOT LIKE 'SRV1' AND ComputerName NOT LIKE'SRV2')  AND FileName LIKE "
      "('report*')";
  EXPECT_EQ(reports->CreateReportSP(), Variant(conditions));
  std::string head = kProcedureHead0;
  // 20 is the length of " SET ROWCOUNT 5000; " with its blanks, so exactly the default limit is
  // swapped for 250.
  head.replace(head.find(" SET ROWCOUNT 5000; "), 20, " SET ROWCOUNT 250; ");
  EXPECT_EQ(provider_->texts().at(1),
            head +
                " WHERE (ComputerName NOT LIKE 'SRV1' AND ComputerName NOT LIKE'SRV2')  AND "
                "FileName LIKE ('report%') ORDER BY FileName ");
}

// Follows the apostrophe through all its stages: O'Brien becomes O''Brien in the condition, and
// both quotes are doubled again when the statement is turned into a literal of the INSERT. The
// count statement goes through the same steps.
TEST_F(ReportsTest, GeneralStoredRowKeepsOBrienAndLogsTheInsert) {
  storesRows();
  auto reports =
      make(true, 100, {{"FileOwner", "O'Brien"}, {"EqualFileOwner", "="}, {"AscDesc", "ASC"}});
  EXPECT_EQ(reports->CreateReportSP(), Variant(kId));
  // A stored statement has no SET ROWCOUNT, so the limit of 100 appears as TOP 100.
  const std::string statement =
      " Select  TOP 100 " + kStoredTail + " WHERE  OWNER LIKE 'O''Brien'  ORDER BY FileName ASC";
  const std::string count = kCountHead + " WHERE  OWNER LIKE 'O''Brien' ";
  const std::string insert = "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('" + kId +
                             "','" + runtime::sqlEscape(statement) + "', GetDate(), '" +
                             runtime::sqlEscape(count) + "')";
  ASSERT_EQ(provider_->texts(), std::vector<std::string>{insert});
  // The INSERT returns no rows, but the number of affected rows is still requested because it
  // decides between the ID and "0".
  EXPECT_EQ(provider_->statements().at(0).options, ado::adExecuteNoRecords);
  EXPECT_TRUE(provider_->statements().at(0).wantsRecordsAffected);
  EXPECT_EQ(log_.lines, std::vector<std::string>{insert});
  EXPECT_TRUE(log_.paths.at(0).ends_with("/TarnReports_log.log"));
  // The condition stays in the object with its WHERE, escaped once, ready for ReturnedRows to
  // append it to the count statement.
  EXPECT_EQ(reports->reportSQL(), "WHERE  OWNER LIKE 'O''Brien' ");
}

TEST_F(ReportsTest, GeneralStoredRowStoresPercentAndCountsWithIt) {
  storesRows();
  auto reports = make(true, 0, {{"FileName", "report*"}, {"EqualFileName", "="}});
  EXPECT_EQ(reports->CreateReportSP(), Variant(kId));
  const std::string insert = provider_->texts().at(0);
  // The expected part spans the end of the statement and the start of the count, so both are shown
  // to hold "%". The quotes around the pattern are doubled because they stand inside a literal.
  EXPECT_NE(insert.find("','" + runtime::sqlEscape(" Select " + kStoredTail) +
                        " WHERE  FileName LIKE (''report%'') ORDER BY FileName ', GetDate(), '" +
                        kCountHead + " WHERE  FileName LIKE (''report%'')')"),
            std::string::npos)
      << insert;

  // The count of ReturnedRows uses the same "%" pattern as the stored report and its count.
  provider_
      ->onText(
          "SELECT Count(*) From FileSpec join Partition on  FileSpec.PartitionId = "
          "Partition.PartitionId WHERE  FileName LIKE ('report%')")
      .returns({{"", ado::ColumnType::Long, 4}}, {{Variant(std::int32_t{7})}});
  EXPECT_EQ(reports->ReturnedRows(), Variant("7"));
  // In ADO a timeout of 0 means waiting without limit, so a count over a large catalogue is not
  // cut off.
  EXPECT_EQ(provider_->statements().back().commandTimeout, 0);
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
}

// An INSERT that succeeds without affecting a row is no error, but there is no stored report to
// name either. The page gets the text "0" in place of an ID.
TEST_F(ReportsTest, InsertWithoutAffectedRowReturnsZero) {
  provider_->onTextContaining("INSERT INTO REPORTS").affects(0);
  EXPECT_EQ(make(true)->CreateReportSP(), Variant("0"));
}

// The log is a side record only: when it cannot be written, the INSERT is still sent once and the
// ID returned.
TEST_F(ReportsTest, ReadOnlyLogStillStoresTheReport) {
  storesRows();
  log_.readOnly = true;
  EXPECT_EQ(make(true)->CreateReportSP(), Variant(kId));
  EXPECT_EQ(provider_->texts().size(), 1u);
}

// With an empty user the first part of the ID is missing and the 14 digits of the time remain.
TEST_F(ReportsTest, ReportIdWithoutUserIsTheTimeAlone) {
  storesRows();
  context_->Request()->setServerVariable("AUTH_USER", "");
  EXPECT_EQ(make(true)->CreateReportSP(), Variant("03072001140509"));
}

// Each text consists of the error number, the description, "<BR>" and the statement as far as it
// was built. These errors arise while the conditions are being put together, so only the head of
// the statement follows.
TEST_F(ReportsTest, GeneralFailureTexts) {
  struct Case {
    std::string name;
    bool customMode;
    std::map<std::string, std::string> fields;
    std::string expected;
  };
  const std::string storedHead = " Select " + kStoredTail;
  // 31/31/2001 has no valid month, and "Between" without a second date leaves an empty text to
  // convert; both are type mismatches. Connectors and operators become part of the SQL itself, so
  // a value outside the form's list raises error 5 and is not copied into the statement.
  const std::vector<Case> cases = {
      {"bad date",
       false,
       {{"CreateDate", "31/31/2001"}, {"EqualCreateDate", "="}},
       "13 : Type mismatch<BR>" + kProcedureHead0},
      {"between without end",
       true,
       {{"AccessDate", "1/1/2001"}, {"EqualAccessDate", "Between"}},
       "13 : Type mismatch<BR>" + storedHead},
      {"unlisted connector",
       false,
       {{"CompName", "a"}, {"EqualCompName", "="}, {"PartName", "b"}, {"AndOrPartName", "XOR"}},
       "5 : Invalid procedure call or argument: AndOrPartName holds a value the report form does "
       "not offer<BR>" +
           kProcedureHead0},
      {"unlisted size operator",
       true,
       {{"FileSize", "1"}, {"EqualFileSize", ">= 0 --"}},
       "5 : Invalid procedure call or argument: EqualFileSize holds a value the report form does "
       "not offer<BR>" +
           storedHead},
  };
  for (const Case& c : cases) {
    // A fresh request per case, since a bad field left behind would make the next case fail for
    // the wrong reason.
    context_ = std::make_shared<page::ScriptingContext>();
    context_->Application()->setContents("ConnectionString", Variant(kConnection));
    EXPECT_EQ(make(c.customMode, 0, c.fields)->CreateReportSP(), Variant(c.expected)) << c.name;
  }
  // The failures come before the connection is opened, so a bad form leaves an existing procedure
  // in place.
  EXPECT_TRUE(provider_->texts().empty());
  EXPECT_EQ(provider_->sessionsOpened(), 0);
}

TEST_F(ReportsTest, RefusedCreateProcedureReturnsTheWholeStatementEncoded) {
  provider_->onTextContaining("CREATE PROCEDURE")
      .fails(kStatementError, "There is already an object named 'GeneralReport' in the database.");
  // Equality on a date means the whole day: later than 03/06/2001 23:59:59 and earlier than
  // 03/08/2001 covers each full second of March 7.
  auto reports =
      make(false, 0, {{"CreateDate", "03/07/2001"}, {"EqualCreateDate", "="}, {"AscDesc", "ASC"}});
  // The text is shown in a page, so "<" and ">" of the statement arrive as entities. The "<BR>"
  // between message and statement is markup and stays as it is.
  EXPECT_EQ(reports->CreateReportSP(),
            Variant("-2147217900 : There is already an object named 'GeneralReport' in the "
                    "database.<BR>" +
                    kProcedureHead0 +
                    " WHERE (CreationTime &gt; '03/06/2001 23:59:59' AND CreationTime &lt; "
                    "'03/08/2001') ORDER BY FileName ASC"));
  EXPECT_EQ(provider_->sessionsLeftOpen(), 0);
}

// One and the same failure to open, seen through five methods. Pages show these texts directly,
// and each method has its own form, so they are spelled out one by one.
TEST_F(ReportsTest, ConnectionThatCannotOpen) {
  provider_->failOpen(-2147467259, "Data source name not found and no default driver specified");
  EXPECT_EQ(make(true, 0)->CreateReportSP(),
            Variant("-2147467259 : Data source name not found and no default driver "
                    "specified<BR>" +
                    std::string(" Select ") + kStoredTail + " ORDER BY FileName "));
  // The duplicate report separates message and statement with "&nbsp;" where the general report
  // uses "<BR>".
  EXPECT_EQ(
      make(false)->CreateDuplicateReportSP(),
      Variant("-2147467259 : Data source name not found and no default driver "
              "specified&nbsp;CREATE PROCEDURE [DuplicateFilesReport] AS   SET ROWCOUNT "
              "5000;  SELECT Count(*) as FileCount, FileSpec.filename + case when "
              "filespec.extension IS NULL then ' ' else filespec.extension end as File_Name, "
              "Avg(Size) as AverageSize FROM FileSpec Join Partition on FileSpec.PartitionId "
              "= Partition.PartitionId  Group By FileSpec.FileName, FileSpec.Extension Having "
              "Count (*) &gt; 1  Order By FileCount DESC"));
  // The summary does not show the statement; it names the function, class and library after the
  // message.
  EXPECT_EQ(make(true)->FileTypeSummaryReport(),
            Variant("-2147467259 : Data source name not found and no default driver specified : "
                    "FileTypeSummaryReport function, cReports class, TarnReports.dll"));
  // Here the message stands alone, with neither a statement nor a separator.
  EXPECT_EQ(make(false)->LargestFileReport(),
            Variant("-2147467259 : Data source name not found and no default driver specified"));
  // The owner report puts its INSERT after "<br>". The connection failed before there was one, so
  // nothing follows the separator.
  EXPECT_EQ(make(true)->FileByOwnerReport(),
            Variant("-2147467259 : Data source name not found and no default driver "
                    "specified<br>"));
}

// Before OnStartPage and after OnEndPage the object holds no page objects. Report methods then
// answer with error 91 as a text, so the page does not see an exception.
TEST_F(ReportsTest, WithoutPageContextTheMethodsReturnErrorTexts) {
  auto reports = std::make_shared<Reports>(Variant(false));
  EXPECT_EQ(reports->CreateReportSP(),
            Variant("91 : Object variable or With block variable not set<BR>"));
  reports->OnStartPage(Variant(runtime::ObjectRef(context_)));
  reports->OnEndPage();
  EXPECT_EQ(reports->StaleFileReport(),
            Variant("91 : Object variable or With block variable not set"));
}

// ---- ReturnedRows -------------------------------------------------------------------------------

TEST(ReportsReturnedRows, FreshInstanceFailsWithItsText) {
  Reports reports{Variant()};
  const std::string text = runtime::toText(reports.ReturnedRows());
  // Only the ending and the separator between number and description are checked, not which error
  // it is.
  EXPECT_TRUE(text.ends_with(", ReturnedRows function, Reports class, TarnReports.dll")) << text;
  EXPECT_NE(text.find(" : "), std::string::npos);
}

// ReturnedRows treats reportSQL in two ways. With CountSqlComplete set it runs the text unchanged;
// otherwise it appends the text to the fixed count statement, so a page then supplies only a WHERE
// clause.
TEST_F(ReportsTest, ReturnedRowsWithAPageFilterOrAWholeStatement) {
  auto reports = make(false);
  reports->CreateDuplicateReportSP();  // fills ConnectString and makes reportSQL a whole statement
  EXPECT_TRUE(reports->CountSqlComplete());
  reports->setReportSQL(Variant("SELECT Count(*) FROM FileSpec"));
  provider_->onText("SELECT Count(*) FROM FileSpec")
      .returns({{"", ado::ColumnType::Long, 4}}, {{Variant(std::int32_t{12})}});
  EXPECT_EQ(reports->ReturnedRows(), Variant("12"));

  auto filtered = make(false);
  // Run first so that ConnectString is filled, as ReturnedRows needs a connection. The page's
  // filter then replaces the one this report left in reportSQL.
  filtered->LargestFileReport();
  filtered->setReportSQL(Variant("WHERE FileSpec.Size > 5"));
  provider_
      ->onText(
          "SELECT Count(*) From FileSpec join Partition on  FileSpec.PartitionId = "
          "Partition.PartitionId WHERE FileSpec.Size > 5")
      .returns({{"", ado::ColumnType::Long, 4}}, {{Variant(std::int32_t{3})}});
  EXPECT_EQ(filtered->ReturnedRows(), Variant("3"));
}

// ---- the duplicate files report -----------------------------------------------------------------

TEST_F(ReportsTest, DuplicateFilesInBothModes) {
  // "equal" is accepted in lower case and adds Size to the grouping, so files must match in size
  // as well. RowCount is 10, but the procedure carries the fixed limit of 5000.
  auto procedure = make(false, 10, {{"filename", "read*"}, {"EqualFileSize", "equal"}});
  procedure->setReportSQL(Variant("SELECT Count(*) FROM FileSpec"));
  EXPECT_EQ(procedure->CreateDuplicateReportSP(), Variant());
  // The flag tells ReturnedRows to run reportSQL as a statement of its own, so the page has to
  // supply one; the report leaves that text alone.
  EXPECT_TRUE(procedure->CountSqlComplete());
  EXPECT_EQ(procedure->reportSQL(), "SELECT Count(*) FROM FileSpec");  // the page's, untouched
  EXPECT_EQ(provider_->texts(),
            (std::vector<std::string>{
                "DROP PROCEDURE DuplicateFilesReport",
                "CREATE PROCEDURE [DuplicateFilesReport] AS   SET ROWCOUNT 5000;  SELECT Count(*) "
                "as FileCount, FileSpec.filename + case when filespec.extension IS NULL then ' ' "
                "else filespec.extension end as File_Name, Avg(Size) as AverageSize FROM FileSpec "
                "Join Partition on FileSpec.PartitionId = Partition.PartitionId  WHERE  FileName "
                "LIKE ('read%') Group By FileSpec.FileName, FileSpec.Extension , Size Having Count "
                "(*) > 1  Order By FileCount DESC",
            }));

  // Forgets the DROP and CREATE of the first half, so that the index 0 below means the INSERT.
  provider_->clearRecords();
  storesRows();
  // The request still holds the fields from above. That is why the stored statement has the
  // additional [File Size] column although no fields are passed here.
  auto stored = make(true);
  EXPECT_EQ(stored->CreateDuplicateReportSP(), Variant(kId));
  ASSERT_EQ(provider_->texts().size(), 1u);
  EXPECT_TRUE(provider_->texts()[0].starts_with(
      "INSERT INTO REPORTS (ID, SQL, CreateDate) VALUES ('" + kId +
      "',' SELECT Count(*) as [File Count], FileSpec.filename + case when filespec.extension IS "
      "NULL then '' '' else filespec.extension end as [File Name], Avg(Size) as [Average Size], "
      "FileSpec.Size as [File Size] FROM"));
  // The value list ends after the date: this report stores no count statement.
  EXPECT_TRUE(provider_->texts()[0].ends_with("Order By [File Count] DESC', GetDate())"));
}

// The provider's message is encoded just like the statement, so its "<" arrives as "&lt;".
TEST_F(ReportsTest, RefusedDuplicateProcedure) {
  provider_->onTextContaining("CREATE PROCEDURE")
      .fails(kStatementError, "Incorrect syntax near '<'.");
  const std::string text = runtime::toText(make(false)->CreateDuplicateReportSP());
  EXPECT_TRUE(
      text.starts_with("-2147217900 : Incorrect syntax near '&lt;'.&nbsp;CREATE PROCEDURE "
                       "[DuplicateFilesReport] AS "))
      << text;
}

// ---- the fixed reports --------------------------------------------------------------------------

TEST_F(ReportsTest, FileTypeSummaryAlwaysStoresARow) {
  storesRows();
  // Procedure mode and a limit of 50 are set on purpose: neither has an effect, since the summary
  // is stored as a row without TOP. The sort field becomes the bracketed column name [Total Space
  // Used].
  auto reports = make(false, 50, {{"sortfield", "Total Space Used"}, {"sortorder", "ASC"}});
  EXPECT_EQ(reports->FileTypeSummaryReport(), Variant(kId));
  EXPECT_EQ(provider_->texts(),
            std::vector<std::string>{
                "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('" + kId +
                "','SELECT Extension as [File Type], Count(*) as [File Count], Sum(Size) as "
                "[Total Space Used], Avg(Size) as [Average Size]  FROM FileSpec  Group By "
                "Extension  ORDER BY [Total Space Used] ASC', GetDate(), Null)"});
  EXPECT_EQ(reports->ConnectString(), "");  // this report does not fill it
}

// Runs four report methods through one table. In this mode each returns the complete statement it
// sent, not the condition as CreateReportSP does.
TEST_F(ReportsTest, PatternReportsInProcedureMode) {
  std::string head = kProcedureHead0;
  // Replaces the 20 characters of the default limit, blanks included, with the limit of 50 that
  // the cases use.
  head.replace(head.find(" SET ROWCOUNT 5000; "), 20, " SET ROWCOUNT 50; ");
  struct Case {
    std::string name;
    Variant (Reports::*method)();
    std::map<std::string, std::string> fields;
    std::string statement;
    std::string reportSQL;
  };
  // Derived values in these cases: a list of owners is joined with OR, and 10 megabytes become 10
  // * 1024 * 1024 = 10485760 bytes. One jpeg box stands for three extensions, and a missing stale
  // date becomes 12/30/1899, the zero of the Automation date type. An owner report without an
  // owner has no WHERE at all.
  const std::vector<Case> cases = {
      {"owners",
       &Reports::FileByOwnerReport,
       {{"OwnerName", "jsmith, mary*"}},
       head + " WHERE  FileSpec.Owner LIKE 'jsmith' OR FileSpec.Owner LIKE 'mary%'  ORDER BY Size "
              "DESC;",
       " WHERE  FileSpec.Owner LIKE 'jsmith' OR FileSpec.Owner LIKE 'mary%' "},
      {"no owner", &Reports::FileByOwnerReport, {}, head + " ORDER BY Size DESC;", ""},
      {"largest",
       &Reports::LargestFileReport,
       {{"Size", "10"}},
       head + " WHERE FileSpec.Size > 10485760 ORDER BY Size DESC;",
       " WHERE FileSpec.Size > 10485760"},
      {"multimedia",
       &Reports::MMFinderReport,
       {{"jpeg", "ON"}, {"video", "ON"}},
       head + " WHERE Extension IN ('.jpg', '.jif', '.jpeg','.avi') ORDER BY Size DESC;",
       "kept"},
      {"stale",
       &Reports::StaleFileReport,
       {{"OrderBy", "File Size ASC"}},
       head + " WHERE AccessTime <= '12/30/1899' ORDER BY Size ASC;",
       "kept"},
  };
  for (const Case& c : cases) {
    provider_->clearRecords();
    // Each case starts from an empty form. AUTH_USER can be left out because no ID is made in
    // procedure mode.
    context_ = std::make_shared<page::ScriptingContext>();
    context_->Application()->setContents("ConnectionString", Variant(kConnection));
    auto reports = make(false, 50, c.fields);
    // A marker that shows which methods set reportSQL. The owner and size reports overwrite it,
    // even with an empty text, while the multimedia and stale reports leave it as it was.
    reports->setReportSQL(Variant("kept"));
    EXPECT_EQ(((*reports).*c.method)(), Variant(c.statement)) << c.name;
    EXPECT_EQ(provider_->texts(),
              (std::vector<std::string>{"DROP PROCEDURE GeneralReport", c.statement}))
        << c.name;
    EXPECT_EQ(reports->reportSQL(), c.reportSQL) << c.name;
    EXPECT_EQ(reports->ConnectString(), kConnection) << c.name;
  }
}

// The same condition goes into the report and its count, but only the report gets the ORDER BY.
// With a row count of 0 the statement has no TOP either.
TEST_F(ReportsTest, PatternReportsInStoredRowMode) {
  storesRows();
  auto reports = make(true, 0, {{"OwnerName", "mary*"}});
  EXPECT_EQ(reports->FileByOwnerReport(), Variant(kId));
  const std::string statement =
      " Select " + kStoredTail + " WHERE  FileSpec.Owner LIKE 'mary%'  ORDER BY Size DESC;";
  const std::string count = kCountHead + " WHERE  FileSpec.Owner LIKE 'mary%' ";
  EXPECT_EQ(
      provider_->texts(),
      std::vector<std::string>{"INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('" +
                               kId + "','" + runtime::sqlEscape(statement) + "', GetDate(), '" +
                               runtime::sqlEscape(count) + "')"});
}

TEST_F(ReportsTest, PatternReportFailureTexts) {
  provider_->onTextContaining("INSERT INTO REPORTS")
      .fails(kStatementError, "String or binary data would be truncated.");
  // The INSERT up to its first variable part; the rest is encoded in the result and is checked
  // separately below.
  const std::string insertStart =
      "INSERT INTO REPORTS (ID, SQL, CreateDate, CountSQL) VALUES ('" + kId + "',";
  const std::string owner =
      runtime::toText(make(true, 0, {{"OwnerName", "<b>x"}})->FileByOwnerReport());
  EXPECT_TRUE(owner.starts_with("-2147217900 : String or binary data would be truncated.<br>" +
                                insertStart))
      << owner;
  // Two changes meet here: the quotes are doubled because the statement is a literal of the
  // INSERT, and the angle brackets are encoded for the page.
  EXPECT_NE(owner.find("LIKE ''&lt;b&gt;x''"), std::string::npos) << owner;
  // The stale report returns the message alone, although the same INSERT was refused.
  EXPECT_EQ(make(true)->StaleFileReport(),
            Variant("-2147217900 : String or binary data would be truncated."));

  provider_->clearRecords();
  provider_->onTextContaining("CREATE PROCEDURE").fails(kStatementError, "Permission denied");
  // The multimedia report puts the statement first and the message after "<br>", the reverse of
  // the owner report.
  const std::string mm = runtime::toText(make(false, 0, {{"bmp", "on"}})->MMFinderReport());
  EXPECT_TRUE(mm.starts_with(
      kProcedureHead0 +
      " WHERE Extension IN ('.bmp') ORDER BY Size DESC;<br>-2147217900 : Permission denied"))
      << mm;
}

// ---- late binding -------------------------------------------------------------------------------

TEST_F(ReportsTest, MembersInInterfaceOrderAndPropertyKinds) {
  // Reaches the members by name, as a script does, instead of through the C++ methods.
  Reports reports{Variant()};
  std::vector<std::string> names;
  for (const com::Member& m : reports.memberTable().members()) names.push_back(m.name);
  // The comparison covers the order as well as the names, so a member that is added, moved or
  // renamed fails here.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "FileTypeSummaryReport", "OnStartPage", "OnEndPage", "reportSQL", "ReturnedRows",
                "RowCount", "CreateDuplicateReportSP", "CreateReportSP", "FileByOwnerReport",
                "LargestFileReport", "MMFinderReport", "StaleFileReport"}));
  // Names are matched without regard to case, and the text "250" is converted to the float that
  // RowCount holds.
  reports.let("rowcount", Variant("250"));
  EXPECT_EQ(reports.get("RowCount"), Variant(250.0f));
  reports.let("reportSQL", Variant("WHERE 1=0"));
  // Read through the C++ accessor, because scripts can only write this property, as the block
  // below shows.
  EXPECT_EQ(reports.reportSQL(), "WHERE 1=0");
  try {
    reports.get("reportSQL");
    ADD_FAILURE() << "reportSQL is write-only from outside";
  } catch (const RuntimeError& e) {
    // Error 438 is the usual answer of an Automation object to a property or method it does not
    // support.
    EXPECT_EQ(e.number(), 438);
  }
}

}  // namespace
}  // namespace tarn::reports
