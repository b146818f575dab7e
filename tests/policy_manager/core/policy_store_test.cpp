#include <gtest/gtest.h>

#include <algorithm>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/scripted_provider.h"

namespace tarn::policy {
namespace {

using runtime::Bytes;
using runtime::Variant;
using test::ColumnType;
using testing::EditorDouble;
using testing::RecordingPrompter;
using testing::Shown;

const Bytes kId{0x01, 0xA2, 0x03, 0xB4, 0x05, 0xC6, 0x07, 0xD8, 0x09, 0xEF};
const std::string kIdText = "0x01A203B405C607D809EF";

class PolicyStoreTest : public ::testing::Test {
 protected:
  PolicyStoreTest()
      : provider(test::ScriptedProvider::create()),
        guard(provider->install()),
        core(prompter, nullptr, PolicyManagerSettings{"DSN=VELMTARN", "unused.log"}) {}

  void policyRowFor(const std::string& selectText) {
    provider->onText(selectText)
        .returns({{"ID", ColumnType::Binary, 10},
                  {"NAME", ColumnType::Text, 128},
                  {"DESTINATION", ColumnType::Text, 256},
                  {"PRESERVEHIERARCHY", ColumnType::Boolean, 1}},
                 {{kId, "Bob's Logs" + std::string(118, ' '), "E:\\Archive", true}});
  }
  void idRowFor(const std::string& selectText) {
    provider->onText(selectText).returns({{"ID", ColumnType::Binary, 10}}, {{kId}});
  }
  // Every other SELECT finds no row (added after the specific rules, which win).
  void otherSelectsFindNothing() {
    provider->onMatch([](const test::RecordedStatement& s) { return s.text.starts_with("SELECT"); })
        .returns({{"ID", ColumnType::Binary, 10},
                  {"VALUE", ColumnType::Text, 256},
                  {"NAME", ColumnType::Text, 128},
                  {"DESTINATION", ColumnType::Text, 256},
                  {"PRESERVEHIERARCHY", ColumnType::Boolean, 1}},
                 {});
  }
  // What was sent, with the transaction and connection events, but not the timeout settings.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : provider->events())
      if (!e.starts_with("TIMEOUT")) out.push_back(e);
    return out;
  }

  std::shared_ptr<test::ScriptedProvider> provider;
  std::unique_ptr<ado::ScopedProviderOverride> guard;
  RecordingPrompter prompter;
  PolicyManager core;
};

TEST_F(PolicyStoreTest, SavingANewPolicyInsertsItAndItsCriteria) {
  idRowFor("SELECT ID FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'");
  otherSelectsFindNothing();
  EXPECT_TRUE(core.savePolicy({" Extension  =  '.log' ", " Owner  =  'O''Brien' "}, "Bob's Logs",
                              "E:\\O'Neil", true));
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "OPEN DSN=VELMTARN",
                "EXEC SELECT * FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'",
                "BEGIN",
                "EXEC INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES "
                "(NewID(), 'Bob''s Logs', 'E:\\O''Neil', 1)",
                "EXEC SELECT ID FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'",
                "EXEC DELETE FROM POLICYDEF WHERE POLICYID = " + kIdText,
                "EXEC INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + kIdText +
                    ", ' Extension  =  ''.log'' ')",
                "EXEC INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + kIdText +
                    ", ' Owner  =  ''O''''Brien'' ')",
                "COMMIT",
                "CLOSE",
            }));
  EXPECT_EQ(provider->statements()[1].options, 128);
  EXPECT_TRUE(provider->statements()[1].inTransaction);
  EXPECT_TRUE(provider->statements()[2].inTransaction);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(PolicyStoreTest, SavingAnExistingPolicyRewritesItInPlace) {
  policyRowFor("SELECT * FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'");
  EXPECT_TRUE(core.savePolicy({" Size  >  1048576 "}, "Bob's Logs", "F:\\New", false));
  EXPECT_EQ(
      provider->texts(),
      (std::vector<std::string>{
          "SELECT * FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'",
          "UPDATE STORAGEPOLICY SET NAME = 'Bob''s Logs',  DESTINATION = 'F:\\New',  "
          "PRESERVEHIERARCHY = 0 WHERE ID = " +
              kIdText,
          "DELETE FROM POLICYDEF WHERE POLICYID = " + kIdText,
          "INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + kIdText + ", ' Size  >  1048576 ')",
      }));
}

