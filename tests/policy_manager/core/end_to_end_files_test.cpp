// A policy's files on the embedded engine: the query written to a list, and the move, undo and
// delete passes over that list on a temporary file tree.
#include "tests/policy_manager/core/end_to_end_fixture.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::EndToEndTest;
using testing::Shown;
using testing::sortedLines;

// One list drives all three passes, and their order matters: the undo needs the files that the
// move placed, and the delete looks for them under their source names, where the undo put them
// back.
TEST_F(EndToEndTest, APolicysFilesGoToTheListMoveComeBackAndAreDeleted) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(core.savePolicy(
      {buildCriterion("Size", " < ", "1.5"), buildCriterion("Owner", " = ", "O'Brien")}, "Logs",
      "E:\\Archive", false));
  // A policy name that was never saved gives the text "nodata", not an error or an empty query.
  EXPECT_EQ(core.getQuery("Nothing"), "nodata");

  const std::string listFile = tmp.file("lists/out.txt");
  // The folder has to exist first: otherwise writeList would ask whether to create it, and the
  // check below that nothing was shown would fail.
  std::filesystem::create_directories(tmp.file("lists"));
  ASSERT_TRUE(writeList("Logs", false, listFile));
  ASSERT_TRUE(writeList("Logs", false, listFile));  // written twice: every line twice
  // Each line keeps its "\r" because the text is split at "\n" alone. The space after README is
  // part of the listed name, and it returns in the log entries.
  const std::vector<std::string> once{
      "\"\\\\FS01\\D$\\logs\\README \",\"E:\\Archive\\logs\\README \"\r",
      "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r",
      "\"\\\\FS01\\D$\\x,y\\c.log\",\"E:\\Archive\\x,y\\c.log\"\r",
      "\"\\\\FS01\\\\d\\f.log\",\"E:\\Archive\\d\\f.log\"\r",
  };
  std::vector<std::string> twice;
  for (const auto& l : once) twice.insert(twice.end(), {l, l});
  // Both sides are sorted, so the test does not depend on the order in which the query returns its
  // rows.
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(sortedLines(readFile(listFile)), twice);
  EXPECT_TRUE(prompter.shown.empty());

  // A destination that already exists is replaced.
  writeFile(dst("logs/app.log"), "older");
  // The pass gives true even though some lines fail, since those failures go to the log. Of the 8
  // lines, 3 move a file and 5 are logged: the bad name twice, and the second copy of each moved
  // file, whose source is gone by then.
  ASSERT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  EXPECT_EQ(readFile(dst("logs/README")), "content of README");
  EXPECT_EQ(readFile(dst("x,y/c.log")), "content of c");
  EXPECT_FALSE(exists(src("logs/app.log")));
  // Neither of these names is in the list, so the pass must leave both files in place.
  EXPECT_TRUE(exists(src("logs/huge.log")));
  EXPECT_TRUE(exists(src("logs/theirs.log")));
  // The partition that is no drive gives a name without a share: no file name at all.
  const std::vector<std::string> moveLog{
      "52 : Bad file name or number, \\\\FS01\\\\d\\f.log -> E:\\Archive\\d\\f.log\r",
      "52 : Bad file name or number, \\\\FS01\\\\d\\f.log -> E:\\Archive\\d\\f.log\r",
      "53 : File not found, \\\\FS01\\D$\\logs\\README  -> E:\\Archive\\logs\\README \r",
      "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> E:\\Archive\\logs\\app.log\r",
      "53 : File not found, \\\\FS01\\D$\\x,y\\c.log -> E:\\Archive\\x,y\\c.log\r",
  };
  EXPECT_EQ(sortedLines(log()), moveLog);
  EXPECT_TRUE(prompter.shown.empty());

  // The log is removed between passes so that each comparison sees the entries of one pass only.
  std::filesystem::remove(tmp.file("Pallix.log"));
  ASSERT_TRUE(core.undoMove(listFile));
  // Again 3 and not 6: the count starts anew with each pass on the same core.
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(readFile(src("logs/app.log")), "content of app");
  EXPECT_EQ(readFile(src("logs/README")), "content of README");
  EXPECT_FALSE(exists(dst("logs/app.log")));
  // The second copy of each line finds its destination gone.
  EXPECT_EQ(sortedLines(log()), moveLog);

  std::filesystem::remove(tmp.file("Pallix.log"));
  ASSERT_TRUE(core.DeleteExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_FALSE(exists(src("logs/README")));
  EXPECT_FALSE(exists(src("x,y/c.log")));
  EXPECT_TRUE(exists(src("logs/huge.log")));
  // A delete has no destination, so its entries name the source alone, after a prefix of their
  // own.
  EXPECT_EQ(sortedLines(log()),
            (std::vector<std::string>{
                "DeleteExisting - 52: Bad file name or number, \\\\FS01\\\\d\\f.log\r",
                "DeleteExisting - 52: Bad file name or number, \\\\FS01\\\\d\\f.log\r",
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\logs\\README \r",
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\logs\\app.log\r",
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\x,y\\c.log\r",
            }));
}

TEST_F(EndToEndTest, WriteDataWithTheMoveFlagMovesRightAway) {
  core.CheckForTable();
  catalogue();
  // The destination ends in a backslash here, yet the list below has just one between "Archive"
  // and "logs".
  ASSERT_TRUE(
      core.savePolicy({buildCriterion("File Name", " = ", "app")}, "App", "E:\\Archive\\", true));
  EXPECT_TRUE(writeList("App", true, tmp.file("out.txt")));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  // The line stays in the list after its file has moved.
  EXPECT_EQ(readFile(tmp.file("out.txt")),
            "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n");
}

TEST_F(EndToEndTest, AListInAMissingFolderAsksFirst) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(
      core.savePolicy({buildCriterion("File Name", " = ", "app")}, "App", "E:\\Archive", true));
  const std::string inNewFolder = tmp.file("new/out.txt");
  // The question names the whole path of the list file, although it is the folder that is missing.
  const Shown question{inNewFolder + " is not a valid path.  Do you want to create it?",
                       "Invalid Output location", Icon::None, Buttons::YesNo};

  // Declining gives false and leaves the disk untouched: not even the folder is made.
  prompter.answers = {Answer::No};
  EXPECT_FALSE(writeList("App", false, inNewFolder));
  EXPECT_EQ(prompter.shown, std::vector<Shown>{question});
  EXPECT_FALSE(exists(tmp.file("new")));

  // The earlier box is cleared so that the comparison proves the question came exactly once in
  // this call.
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  EXPECT_TRUE(writeList("App", false, inNewFolder));
  EXPECT_EQ(prompter.shown, std::vector<Shown>{question});
  EXPECT_EQ(readFile(inNewFolder),
            "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n");

  // Only one folder level is created: with its parent missing too, the answer Yes gives false.
  const std::string deeper = tmp.file("a/b/out.txt");
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  EXPECT_FALSE(writeList("App", false, deeper));
  // The failed creation brings no second box; the false result is all the caller gets.
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_FALSE(exists(tmp.file("a")));
}

}  // namespace
}  // namespace tarn::policy
