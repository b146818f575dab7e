// The policy manager against the embedded engine behind "DSN=VELMTARN", with a temporary file tree
// standing in for the managed servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/runtime/conversions.h"
#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/filesystem/temp_dir.h"
#include "tests/policy/policy_test_support.h"

namespace tarn::policy {
namespace {

using runtime::Variant;
using tarn::testing::exists;
using tarn::testing::readFile;
using tarn::testing::TempDir;
using tarn::testing::writeFile;
using testing::EditorDouble;
using testing::ListDouble;
using testing::RecordingPrompter;
using testing::Shown;

// One data source for the whole program: VELMTARN on a database file that each test starts over.
struct DataSource {
  // The odbc.ini names the driver and the database file, and ODBCINI points the lookup of data
  // sources at it, so "DSN=VELMTARN" opens a file of the tests' own. The member dir is built
  // before this body runs, which the paths here rely on.
  DataSource() {
    writeFile(dir / "odbc.ini",
              "[VELMTARN]\nDriver = TarnEmbedded\nDatabase = " + (dir / "catalogue.db") + "\n");
    ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
  }
  TempDir dir;
};

// The first call builds the source and the static keeps it until the program ends, so ODBCINI is
// set once and stays valid for all tests of the run.
DataSource& dataSource() {
  static DataSource source;
  return source;
}

// Splits at '\n' only, so the '\r' of a CRLF line stays at its end and has to appear in the
// expected text. Sorting makes the comparison independent of the order in which the database
// returns its rows.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each test gets a new file tree and an empty database, while the data source is shared. The
// helpers run() and rows() use connections of their own, so they see what core has really stored
// and not what it keeps in memory.
class EndToEndTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration: source sets ODBCINI, then come tmp and
  // prompter, and core last, because its arguments use both. Moving core above them would hand it
  // objects that do not exist yet.
  EndToEndTest()
      : core(prompter,
             std::make_shared<platform::FileOperations>(
                 platform::linuxFileSystem(), platform::PathRoots{tmp / "unc", tmp / "drives"}),
             PolicyManagerSettings{"DSN=VELMTARN", tmp / "Pallix.log"}) {
    // Deleting the file gives each test an empty database; odbc.ini stays, so the same connection
    // string goes on working.
    std::filesystem::remove(dataSource().dir / "catalogue.db");
    // The two roots map names to the tree: \\FS01\D$\logs\app.log is unc/FS01/D$/logs/app.log, and
    // E:\Archive\x is drives/E/Archive/x.
    std::filesystem::create_directories(tmp / "unc/FS01/D$");
    std::filesystem::create_directories(tmp / "drives/E");
  }

  std::shared_ptr<ado::Connection> connect() {
    auto conn = std::make_shared<ado::Connection>();
    conn->Open("DSN=VELMTARN");
    return conn;
  }
  void run(const std::string& sql) {
    auto conn = connect();
    conn->Execute(sql, nullptr, ado::adExecuteNoRecords);
    conn->Close();
  }
  // Returns every row as a vector of texts, in column order; no rows give an empty vector, which
  // the tests use to check for empty tables.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto conn = connect();
    auto rs = conn->Execute(sql);
    std::vector<std::vector<std::string>> out;
    while (!rs->EOF_()) {
      std::vector<std::string> row;
      for (std::int32_t i = 0; i < rs->FieldsObject()->Count(); ++i) {
        auto v = rs->value(Variant(i));
        // Binary columns become hex text, so the ID of a policy can be compared with the POLICYID
        // of its criteria as plain strings.
        row.push_back(v.getIf<runtime::Bytes>() ? runtime::hexText(v.as<runtime::Bytes>())
                                                : runtime::displayText(v));
      }
      out.push_back(row);
      rs->MoveNext();
    }
    conn->Close();
    return out;
  }