TEST_F(PolicyStoreTest, AFailedSaveRollsBackAndSaysSo) {
  idRowFor("SELECT ID FROM STORAGEPOLICY WHERE NAME = 'P'");
  otherSelectsFindNothing();
  provider->failOnText("INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + kIdText + ", 'b')",
                       ado::code::kStatementError, "String or binary data would be truncated.");
  EXPECT_FALSE(core.savePolicy({"a", "b", "c"}, "P", "E:\\", true));
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"-2147217900  : String or binary data would be "
                                 "truncated.",
                                 "savePolicy function", Icon::Information, Buttons::OK}}));
  const auto sent = events();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "ROLLBACK");
  EXPECT_EQ(sent.back(), "CLOSE");
  EXPECT_EQ(provider->statements().back().text,
            "INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + kIdText + ", 'b')");

  // A connection that cannot be made: nothing to roll back.
  prompter.shown.clear();
  provider->clearRecords();
  provider->failOpen(ado::code::kUnspecified, "Data source name not found");
  EXPECT_FALSE(core.savePolicy({}, "P", "E:\\", true));
  EXPECT_EQ(prompter.shown[0].text, "-2147467259  : Data source name not found");
  EXPECT_TRUE(provider->statements().empty());
}

TEST_F(PolicyStoreTest, AFailedCommitReportsTheSaveOrDeleteAsFailed) {
  idRowFor("SELECT ID FROM STORAGEPOLICY WHERE NAME = 'P'");
  otherSelectsFindNothing();
  provider->failCommit(ado::code::kStatementError, "Transaction was deadlocked.");
  EXPECT_FALSE(core.savePolicy({"a"}, "P", "E:\\", true));
  EXPECT_FALSE(core.deletePolicy("P"));
  EXPECT_EQ(
      prompter.shown,
      (std::vector<Shown>{{"-2147217900  : Transaction was deadlocked.", "savePolicy function",
                           Icon::Information, Buttons::OK},
                          {"-2147217900 : Transaction was deadlocked.",
                           "deletePolicy function, frmMain", Icon::Information, Buttons::OK}}));
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

TEST_F(PolicyStoreTest, AnIdentityThatCannotBeReadStopsTheSave) {
  // The new row cannot be read back: GetGUIDField answers with an error number, which must not be
  // taken for an identity and leave the criteria filed under a policy that does not exist.
  provider->onText("SELECT ID FROM STORAGEPOLICY WHERE NAME = 'P'")
      .returns({{"ID", ColumnType::Binary, 10}}, {});
  otherSelectsFindNothing();
  EXPECT_FALSE(core.savePolicy({"a"}, "P", "E:\\", true));
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"3021  : Either BOF or EOF is True, or the current record has "
                                 "been deleted. Requested operation requires a current record.",
                                 "savePolicy function", Icon::Information, Buttons::OK}}));
  for (const auto& text : provider->texts())
    EXPECT_FALSE(text.starts_with("INSERT INTO POLICYDEF"));
  const auto sent = events();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "COMMIT"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "ROLLBACK"), sent.end());
}

TEST_F(PolicyStoreTest, DeletingRemovesCriteriaThenThePolicyInOneTransaction) {
  idRowFor("SELECT ID FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'");
  EXPECT_TRUE(core.deletePolicy("Bob's Logs"));
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "OPEN DSN=VELMTARN",
                "EXEC SELECT ID FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs'",
                "BEGIN",
                "EXEC DELETE FROM POLICYDEF WHERE POLICYID = " + kIdText,
                "EXEC DELETE FROM STORAGEPOLICY WHERE NAME = 'Bob''s Logs' AND ID = " + kIdText,
                "COMMIT",
                "CLOSE",
            }));
}

TEST_F(PolicyStoreTest, DeletingANameNoLongerStoredFailsAndDeletesNothing) {
  // The server rejects the incomplete statement that an empty identity leaves.
  provider->failOnText("DELETE FROM POLICYDEF WHERE POLICYID = ", ado::code::kStatementError,
                       "Incorrect syntax near '='.");
  otherSelectsFindNothing();
  EXPECT_FALSE(core.deletePolicy("Gone"));
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{{"-2147217900 : Incorrect syntax near '='.",
                                                 "deletePolicy function, frmMain",
                                                 Icon::Information, Buttons::OK}}));
  EXPECT_EQ(provider->texts(),
            (std::vector<std::string>{"SELECT ID FROM STORAGEPOLICY WHERE NAME = 'Gone'",
                                      "DELETE FROM POLICYDEF WHERE POLICYID = "}));
  const auto sent = events();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "ROLLBACK"), sent.end());
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

const std::string kLoad =
    "SELECT POLICYDEF.VALUE, STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, "
    "STORAGEPOLICY.PRESERVEHIERARCHY FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID "
    "= POLICYDEF.POLICYID WHERE STORAGEPOLICY.NAME = '";

