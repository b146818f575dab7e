// The policy manager against the embedded engine behind "DSN=VELMTARN".
#include "tests/policy_manager/core/end_to_end_fixture.h"

namespace tarn::policy {
namespace {

using runtime::Variant;
using testing::EditorDouble;
using testing::EndToEndTest;

TEST_F(EndToEndTest, FirstStartCreatesTheTablesLaterStartsChangeNothing) {
  core.loadMainWindow(list);
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_TRUE(list.entries.empty());
  EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY").empty());
  EXPECT_TRUE(rows("SELECT * FROM POLICYDEF").empty());
  // The key exists: a second row with the same identity is refused.
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (0x01, 'A', "
      "'E:\\', 1)");
  EXPECT_THROW(run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES "
                   "(0x01, 'B', 'E:\\', 1)"),
               runtime::RuntimeError);

  core.loadMainWindow(list);
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(list.entries, std::vector<std::string>{"A"});
}

TEST_F(EndToEndTest, SaveReloadResaveAndDeleteAPolicy) {
  core.CheckForTable();
  const std::string name = "O'Brien's logs";
  const std::vector<std::string> first{buildCriterion("Owner", " = ", "O'Brien"),
                                       buildCriterion("File Extension", " = ", "log")};
  ASSERT_TRUE(core.savePolicy(first, name, "E:\\Archive\\O'Brien", true));
  auto policy = rows("SELECT ID, NAME, DESTINATION, PRESERVEHIERARCHY FROM STORAGEPOLICY");
  ASSERT_EQ(policy.size(), 1u);
  const std::string id = policy[0][0];
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(policy[0][1], name + std::string(128 - name.size(), ' '));
  auto criteria = rows("SELECT POLICYID, VALUE FROM POLICYDEF");
  ASSERT_EQ(criteria.size(), 2u);
  for (const auto& c : criteria) EXPECT_EQ(c[0], id);

  core.ShowDefinitions(list);
  EXPECT_EQ(list.entries, std::vector<std::string>{name});

  EditorDouble editor;
  editor.name = name;
  core.populateMe(editor);
  EXPECT_EQ(editor.destinationBox, "E:\\Archive\\O'Brien");
  EXPECT_TRUE(editor.preserve);
  auto loaded = editor.collection;
  std::sort(loaded.begin(), loaded.end());
  // The fixed-width column gives each criterion back without its closing blank.
  std::vector<std::string> expected{" Extension  =  '.log'", " Owner  =  'O''Brien'"};
  EXPECT_EQ(loaded, expected);
  EXPECT_FALSE(editor.saveEnabled);

  // Saving again under the same name keeps the identity and replaces the criteria.
  const std::vector<std::string> second{buildCriterion("Size", " < ", "1.5")};
  ASSERT_TRUE(core.savePolicy(second, name, "F:\\Elsewhere", false));
  policy = rows("SELECT ID, DESTINATION, PRESERVEHIERARCHY FROM STORAGEPOLICY");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0][0], id);
  EXPECT_EQ(policy[0][1], "F:\\Elsewhere" + std::string(256 - 12, ' '));
  criteria = rows("SELECT POLICYID, VALUE FROM POLICYDEF");
  ASSERT_EQ(criteria.size(), 1u);
  EXPECT_EQ(criteria[0][0], id);
  EXPECT_EQ(criteria[0][1], " Size  <  1572864 " + std::string(256 - 18, ' '));

  EXPECT_TRUE(core.deletePolicy(name));
  EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY").empty());
  EXPECT_TRUE(rows("SELECT * FROM POLICYDEF").empty());
  EXPECT_TRUE(prompter.shown.empty());

  // A name no longer stored: the server refuses the incomplete statement.
  EXPECT_FALSE(core.deletePolicy(name));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "deletePolicy function, frmMain");
}

}  // namespace
}  // namespace tarn::policy