  // The catalogue tables the query reads, with files on FS01 (drive D: and a partition that is
  // no drive) and the files themselves in the temporary tree.
  void catalogue() {
    run("CREATE TABLE PartitionGroup (PartitionGroupId binary(16) NOT NULL, PartitionGroupName "
        "varchar(128))");
    run("CREATE TABLE Partition (PartitionId int NOT NULL, PartitionGroupId binary(16), "
        "ComputerName char(32), PartitionName varchar(64), Deleted int)");
    run("CREATE TABLE FileSpec (PartitionId int NOT NULL, DirName varchar(255), FileName "
        "varchar(255), Extension varchar(32), Size float, Owner varchar(64), OwnerDomain "
        "varchar(64), CreationTime datetime, AccessTime datetime, WriteTime datetime)");
    run("INSERT INTO PartitionGroup VALUES (0x01, 'Gold')");
    run("INSERT INTO Partition VALUES (1, 0x01, 'FS01', 'D:', 0)");
    run("INSERT INTO Partition VALUES (2, 0x01, 'FS01', 'DATA', 0)");
    // With the limit of 1.5 MB (1572864 bytes) and the owner O'Brien used below, the first three
    // files and the last one are selected: 1048576 is under the limit and 2097152 is over it. The
    // sizes exist in the catalogue only; the files on disk hold a short text.
    const struct {
      int partition;
      const char* dir;
      const char* name;
      const char* extension;  // nullptr: none
      double size;
      const char* owner;
    } files[] = {
        {1, "\\logs\\", "app", ".log", 1048576, "O'Brien"},
        {1, "\\logs\\", "README", nullptr, 10, "O'Brien"},
        {1, "\\x,y\\", "c", ".log", 0, "O'Brien"},
        {1, "\\logs\\", "huge", ".log", 2097152, "O'Brien"},  // too big
        {1, "\\logs\\", "theirs", ".log", 5, "Other"},        // someone else's
        {2, "\\d\\", "f", ".log", 5, "O'Brien"},              // on a partition that is no drive
    };
    // Texts pass through sqlLiteral because owners such as O'Brien contain a quote. A missing
    // extension is stored as NULL and not as an empty text.
    for (const auto& f : files) {
      run("INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner) VALUES (" +
          std::to_string(f.partition) + ", " + runtime::sqlLiteral(f.dir) + ", " +
          runtime::sqlLiteral(f.name) + ", " +
          (f.extension ? runtime::sqlLiteral(f.extension) : std::string("NULL")) + ", " +
          std::to_string(static_cast<long long>(f.size)) + ", " + runtime::sqlLiteral(f.owner) +
          ")");
      // Files of partition 2 get a row but no file on disk, so a pass over the list has an entry
      // that must fail.
      if (f.partition == 1) {
        // Drops the leading backslash and turns the others round: "\logs\" becomes "logs/", and
        // app.log lands in unc/FS01/D$/logs/app.log.
        std::string rel = std::string(f.dir).substr(1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        writeFile(tmp / ("unc/FS01/D$/" + rel + f.name + (f.extension ? f.extension : "")),
                  std::string("content of ") + f.name);
      }
    }
  }

  // Place in the temporary tree of a file on drive D: of FS01; dst() does the same for a file
  // below E:\Archive.
  std::string src(const std::string& rest) { return tmp / ("unc/FS01/D$/" + rest); }
  std::string dst(const std::string& rest) { return tmp / ("drives/E/Archive/" + rest); }
  // A log that was never written reads as empty text, so a test need not check for the file first.
  std::string log() { return exists(tmp / "Pallix.log") ? readFile(tmp / "Pallix.log") : ""; }

  // Runs a policy's query into the list as the main window does.
  bool writeList(const std::string& policy, bool move, const std::string& listFile) {
    auto conn = connect();
    auto rs = std::make_shared<ado::Recordset>();
    // The query text and the connection must both be set before Open, which runs the query.
    rs->Source = core.getQuery(policy);
    rs->ActiveConnection = conn;
    rs->CursorType = ado::adOpenDynamic;
    rs->Open();
    // The result is kept until the recordset and the connection are closed, so a refused list
    // leaves neither open.
    bool ok = core.WriteData(*rs, move, listFile);
    rs->Close();
    conn->Close();
    return ok;
  }

  // Declared first so that the data source exists before core and before any helper connects.
  DataSource& source = dataSource();
  TempDir tmp;
  RecordingPrompter prompter;
  PolicyManager core;
  ListDouble list;
};

// Starting on an empty database creates both tables without a message. The second start must leave
// the stored row alone and show it in the list.
TEST_F(EndToEndTest, FirstStartCreatesTheTablesLaterStartsChangeNothing) {
  core.loadMainWindow(list);
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_TRUE(list.entries.empty());
  EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY").empty());
  EXPECT_TRUE(rows("SELECT * FROM POLICYDEF").empty());
  // The key exists: a second row with the same identity is refused.
  run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (0x01, 'A', "
      "'E:\\', 1)");
  // The same ID under another name must fail, which shows that the key is on the ID and not on the
  // name.
  EXPECT_THROW(run("INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES "
                   "(0x01, 'B', 'E:\\', 1)"),
               runtime::RuntimeError);

  core.loadMainWindow(list);
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_EQ(list.entries, std::vector<std::string>{"A"});
}

// Follows one policy through its life. The quote in its name and destination has to survive each
// statement that is built from them.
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
  // The name comes back filled with spaces to 128 characters: 14 of its own and 114 spaces. The
  // list below has to show it without them.
  EXPECT_EQ(policy[0][1], name + std::string(128 - name.size(), ' '));
  auto criteria = rows("SELECT POLICYID, VALUE FROM POLICYDEF");
  // Each criterion is a row of its own, tied to the policy by its identity.
  ASSERT_EQ(criteria.size(), 2u);
  for (const auto& c : criteria) EXPECT_EQ(c[0], id);

