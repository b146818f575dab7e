#include <gtest/gtest.h>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/scripted_provider.h"

namespace tarn::policy {
namespace {

using test::ColumnType;
using testing::ListDouble;
using testing::RecordingPrompter;
using testing::Shown;

const std::string kStatement1 =
    " if not exists (select * from sysobjects where id = object_id(N'[dbo].[STORAGEPOLICY]') and "
    "OBJECTPROPERTY(id, N'IsUserTable') = 1) CREATE TABLE [dbo].[STORAGEPOLICY] ( [ID] [binary] "
    "(10) NOT NULL , [NAME] [char] (128) NOT NULL , [DESTINATION] [Char](256), "
    "[PRESERVEHIERARCHY] [bit] NOT NULL ) ON [PRIMARY]";
const std::string kStatement2 =
    " if not exists (select * from sysobjects where id = object_id(N'[dbo].[POLICYDEF]') and "
    "OBJECTPROPERTY(id, N'IsUserTable') = 1) CREATE TABLE [dbo].[POLICYDEF] ( [POLICYID] "
    "[binary] (10) NOT NULL , [Value] [Char](256) NOT NULL  ) ON [PRIMARY]";
const std::string kStatement3 =
    " ALTER TABLE [dbo].[STORAGEPOLICY] WITH NOCHECK ADD CONSTRAINT [PK_STORAGEPOLICY] PRIMARY "
    "KEY  NONCLUSTERED  ([ID])  ON [PRIMARY]";
const std::string kList = "Select DISTINCT NAME from STORAGEPOLICY ORDER BY Name ASC";

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest()
      : provider(test::ScriptedProvider::create()),
        guard(provider->install()),
        core(prompter,
             std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                        platform::PathRoots{}),
             PolicyManagerSettings{"DSN=VELMTARN", "unused.log"}) {}

  std::shared_ptr<test::ScriptedProvider> provider;
  std::unique_ptr<ado::ScopedProviderOverride> guard;
  RecordingPrompter prompter;
  PolicyManager core;
  ListDouble list;
};

TEST_F(StartUpTest, CheckForTableSendsItsThreeStatementsAndPassesOverTheKey) {
  provider->failOnText(kStatement3, ado::code::kStatementError,
                       "There is already an object named 'PK_STORAGEPOLICY' in the database.");
  core.CheckForTable();
  ASSERT_EQ(provider->statements().size(), 3u);
  EXPECT_EQ(provider->texts(), (std::vector<std::string>{kStatement1, kStatement2, kStatement3}));
  for (const auto& s : provider->statements()) EXPECT_EQ(s.options, 128);
  ASSERT_EQ(provider->opens().size(), 1u);
  EXPECT_EQ(provider->opens()[0].connectionString, "DSN=VELMTARN");
  EXPECT_EQ(provider->opens()[0].user, "");
  EXPECT_EQ(provider->opens()[0].password, "");
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(StartUpTest, AMissingDataSourceOrARefusedLoginEndsTheProgram) {
  struct Case {
    std::int32_t number;
    const char* description;
    Shown box;
  };
  const Case cases[] = {
      {ado::code::kUnspecified,
       "[unixODBC][Driver Manager]Data source name not found",
       {"This program requires an ODBC data source named VELMTARN\r\nthat points to an Velm File "
        "Kestrin database in order to run.\r\n\r\n[unixODBC][Driver Manager]Data source name not "
        "found",
        "Program cannot run", Icon::Error, Buttons::OK}},
      {ado::code::kLoginRefused,
       "Login failed for user 'clerk'.",
       {"Login failed for user 'clerk'.\r\nPlease make sure you are a valid user on the database "
        "specified in the VELMTARN ODBC data source",
        "Invalid user, program will end", Icon::Error, Buttons::OK}},
      // A driver that quotes the connection string: its password never reaches a box.
      {ado::code::kLoginRefused,
       "Login failed on DSN=VELMTARN;UID=clerk;PWD=pw9",
       {"Login failed on DSN=VELMTARN;UID=clerk;PWD=***\r\nPlease make sure you are a valid user "
        "on the database specified in the VELMTARN ODBC data source",
        "Invalid user, program will end", Icon::Error, Buttons::OK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto scripted = test::ScriptedProvider::create();
    guard.reset();
    guard = scripted->install();
    scripted->failOpen(c.number, c.description);
    RecordingPrompter answers;
    PolicyManager fresh(answers, nullptr, PolicyManagerSettings{"DSN=VELMTARN", "unused.log"});
    ListDouble names;
    EXPECT_THROW(fresh.loadMainWindow(names), ProgramEnd);
    EXPECT_EQ(answers.shown, std::vector<Shown>{c.box});
    EXPECT_EQ(answers.endings, 1);
    // The program ended before the list was filled.
    EXPECT_TRUE(scripted->statements().empty());
    EXPECT_EQ(scripted->sessionsOpened(), 1);
  }
}

TEST_F(StartUpTest, AnyOtherTableFailureIsReportedAndStartUpGoesOn) {
  provider->failOnText(kStatement2, ado::code::kStatementError, "CREATE TABLE permission denied.");
  provider->onText(kList).returns({{"NAME", ColumnType::Text, 128}}, {{"Old Files   "}});
  core.loadMainWindow(list);
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"-2147217900 : CREATE TABLE permission denied.",
                                 "CheckForTable subroutine", Icon::Information, Buttons::OK}}));
  EXPECT_EQ(provider->texts(), (std::vector<std::string>{kStatement1, kStatement2, kList}));
  EXPECT_EQ(list.entries, std::vector<std::string>{"Old Files"});
  EXPECT_EQ(prompter.endings, 0);
}