TEST_F(PolicyStoreTest, PopulateMeFillsTheEditorAndLeavesSaveDisabled) {
  const std::vector<ado::Column> columns{{"VALUE", ColumnType::Text, 256},
                                         {"NAME", ColumnType::Text, 128},
                                         {"DESTINATION", ColumnType::Text, 256},
                                         {"PRESERVEHIERARCHY", ColumnType::Boolean, 1}};
  provider->onText(kLoad + "O''Brien''s'")
      .returns(columns, {{" Size  >  1 " + std::string(244, ' '), "O'Brien's", "E:\\A   ", true},
                         {" Owner  =  'x'   ", "O'Brien's", "E:\\A   ", true}});
  EditorDouble editor;
  editor.name = "O'Brien's";
  core.populateMe(editor);
  EXPECT_EQ(provider->texts(), std::vector<std::string>{kLoad + "O''Brien''s'"});
  EXPECT_TRUE(editor.preserve);
  EXPECT_EQ(editor.destinationBox, "E:\\A");
  EXPECT_EQ(editor.nameBox, "O'Brien's");
  // Fixed-width values come back without their trailing blanks.
  const std::vector<std::string> criteria{" Size  >  1", " Owner  =  'x'"};
  EXPECT_EQ(editor.collection, criteria);
  EXPECT_EQ(editor.listEntries, criteria);
  EXPECT_FALSE(editor.saveEnabled);
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

TEST_F(PolicyStoreTest, PopulateMeOfAPolicyWithoutCriteriaShowsTheFailure) {
  otherSelectsFindNothing();
  EditorDouble editor;
  editor.name = "Empty";
  core.populateMe(editor);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "populateMe subroutine, frmEdit");
  EXPECT_EQ(prompter.shown[0].text,
            "3021 : Either BOF or EOF is True, or the current record has been deleted. Requested "
            "operation requires a current record.");
  EXPECT_TRUE(editor.collection.empty());
  EXPECT_EQ(editor.nameBox, "");

  // A new policy loads nothing and opens no connection.
  EditorDouble fresh;
  provider->clearRecords();
  core.populateMe(fresh);
  EXPECT_EQ(provider->sessionsOpened(), 0);
}

const std::string kQueryRead =
    "SELECT STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, STORAGEPOLICY.PRESERVEHIERARCHY, "
    "POLICYDEF.VALUE FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = "
    "POLICYDEF.POLICYID WHERE STORAGEPOLICY.NAME = '";

TEST_F(PolicyStoreTest, GetQueryJoinsTheHeadAndTheCriteriaInRowOrder) {
  const std::vector<ado::Column> columns{{"NAME", ColumnType::Text, 128},
                                         {"DESTINATION", ColumnType::Text, 256},
                                         {"PRESERVEHIERARCHY", ColumnType::Boolean, 1},
                                         {"VALUE", ColumnType::Text, 256}};
  provider->onText(kQueryRead + "Logs'")
      .returns(columns, {{"Logs", "E:\\Archive    ", false, " Extension  =  '.log'    "},
                         {"Logs", "E:\\Archive    ", false, " Size  >  524288  "}});
  provider->onText(kQueryRead + "NoFolder'")
      .returns(columns, {{"NoFolder", Variant::null(), true, " Size  >  1 "}});
  provider->failOnText(kQueryRead + "Bad'", ado::code::kStatementError, "Timeout expired");
  otherSelectsFindNothing();
  auto query = core.getQuery("Logs");
  EXPECT_EQ(query, BuildSelectClause("E:\\Archive", false) +
                       " WHERE  Extension  =  '.log' AND  Size  >  524288");
  EXPECT_EQ(provider->texts(), std::vector<std::string>{kQueryRead + "Logs'"});
  EXPECT_EQ(core.getQuery("O'Brien"), "nodata");
  EXPECT_EQ(provider->texts().back(), kQueryRead + "O''Brien'");
  EXPECT_TRUE(prompter.shown.empty());

  // A policy row without a destination names no folder to move to.
  EXPECT_EQ(core.getQuery("NoFolder"), "");
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{{"94 : Invalid use of Null", "getQuery function",
                                                 Icon::Information, Buttons::OK}}));

  prompter.shown.clear();
  EXPECT_EQ(core.getQuery("Bad"), "");
  EXPECT_EQ(prompter.shown,
            (std::vector<Shown>{{"-2147217900 : Timeout expired", "getQuery function",
                                 Icon::Information, Buttons::OK}}));
  EXPECT_EQ(provider->sessionsLeftOpen(), 0);
}

}  // namespace
}  // namespace tarn::policy