  core.ShowDefinitions(list);
  EXPECT_EQ(list.entries, std::vector<std::string>{name});

  EditorDouble editor;
  // The name has to be set first, since it tells populateMe which policy to load; the rest of the
  // editor is filled from the database.
  editor.name = name;
  core.populateMe(editor);
  EXPECT_EQ(editor.destinationBox, "E:\\Archive\\O'Brien");
  EXPECT_TRUE(editor.preserve);
  auto loaded = editor.collection;
  // Both sides are sorted because the criteria may come back in another order than they were saved
  // in.
  std::sort(loaded.begin(), loaded.end());
  auto expected = first;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(loaded, expected);
  EXPECT_FALSE(editor.saveEnabled);

  // Saving again under the same name keeps the identity and replaces the criteria.
  const std::vector<std::string> second{buildCriterion("Size", " < ", "1.5")};
  // The size is entered in megabytes and stored in bytes: 1.5 * 1048576 = 1572864. The stored text
  // is 18 characters long, so 238 spaces fill it to 256.
  ASSERT_TRUE(core.savePolicy(second, name, "F:\\Elsewhere", false));
  policy = rows("SELECT ID, DESTINATION, PRESERVEHIERARCHY FROM STORAGEPOLICY");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy[0][0], id);
  EXPECT_EQ(policy[0][1], "F:\\Elsewhere" + std::string(256 - 12, ' '));
  criteria = rows("SELECT POLICYID, VALUE FROM POLICYDEF");
  // One row shows that the two criteria of the first save are gone and not merely joined by the
  // new one.
  ASSERT_EQ(criteria.size(), 1u);
  EXPECT_EQ(criteria[0][0], id);
  EXPECT_EQ(criteria[0][1], " Size  <  1572864 " + std::string(256 - 18, ' '));

  // Deleting has to clear both tables; criteria left in POLICYDEF would belong to no policy.
  EXPECT_TRUE(core.deletePolicy(name));
  EXPECT_TRUE(rows("SELECT * FROM STORAGEPOLICY").empty());
  EXPECT_TRUE(rows("SELECT * FROM POLICYDEF").empty());
  EXPECT_TRUE(prompter.shown.empty());

  // A name no longer stored: the server refuses the incomplete statement.
  EXPECT_FALSE(core.deletePolicy(name));
  // No message had been shown up to here, so the single entry belongs to the second deletion.
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].title, "deletePolicy function, frmMain");
}