TEST_F(StartUpTest, ShowDefinitionsListsTrimmedNames) {
  list.entries = {"stale"};
  provider->onText(kList).returns({{"NAME", ColumnType::Text, 128}},
                                  {{"Archive Logs      "}, {runtime::Variant::null()}, {"  Lead"}});
  core.ShowDefinitions(list);
  EXPECT_EQ(provider->texts(), std::vector<std::string>{kList});
  EXPECT_EQ(list.entries, (std::vector<std::string>{"Archive Logs", "", "  Lead"}));
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

TEST_F(StartUpTest, ShowDefinitionsKeepsTheServersOrder) {
  // The server orders by its own collation; the list shows what it gets, in that order.
  provider->onText(kList).returns({{"NAME", ColumnType::Text, 128}},
                                  {{"b policy"}, {"A policy"}, {"_underscore"}, {"a policy"}});
  core.ShowDefinitions(list);
  EXPECT_EQ(list.entries,
            (std::vector<std::string>{"b policy", "A policy", "_underscore", "a policy"}));
}

TEST_F(StartUpTest, ShowDefinitionsWithoutReadPermissionEndsTheProgram) {
  provider->failOnText(kList, ado::code::kPermissionDenied,
                       "SELECT permission denied on object 'STORAGEPOLICY'.");
  EXPECT_THROW(core.ShowDefinitions(list), ProgramEnd);
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{
                {"User does not have proper permissions on VELMTARN database, program closing",
                 "Invalid User Permissions", Icon::Error, Buttons::OK}}));
  EXPECT_EQ(prompter.endings, 1);
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

TEST_F(StartUpTest, ShowDefinitionsReportsOtherFailures) {
  provider->failOnText(kList, ado::code::kStatementError, "Invalid object name 'STORAGEPOLICY'.");
  core.ShowDefinitions(list);
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"-2147217900 : Invalid object name 'STORAGEPOLICY'.",
                                 "ShowDefinitions subroutine", Icon::Information, Buttons::OK}}));
  EXPECT_EQ(prompter.endings, 0);
}

}  // namespace
}  // namespace tarn::policy
