// The access layer and the report component on a real TDS server: the schema scripts run twice,
// values of every type the system stores come back as they went in with the kinds and sizes the
// embedded route gives, failures and the server's messages fill Errors in order, transactions
// keep all or nothing, and two reports give the same files in both modes.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "common/page/page.h"
#include "platform/clock.h"
#include "platform/log_appender.h"
#include "reports/reports.h"
#include "tests/support/doubles.h"
#include "tests/tds/tds_server.h"

namespace tarn::tds {
namespace {

using runtime::Kind;
using runtime::Variant;

using TdsRoute = TdsServer;

// The second pass meets the tables the first one left, so a script that could only create them on
// an empty database would fail here.
TEST_F(TdsRoute, TheSchemaScriptsRunAgainOnTheirOwnTables) {
  for (int pass = 0; pass < 2; ++pass) runScript(db_, "catalogue.sql");
  EXPECT_EQ(runtime::toText(query("SELECT count(*) FROM sysobjects WHERE id = "
                                  "object_id(N'[dbo].[FileSpec]') AND "
                                  "OBJECTPROPERTY(id, N'IsUserTable') = 1")[0][0]),
            "1");
  // The Velm schema has a table of the catalogue's name (PARTITIONGROUP): its own database.
  if (server("TARN_TDS_VELM_CONNECTION").empty())
    GTEST_SKIP() << "TARN_TDS_VELM_CONNECTION names no Velm database: velm.sql not run";
  // Reached only with a Velm connection string set: GTEST_SKIP returns from the test body, by
  // which time the catalogue checks above have already run.
  ado::Connection velm;
  velm.Open(server("TARN_TDS_VELM_CONNECTION"));
  for (int pass = 0; pass < 2; ++pass) runScript(velm, "velm.sql");
  velm.Close();
}

// Despite its name this is a drop statement, and it does nothing when the table is missing. The
// tests run it before creating the table, in case a run that stopped early left one, and again as
// their last step.
const char* const kTypesTable =
    "if exists (select * from sysobjects where id = object_id(N'[dbo].[TarnTdsTypes]') and "
    "OBJECTPROPERTY(id, N'IsUserTable') = 1) DROP TABLE [dbo].[TarnTdsTypes]";

TEST_F(TdsRoute, ValuesComeBackAsTheyWentInWithOneKindAndSizePerType) {
  run(kTypesTable);
  run("CREATE TABLE [dbo].[TarnTdsTypes] ([Id] [int] NOT NULL, [Guid] [binary] (16) NULL, "
      "[At] [datetime] NULL, [Flag] [bit] NULL, [Big] [bigint] NULL, [Tiny] [tinyint] NULL, "
      "[Small] [smallint] NULL, [Amount] [decimal] (10, 2) NULL, [Name] [varchar] (100) NULL, "
      "[Wide] [nvarchar] (100) NULL, [Long] [varchar] (max) NULL) ON [PRIMARY]");
  // The apostrophe would end a SQL literal if it were not escaped; the tab, quotes, semicolon and
  // braces must come through as plain data.
  const std::string name = "O'Brien\t\"quoted\" ; {braced}";
  // UTF-8 bytes: the accented letter takes two, and the folder sign takes four and lies outside
  // the 16-bit range, so UTF-16 needs a surrogate pair for it.
  const std::string wide = "caf\xC3\xA9 \xF0\x9F\x93\x81 files";
  // Longer than the 8000 bytes a plain varchar can hold, so the value needs the (max) column.
  const std::string longText(14000, 'x');
  // The date is written month first, and the check below expects March 7. The N before the wide
  // text keeps it Unicode; without it the literal would pass through the database's code page and
  // could lose characters.
  run("INSERT INTO TarnTdsTypes VALUES (1, 0x00112233445566778899AABBCCDDEEFF, "
      "'03/07/2001 14:05:09', 1, 42, 200, -3, 12.25, " +
      runtime::sqlLiteral(name) + ", N" + runtime::sqlLiteral(wide) + ", " +
      runtime::sqlLiteral(longText) + ")");
  // 5000000000 is past the int limit of 2147483647, so it proves the bigint path. The columns not
  // named stay NULL, which the Guid check on this row relies on.
  run("INSERT INTO TarnTdsTypes (Id, Big, Flag) VALUES (2, 5000000000, 0)");

  // The kind and defined size expected for each column. Both bigint and decimal arrive as Double,
  // and tinyint shares Integer with smallint, told apart by size 1 against 2. Long is left out
  // here and checked by value only.
  const struct {
    const char* column;
    Kind kind;
    std::int32_t size;
  } columns[] = {
      {"Id", Kind::Long, 4},       {"Guid", Kind::Bytes, 16},    {"At", Kind::Date, 8},
      {"Flag", Kind::Boolean, 2},  {"Big", Kind::Double, 8},     {"Tiny", Kind::Integer, 1},
      {"Small", Kind::Integer, 2}, {"Amount", Kind::Double, 19}, {"Name", Kind::Text, 100},
      {"Wide", Kind::Text, 100},
  };
  auto rs = db_.Execute("SELECT * FROM TarnTdsTypes ORDER BY Id");
  ASSERT_FALSE(rs->EOF_());
  // Kinds are read on the first row because it has a value in every column; in the second most are
  // NULL.
  for (const auto& c : columns) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(rs->value(c.column).kind(), c.kind);
    EXPECT_EQ(rs->FieldsObject()->Item(Variant(c.column))->DefinedSize(), c.size);
  }
  EXPECT_EQ(rs->value("Guid"),
            Variant(runtime::Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                   0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(runtime::formatDate(rs->value("At").as<runtime::Date>()), "3/7/2001 2:05:09 PM");
  EXPECT_EQ(rs->value("Flag"), Variant(true));
  // A Double holds whole numbers exactly up to 2^53, so 42 and the 5000000000 of the next row can
  // be compared for equality.
  EXPECT_EQ(rs->value("Big"), Variant(42.0));
  // tinyint runs from 0 to 255, so 200 would turn negative in a signed byte; the 16-bit Integer
  // keeps it.
  EXPECT_EQ(rs->value("Tiny"), Variant(std::int16_t{200}));
  EXPECT_EQ(rs->value("Small"), Variant(std::int16_t{-3}));
  EXPECT_EQ(rs->value("Amount"), Variant(12.25));
  EXPECT_EQ(rs->value("Name"), Variant(name));
  EXPECT_EQ(rs->value("Wide"), Variant(wide));
  EXPECT_EQ(rs->value("Long"), Variant(longText));
  rs->MoveNext();
  ASSERT_FALSE(rs->EOF_());
  EXPECT_EQ(rs->value("Big"), Variant(5000000000.0));
  EXPECT_EQ(rs->value("Flag"), Variant(false));
  EXPECT_TRUE(rs->value("Guid").isNull());
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
  rs->Close();
  run(kTypesTable);
}

// Errors holds a failure's messages, what the batch printed first; a clean statement empties it;
// an empty statement and a change that touches no row run without a complaint.
TEST_F(TdsRoute, FailuresAndTheServersMessagesFillErrorsInOrder) {
  // Runs a statement that must fail and hands back its error. If it succeeds, the test is marked
  // failed but goes on with an error numbered 0 without text, since a fatal assertion cannot be
  // used in a lambda that returns a value.
  const auto failure = [&](const std::string& sql) {
    try {
      db_.Execute(sql);
    } catch (const runtime::RuntimeError& e) {
      return e;
    }
    ADD_FAILURE() << "no failure: " << sql;
    return runtime::RuntimeError(0, "");
  };
  const runtime::RuntimeError missing = failure("SELECT * FROM TarnTdsNoSuchTable");
  EXPECT_EQ(missing.number(), ado::code::kStatementError);
  EXPECT_NE(missing.description().find("TarnTdsNoSuchTable"), std::string::npos)
      << missing.description();
  EXPECT_GE(db_.errors().Count(), 1);

  // Both statements go in one batch, so the printed message and the error belong to the same
  // Execute and their order in Errors can be checked.
  const runtime::RuntimeError printed =
      failure("PRINT 'tarn: before the failure' SELECT * FROM TarnTdsNoSuchTable");
  EXPECT_NE(printed.description().find("TarnTdsNoSuchTable"), std::string::npos);
  ASSERT_GE(db_.errors().Count(), 2);
  const auto& first = db_.errors().Item(0);
  EXPECT_NE(first.description.find("tarn: before the failure"), std::string::npos)
      << first.description;
  // SQLSTATE class 01 marks a warning or message, not an error.
  EXPECT_EQ(first.sqlState.substr(0, 2), "01");
  // The search starts after the printed message and accepts the table's name in any later entry,
  // as the server may send more than one.
  bool named = false;
  for (std::int32_t i = 1; i < db_.errors().Count(); ++i)
    named =
        named || db_.errors().Item(i).description.find("TarnTdsNoSuchTable") != std::string::npos;
  EXPECT_TRUE(named);

  // Errors still holds the entries of the failed batch at this point, so the count of 0 below
  // shows that a clean statement clears them.
  EXPECT_EQ(db_.Execute("SELECT 40 + 2")->value(0), Variant(std::int32_t{42}));
  EXPECT_EQ(db_.errors().Count(), 0);

  for (const char* empty : {"", "  \r\n"}) {
    EXPECT_EQ(db_.Execute(empty)->State(), ado::adStateClosed);
    EXPECT_EQ(db_.errors().Count(), 0);
  }
  // Starts at -1 so that a 0 afterwards must have been written by Execute.
  std::int64_t affected = -1;
  db_.Execute("DELETE FROM REPORTS WHERE ID = 'tarn: no such report'", &affected,
              ado::adExecuteNoRecords);
  EXPECT_EQ(affected, 0);
}

// Two rows rolled back leave a count of 0; one row committed then leaves 1, so neither insert of
// the first transaction survived.
TEST_F(TdsRoute, ATransactionKeepsAllOrNothing) {
  run(kTypesTable);
  run("CREATE TABLE [dbo].[TarnTdsTypes] ([Id] [int] NOT NULL) ON [PRIMARY]");
  db_.BeginTrans();
  run("INSERT INTO TarnTdsTypes VALUES (1)");
  run("INSERT INTO TarnTdsTypes VALUES (2)");
  db_.RollbackTrans();
  EXPECT_EQ(runtime::toText(query("SELECT count(*) FROM TarnTdsTypes")[0][0]), "0");
  db_.BeginTrans();
  run("INSERT INTO TarnTdsTypes VALUES (3)");
  db_.CommitTrans();
  EXPECT_EQ(runtime::toText(query("SELECT count(*) FROM TarnTdsTypes")[0][0]), "1");
  run(kTypesTable);
}

// Drops each line it is given, so nothing logged while it is installed gets written.
class NoLog : public platform::LogAppender {
 public:
  void appendLine(const std::string&, std::string_view) override {}
};

// The general report and the duplicate files report, stored as a REPORTS row and compiled into
// their procedures, select the same files of the suite's own.
TEST_F(TdsRoute, TwoReportsGiveTheSameFilesInBothModes) {
  // The first two share name and size in different folders and form one duplicate group; the third
  // matches only the general report's name pattern. Hence three rows there, and one group of 2
  // further down.
  files({{"tarntds.tmp", "\\Temp\\", 2097152},
         {"tarntds.tmp", "\\Backup\\", 2097152},
         {"tarntds-plan.doc", "\\Docs\\", 524288}});
  test::FixedClock fixed{runtime::makeDate({2001, 3, 7, 14, 5, 9})};
  platform::ScopedClock clock{fixed};
  NoLog noLog;
  platform::ScopedLogAppender log{noLog};
  // The user CORP\tarntds without its backslash, then the fixed clock as month, day, year, hour,
  // minute and second: 03 07 2001 14 05 09.
  const std::string id = "CORPtarntds03072001140509";
  // The clock is fixed, so every run produces this same ID and a row left by an earlier one has to
  // go first.
  run("DELETE FROM REPORTS WHERE ID = " + runtime::sqlLiteral(id));

  auto context = std::make_shared<page::ScriptingContext>();
  context->Request()->setServerVariable("AUTH_USER", "CORP\\tarntds");
  context->Application()->setContents("ConnectionString", Variant(server()));
  // Builds a report on the shared page context: `storedRow` true keeps its statement in REPORTS,
  // false compiles a procedure. Nothing here clears the form between calls, so fields set for one
  // report are still there for the next unless overwritten.
  const auto make = [&](bool storedRow, std::map<std::string, std::string> fields) {
    for (auto& [field, value] : fields) context->Request()->setForm(field, value);
    auto reports = std::make_shared<reports::Reports>(Variant(storedRow));
    reports->OnStartPage(Variant(runtime::ObjectRef(context)));
    reports->setRowCount(Variant(0.0f));
    return reports;
  };
  const std::map<std::string, std::string> general = {
      {"CompName", kComputer}, {"EqualCompName", "="},   {"FileName", "tarntds*"},
      {"EqualFileName", "="},  {"AndOrFileName", "AND"}, {"OrderBy", "File Size"},
      {"AscDesc", "DESC"}};

  auto stored = make(true, general);
  ASSERT_EQ(stored->CreateReportSP(), Variant(id));
  const auto row = query("SELECT SQL FROM REPORTS WHERE ID = " + runtime::sqlLiteral(id));
  ASSERT_EQ(row.size(), 1u);
  // The row holds the report's SQL text, which is run here to get the files.
  const auto storedRows = query(runtime::toText(row[0][0]));
  EXPECT_EQ(storedRows.size(), 3u);
  EXPECT_EQ(stored->ReturnedRows(), Variant("3"));

  auto compiled = make(false, general);
  compiled->CreateReportSP();
  // T-SQL runs a procedure when its bare name opens the batch, so no EXEC is needed.
  const auto procedureRows = query("GeneralReport");
  EXPECT_EQ(procedureRows.size(), 3u);
  EXPECT_EQ(compiled->ReturnedRows(), Variant("3"));
  // The same files: the stored statement names a file first, the procedure eighth.
  ASSERT_EQ(procedureRows.size(), storedRows.size());
  std::vector<std::string> storedNames, procedureNames;
  for (std::size_t i = 0; i < storedRows.size(); ++i) {
    storedNames.push_back(runtime::toText(storedRows[i][0]));
    procedureNames.push_back(runtime::toText(procedureRows[i][7]));
  }
  // Sorting makes this a comparison of which files were selected, not of their order.
  // "tarntds-plan.doc" comes first because '-' sorts before '.'.
  std::sort(storedNames.begin(), storedNames.end());
  std::sort(procedureNames.begin(), procedureNames.end());
  EXPECT_EQ(storedNames,
            (std::vector<std::string>{"tarntds-plan.doc", "tarntds.tmp", "tarntds.tmp"}));
  EXPECT_EQ(procedureNames, storedNames);

  // The duplicates report gets the same ID from the fixed clock, so the general report's row must
  // be gone before it is stored.
  run("DELETE FROM REPORTS WHERE ID = " + runtime::sqlLiteral(id));
  const std::map<std::string, std::string> duplicates = {{"filename", "tarntds"},
                                                         {"EqualFileSize", "Equal"}};
  auto duplicateRow = make(true, duplicates);
  ASSERT_EQ(duplicateRow->CreateDuplicateReportSP(), Variant(id));
  const auto dupRow = query("SELECT SQL FROM REPORTS WHERE ID = " + runtime::sqlLiteral(id));
  ASSERT_EQ(dupRow.size(), 1u);
  const auto storedGroups = query(runtime::toText(dupRow[0][0]));
  ASSERT_EQ(storedGroups.size(), 1u);
  // A group's first column is its number of files.
  EXPECT_EQ(runtime::toText(storedGroups[0][0]), "2");

  auto duplicateProcedure = make(false, duplicates);
  // With a procedure there is no stored row to name, so the result is an empty Variant where the
  // stored mode gives the ID.
  EXPECT_EQ(duplicateProcedure->CreateDuplicateReportSP(), Variant());
  const auto groups = query("DuplicateFilesReport");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(runtime::toText(groups[0][0]), "2");
  run("DELETE FROM REPORTS WHERE ID = " + runtime::sqlLiteral(id));
}

}  // namespace
}  // namespace tarn::tds