// Takes one list through write, move, undo and delete. Each pass works on the tree the one before
// left behind, so the steps cannot be reordered.
TEST_F(EndToEndTest, APolicysFilesGoToTheListMoveComeBackAndAreDeleted) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(core.savePolicy(
      {buildCriterion("Size", " < ", "1.5"), buildCriterion("Owner", " = ", "O'Brien")}, "Logs",
      "E:\\Archive", false));
  // An unknown name gives the text "nodata" instead of a query, with no exception.
  EXPECT_EQ(core.getQuery("Nothing"), "nodata");

  // The folder is made beforehand, as WriteData would otherwise ask whether to create it.
  const std::string listFile = tmp / "lists/out.txt";
  std::filesystem::create_directories(tmp / "lists");
  ASSERT_TRUE(writeList("Logs", false, listFile));
  ASSERT_TRUE(writeList("Logs", false, listFile));  // written twice: every line twice
  // README has no extension and gets a space at the end of its name. The comma in "x,y" must not
  // be taken for the separator, and the partition DATA leaves the share empty, which gives two
  // backslashes after FS01.
  const std::vector<std::string> once{
      "\"\\\\FS01\\D$\\logs\\README \",\"E:\\Archive\\logs\\README \"\r",
      "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r",
      "\"\\\\FS01\\D$\\x,y\\c.log\",\"E:\\Archive\\x,y\\c.log\"\r",
      "\"\\\\FS01\\\\d\\f.log\",\"E:\\Archive\\d\\f.log\"\r",
  };
  std::vector<std::string> twice;
  for (const auto& l : once) twice.insert(twice.end(), {l, l});
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(sortedLines(readFile(listFile)), twice);
  EXPECT_TRUE(prompter.shown.empty());

  // A destination that already exists is replaced.
  writeFile(dst("logs/app.log"), "older");
  // Of the eight lines three succeed. Their second copies fail with error 53 because the source
  // has already moved, and the two lines for f.log fail with 75; these five make up the log below.
  // A failed line neither stops the pass nor makes it return false.
  ASSERT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  // The listed name ends with a space, yet the file is found and arrives as plain README.
  EXPECT_EQ(readFile(dst("logs/README")), "content of README");
  EXPECT_EQ(readFile(dst("x,y/c.log")), "content of c");
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_TRUE(exists(src("logs/huge.log")));
  EXPECT_TRUE(exists(src("logs/theirs.log")));
  EXPECT_EQ(sortedLines(log()),
            (std::vector<std::string>{
                "53 : File not found, \\\\FS01\\D$\\logs\\README  -> E:\\Archive\\logs\\README \r",
                "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> E:\\Archive\\logs\\app.log\r",
                "53 : File not found, \\\\FS01\\D$\\x,y\\c.log -> E:\\Archive\\x,y\\c.log\r",
                "75 : Path/File access error, \\\\FS01\\\\d\\f.log -> E:\\Archive\\d\\f.log\r",
                "75 : Path/File access error, \\\\FS01\\\\d\\f.log -> E:\\Archive\\d\\f.log\r",
            }));
  EXPECT_TRUE(prompter.shown.empty());

  std::filesystem::remove(tmp / "Pallix.log");
  // Reads the same list the other way round, from the second name back to the first.
  ASSERT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(readFile(src("logs/app.log")), "content of app");
  EXPECT_EQ(readFile(src("logs/README")), "content of README");
  EXPECT_FALSE(exists(dst("logs/app.log")));
  EXPECT_EQ(std::count(log().begin(), log().end(), '\n'), 5);

  // Removing the log means the comparison below sees the lines of the deletion alone.
  std::filesystem::remove(tmp / "Pallix.log");
  // Works on the first name of each line, where the undo has put the files back. Again three lines
  // succeed and five fail, this time with log entries that name the source only.
  ASSERT_TRUE(core.DeleteExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_FALSE(exists(src("logs/README")));
  EXPECT_FALSE(exists(src("x,y/c.log")));
  EXPECT_TRUE(exists(src("logs/huge.log")));
  EXPECT_EQ(sortedLines(log()),
            (std::vector<std::string>{
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\logs\\README \r",
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\logs\\app.log\r",
                "DeleteExisting - 53: File not found, \\\\FS01\\D$\\x,y\\c.log\r",
                "DeleteExisting - 75: Path/File access error, \\\\FS01\\\\d\\f.log\r",
                "DeleteExisting - 75: Path/File access error, \\\\FS01\\\\d\\f.log\r",
            }));
}

// With the move flag WriteData runs the pass over the list as soon as it is written. The
// destination already ends in a backslash here, and the list must not show a second one.
TEST_F(EndToEndTest, WriteDataWithTheMoveFlagMovesRightAway) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(
      core.savePolicy({buildCriterion("File Name", " = ", "app")}, "App", "E:\\Archive\\", true));
  EXPECT_TRUE(writeList("App", true, tmp / "out.txt"));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  EXPECT_EQ(readFile(tmp / "out.txt"),
            "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n");
}

// The question guards the creation of the folder: No leaves the disk as it was and Yes creates the
// folder and writes the list.
TEST_F(EndToEndTest, AListInAMissingFolderAsksFirst) {
  core.CheckForTable();
  catalogue();
  ASSERT_TRUE(
      core.savePolicy({buildCriterion("File Name", " = ", "app")}, "App", "E:\\Archive", true));
  const std::string inNewFolder = tmp / "new/out.txt";
  const Shown question{inNewFolder + " is not a valid path.  Do you want to create it?",
                       "Invalid Output location", Icon::None, Buttons::YesNo};

  prompter.answers = {Answer::No};
  EXPECT_FALSE(writeList("App", false, inNewFolder));
  EXPECT_EQ(prompter.shown, std::vector<Shown>{question});
  EXPECT_FALSE(exists(tmp / "new"));

  // The prompter collects what it is shown, so it is emptied before each new attempt.
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  EXPECT_TRUE(writeList("App", false, inNewFolder));
  EXPECT_EQ(prompter.shown, std::vector<Shown>{question});
  EXPECT_EQ(readFile(inNewFolder),
            "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n");

  // Only one folder level is created: with its parent missing too, the answer Yes gives false.
  const std::string deeper = tmp / "a/b/out.txt";
  prompter.shown.clear();
  prompter.answers = {Answer::Yes};
  EXPECT_FALSE(writeList("App", false, deeper));
  EXPECT_EQ(prompter.shown.size(), 1u);
  EXPECT_FALSE(exists(tmp / "a"));
}

}  // namespace
}  // namespace tarn::policy
