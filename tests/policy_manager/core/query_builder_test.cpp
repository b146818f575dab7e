#include <gtest/gtest.h>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"

namespace tarn::policy {
namespace {

using testing::EditorDouble;
using testing::ListDouble;
using testing::RecordingPrompter;
using testing::Shown;

TEST(BuildCriterion, WritesEachFieldsValueItsOwnWay) {
  struct Case {
    const char* field;
    const char* op;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"Size", " >= ", "2", " Size  >=  2097152 "},
      {"Size", " > ", "0.5", " Size  >  524288 "},
      {"Size", " < ", "1.5", " Size  <  1572864 "},
      {"Size", " = ", "0.1", " Size  =  104857.6 "},
      {"Size", " > ", "10000000", " Size  >  10485760000000 "},
      {"File Extension", " = ", "tmp", " Extension  =  '.tmp' "},
      {"File Extension", " = ", ".tmp", " Extension  =  '.tmp' "},
      {"File Extension", " = ", "log", " Extension  =  '.log' "},
      {"File Extension", " = ", ".log", " Extension  =  '.log' "},
      {"Owner", " = ", "O'Brien", " Owner  =  'O''Brien' "},
      {"Path", "LIKE", "D:\\Temp%", " (PartitionName + DirName) LIKE 'D:\\Temp%' "},
      {"Access Date", " < ", "03/06/2001", " AccessTime  <  '03/06/2001' "},
      {"Creation Date", " <= ", "1/1/2000", " CreationTime  <=  '1/1/2000' "},
      {"Modified Date", " <> ", "x", " WriteTime  <>  'x' "},
      {"Directory", " = ", "\\Temp\\", " DirName  =  '\\Temp\\' "},
      {"Domain", " = ", "CORP", " OwnerDomain  =  'CORP' "},
      {"File Name", " = ", " padded ", " FileName  =  ' padded ' "},
      {"Partition", " = ", "D:", " PartitionName  =  'D:' "},
      {"Partition Group", " = ", "Gold", " PartitionGroupName  =  'Gold' "},
      {"Server", " = ", "FS01", " ComputerName  =  'FS01' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "|" + c.value);
    EXPECT_EQ(buildCriterion(c.field, c.op, c.value), c.expected);
  }
}

TEST(BuildCriterion, SizeMustBeANumber) {
  for (const char* value : {"", "two", "2 MB"}) {
    SCOPED_TRACE(value);
    try {
      buildCriterion("Size", " = ", value);
      ADD_FAILURE() << "accepted";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_EQ(e.number(), 13);
    }
  }
}

// The head of every policy query, fragment by fragment.
std::string expectedHead(const std::string& destinationWithBackslash) {
  return std::string(
             " SELECT '\\\\' + RTRIM(Partition.ComputerName) + '\\' +  case when "
             "Partition.PartitionName like '%:'  ") +
         " then LEFT(Partition.PartitionName, 1) + '$' else '' end" +
         " + DirName + FileSpec.FileName + case when filespec.extension IS NULL then ' ' else " +
         " filespec.extension end AS FilePath, " + "'" + destinationWithBackslash + "' + " +
         " case when LEFT(filespec.dirname, 1) = '\\' then RIGHT(filespec.dirname, "
         "LEN(filespec.dirname) - 1 ) else  filespec.dirname end " +
         " + (FileSpec.FileName +  case when filespec.extension IS NULL then ' ' else "
         "filespec.extension end) " +
         " as Destination " + " FROM PartitionGroup INNER JOIN" + " Partition ON" +
         " PartitionGroup.PartitionGroupId = Partition.PartitionGroupId INNER" +
         " Join FileSpec ON Partition.PartitionId = FileSpec.PartitionId ";
}

TEST(BuildSelectClause, KeepsTheStructureAndOneClosingBackslash) {
  EXPECT_EQ(BuildSelectClause("E:\\Archive", true), expectedHead("E:\\Archive\\"));
  EXPECT_EQ(BuildSelectClause("E:\\Archive\\", true), expectedHead("E:\\Archive\\"));
  // A cleared flag gives the same text: every file keeps its own folder below the destination.
  EXPECT_EQ(BuildSelectClause("E:\\Archive", false), expectedHead("E:\\Archive\\"));
  EXPECT_EQ(BuildSelectClause("\\\\FS02\\O'Neil", false), expectedHead("\\\\FS02\\O''Neil\\"));
}

class CoreWithoutDatabase : public ::testing::Test {
 protected:
  CoreWithoutDatabase()
      : core(prompter,
             std::make_shared<platform::FileOperations>(platform::linuxFileSystem(),
                                                        platform::PathRoots{}),
             PolicyManagerSettings{"DSN=VELMTARN", "unused.log"}) {}
  RecordingPrompter prompter;
  PolicyManager core;
};

TEST_F(CoreWithoutDatabase, BuildSQLStatementJoinsCriteriaInOrder) {
  EXPECT_EQ(core.BuildSQLStatement({}), "");
  EXPECT_EQ(core.BuildSQLStatement({" Size  >  1 "}), " WHERE  Size  >  1 ");
  EXPECT_EQ(core.BuildSQLStatement({" Size  >  1 ", " Owner  =  'x' ", " DirName  =  'y' "}),
            " WHERE  Size  >  1  AND  Owner  =  'x'  AND  DirName  =  'y' ");
}

TEST_F(CoreWithoutDatabase, FillsTheFieldAndOperatorLists) {
  ListDouble fields, operators;
  core.populateFieldList(fields);
  core.AddOperators(operators);
  EXPECT_EQ(fields.entries,
            (std::vector<std::string>{"Access Date", "Creation Date", "Directory", "Domain",
                                      "File Extension", "File Name", "Modified Date", "Owner",
                                      "Partition", "Partition Group", "Path", "Server", "Size"}));
  EXPECT_EQ(operators.entries,
            (std::vector<std::string>{" = ", " < ", " > ", " <= ", " >= ", " <> ", "LIKE"}));
  EXPECT_EQ(fields.selected, 0);
  EXPECT_EQ(operators.selected, 0);
  EXPECT_EQ(fieldHint("Access Date"), "mm/dd/yyyy");
  EXPECT_EQ(fieldHint("Directory"), "");
  EXPECT_EQ(fieldHint("Partition"), "e.g. D:\\ or C:\\");
  EXPECT_EQ(fieldHint("Size"), "Size in MB");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(CoreWithoutDatabase, AddingACriterionGoesToCollectionAndList) {
  EditorDouble editor;
  editor.field = "File Extension";
  editor.op = " = ";
  editor.value = "tmp";
  core.cmdAdd_Click(editor);
  editor.field = "Size";
  editor.op = " >= ";
  editor.value = "2";
  core.cmdAdd_Click(editor);
  const std::vector<std::string> expected{" Extension  =  '.tmp' ", " Size  >=  2097152 "};
  EXPECT_EQ(editor.collection, expected);
  EXPECT_EQ(editor.listEntries, expected);
  EXPECT_EQ(editor.value, "");
  EXPECT_TRUE(editor.saveEnabled);
  EXPECT_FALSE(editor.busy);
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(CoreWithoutDatabase, ASizeThatIsNoNumberAddsNothing) {
  EditorDouble editor;
  editor.field = "Size";
  editor.op = " > ";
  editor.value = "big";
  core.cmdAdd_Click(editor);
  EXPECT_TRUE(editor.collection.empty());
  EXPECT_TRUE(editor.listEntries.empty());
  EXPECT_EQ(editor.value, "big");
  EXPECT_FALSE(editor.busy);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0],
            (Shown{"13 : Type mismatch", "cmdAdd_click method", Icon::Information, Buttons::OK}));
}

}  // namespace
}  // namespace tarn::policy
