// tarn-policy on the embedded catalogue and a temporary file tree: saving and showing policies,
// writing their lists, the dry run, the passes with their summaries and exit statuses, and the
// command line it refuses.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/temporary_names.h"
#include "policy_manager/cli/policy_cli.h"
#include "tests/policy_manager/cli/tarn_policy_fixture.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/doubles.h"
#include "tests/support/file_faults.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::padded;
using testing::TarnPolicyTest;
using testing::tree;

TEST_F(TarnPolicyTest, SaveBuildsTheEditorsCriteriaAndShowPrintsTheViewerTextAndTheQuery) {
  auto saved = tarnPolicy({"--dsn", "DSN=VELMTARN", "save", "Mine", "--destination", "E:\\Archive",
                           "--flat", "--criterion", "File Extension", "=", "log", "--criterion",
                           "Owner", "like", "O'B%"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "Policy \"Mine\" saved with 2 criteria\n");
  EXPECT_EQ(saved.err, "");
  const std::string extension = buildCriterion("File Extension", " = ", "log");
  const std::string owner = buildCriterion("Owner", "LIKE", "O'B%");
  EXPECT_EQ(extension, " Extension  =  '.log' ");
  EXPECT_EQ(rows("SELECT PRESERVEHIERARCHY FROM STORAGEPOLICY WHERE NAME = 'Mine'"),
            (std::vector<std::vector<std::string>>{{"False"}}));

  ASSERT_EQ(
      tarnPolicy({"save", "Other", "--destination", "F:\\x", "--criterion", "Server", "=", "FS01"})
          .status,
      0);
  EXPECT_EQ(tarnPolicy({"list"}).out, "Mine\nOther\n");

  auto shown = tarnPolicy({"show", "Mine"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The viewer's text without the padding of the fixed-width column.
  const std::string viewer = "Mine:\n Extension  =  '.log'\n Owner LIKE 'O''B%'\n";
  const std::string viewerOtherOrder = "Mine:\n Owner LIKE 'O''B%'\n Extension  =  '.log'\n";
  const std::string query = "\nQuery of \"Mine\":\n" + core.getQuery("Mine") + "\n";
  EXPECT_TRUE(shown.out == viewer + query || shown.out == viewerOtherOrder + query) << shown.out;
  EXPECT_NE(query.find("'E:\\Archive\\'"), std::string::npos);

  // Saving under a stored name replaces its criteria.
  ASSERT_EQ(tarnPolicy({"save", "mine", "--destination", "E:\\Archive", "--criterion", "Size",
                        ">=", "0.5"})
                .status,
            0);
  EXPECT_EQ(rows("SELECT VALUE FROM STORAGEPOLICY INNER JOIN POLICYDEF ON ID = POLICYID WHERE "
                 "NAME = 'Mine'"),
            (std::vector<std::vector<std::string>>{{padded(" Size  >=  524288 ")}}));
  EXPECT_EQ(rows("SELECT NAME FROM STORAGEPOLICY").size(), 2u);
  auto removed = tarnPolicy({"remove", "Mine"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Policy \"Mine\" removed\n");
  EXPECT_EQ(tarnPolicy({"list"}).out, "Other\n");
}

TEST_F(TarnPolicyTest, WriteDryRunMoveAndUndo) {
  saveMine();
  // The list's folder is missing: without --create-folder the question is answered No.
  auto refused = tarnPolicy({"write", "Mine", "--list", list});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Invalid Output location: " + list +
                " is not a valid path.  Do you want to create it?\n"
                "  answered No (--create-folder answers Yes)\n"
                "tarn-policy: the list of policy \"Mine\" was not written: the folder " +
                tmp.file("lists") + " does not exist (--create-folder makes it)\n");
  EXPECT_FALSE(exists(list));

  auto written = tarnPolicy({"write", "Mine", "--list", list, "--create-folder"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "Execution successful: \"Mine\" written to " + list + " (3 lines)\n");
  EXPECT_EQ(
      testing::sortedLines(readFile(list)),
      (std::vector<std::string>{"\"\\\\FS01\\D$\\logs\\README \",\"E:\\Archive\\logs\\README \"\r",
                                "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r",
                                "\"\\\\FS01\\D$\\x,y\\c.log\",\"E:\\Archive\\x,y\\c.log\"\r"}));

  // The dry run changes nothing and logs nothing.
  const auto before = tree(tmp.path());
  auto dry = tarnPolicy({"move", "--list", list, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(tree(tmp.path()), before);
  EXPECT_FALSE(exists(tmp.file("Pallix.log")));
  EXPECT_NE(dry.out.find("  exists  14 bytes  " + src("logs/app.log") + " -> " +
                         dst("logs/app.log") + "\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("exists  12 bytes  " + src("x,y/c.log") + " -> " + dst("x,y/c.log")),
            std::string::npos);
  const std::string totals =
      "lines: 3\nfiles that would be moved: 3\nbytes: 43 (43 B)\nsources missing: 0\n";
  EXPECT_NE(dry.out.find(totals), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\nnames found below UncRoot " + tmp.file("unc") + " and DriveRoot " +
                         tmp.file("drives") + "\n"),
            std::string::npos);

  auto moved = tarnPolicy({"move", "--list", list});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "3 files moved\n");
  EXPECT_EQ(moved.err, "");  // no terminal: the summary only
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_FALSE(exists(tmp.file("Pallix.log")));

  auto restored = tarnPolicy({"undo", "--list", list}, true);
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "3 files restored\n");
  // On a terminal the progress goes to standard error.
  EXPECT_NE(restored.err.find("3 files restored, line 3/3, 43 B/43 B, "), std::string::npos)
      << restored.err;
  EXPECT_NE(restored.err.find(" left"), std::string::npos);
  EXPECT_EQ(tree(tmp.path()), before);
  EXPECT_EQ(readFile(src("logs/app.log")), "content of app");
  EXPECT_FALSE(exists(dst("logs/app.log")));

  // Appended after a line that cannot be split, the new lines are never moved: no success.
  const std::string broken = tmp.file("lists/broken.txt");
  writeFile(broken, "no separator here\r\n");
  auto stuck = tarnPolicy({"write", "Mine", "--list", broken, "--move"});
  EXPECT_EQ(stuck.status, 3);
  EXPECT_EQ(stuck.out,
            "Execution successful: \"Mine\" written to " + broken + " (3 lines)\n0 files moved\n");
  EXPECT_EQ(stuck.err,
            "tarn-policy: line 1 of the list cannot be split: the pass ended there, the lines "
            "after it were not read\n");
  EXPECT_EQ(readFile(src("logs/app.log")), "content of app");
}

TEST_F(TarnPolicyTest, AListIsNamedFromTheWorkingFolder) {
  saveMine();
  std::filesystem::create_directories(tmp.file("work/here"));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.file("work/here"));
  auto written = tarnPolicy({"write", "Mine", "--list", "../out.txt"});
  auto dry = tarnPolicy({"move", "--list", "../out.txt", "--dry-run"});
  auto moved = tarnPolicy({"move", "--list", "./../here/../out.txt"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(testing::sortedLines(readFile(tmp.file("work/out.txt"))).size(), 3u);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("files that would be moved: 3\n"), std::string::npos) << dry.out;
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "3 files moved\n");
  EXPECT_EQ(readFile(dst("logs/app.log")), "content of app");
}

TEST_F(TarnPolicyTest, FilesThatFailAreLoggedCountedAndGiveStatusThree) {
  // Without the partition criterion the list also names a file of a partition that is no drive,
  // whose name is refused.
  ASSERT_EQ(tarnPolicy({"save", "All", "--destination", "E:\\Archive", "--criterion", "Owner", "=",
                        "O'Brien", "--criterion", "Size", "<=", "1"})
                .status,
            0);
  std::filesystem::create_directories(tmp.file("lists"));
  auto written = tarnPolicy({"write", "All", "--list", list, "--move"});
  EXPECT_EQ(written.status, 3) << written.err;
  EXPECT_EQ(written.out, "Execution successful: \"All\" written to " + list +
                             " (4 lines)\n3 files moved\n1 failed (see " + tmp.file("Pallix.log") +
                             ")\n");
  EXPECT_EQ(entries(),
            "52 : Bad file name or number, \\\\FS01\\\\d\\f.log -> E:\\Archive\\d\\f.log\r\n");

  // The dry run of the undo tells the refused name and a destination gone missing.
  std::filesystem::remove(dst("x,y/c.log"));
  writeFile(src("logs/app.log"), "a newer app.log");
  auto dry = tarnPolicy({"undo", "--list", list, "--dry-run"});
  EXPECT_NE(dry.out.find("exists  14 bytes  " + dst("logs/app.log") + " -> " + src("logs/app.log") +
                         "  (replaces the file there)\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("refused (52 : Bad file name or number)  E:\\Archive\\d\\f.log -> "
                         "\\\\FS01\\\\d\\f.log\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("missing  " + dst("x,y/c.log") + " -> " + src("x,y/c.log")),
            std::string::npos);
  EXPECT_NE(dry.out.find("files that would be restored: 2\nbytes: 31 (31 B)\n"
                         "files missing at their destination: 1\nlines refused: 1\n"),
            std::string::npos)
      << dry.out;
  // A read-only file where the file would go is kept by the pass: the dry run says so.
  std::filesystem::permissions(src("logs/app.log"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  auto kept = tarnPolicy({"undo", "--list", list, "--dry-run"});
  EXPECT_NE(kept.out.find("refused (70 : Permission denied)  E:\\Archive\\logs\\app.log -> "),
            std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("files that would be restored: 1\n"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("lines refused: 2\n"), std::string::npos) << kept.out;
  std::filesystem::permissions(src("logs/app.log"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);

  auto restored = tarnPolicy({"undo", "--list", list});
  EXPECT_EQ(restored.status, 3);
  EXPECT_EQ(restored.out, "2 files restored\n2 failed (see " + tmp.file("Pallix.log") + ")\n");

  // Deleting: a dry run names the sources only and deletes nothing; --yes deletes them.
  auto dryDelete = tarnPolicy({"delete", "--list", list, "--dry-run"});
  EXPECT_EQ(dryDelete.status, 0);
  EXPECT_NE(dryDelete.out.find("exists  14 bytes  " + src("logs/app.log") + "\n"),
            std::string::npos)
      << dryDelete.out;
  EXPECT_TRUE(exists(src("logs/app.log")));
  auto deleted = tarnPolicy({"delete", "--list", list, "--yes"});
  EXPECT_EQ(deleted.status, 3);
  // The file gone from both places is as a deletion leaves it; the refused name failed.
  EXPECT_EQ(deleted.out, "2 files deleted\n1 already deleted (the source gone)\n1 failed (see " +
                             tmp.file("Pallix.log") + ")\n");
  EXPECT_FALSE(exists(src("logs/app.log")));
  EXPECT_FALSE(exists(src("logs/README")));
  EXPECT_TRUE(exists(src("logs/huge.log")));

  // A line that cannot be split ends the pass: the lines after it are not handled, and that is
  // no success. A blank last line ends it too, but leaves nothing unread.
  const std::string broken = tmp.file("lists/broken.txt");
  const std::string huge = "\"\\\\FS01\\D$\\logs\\huge.log\",\"E:\\Archive\\logs\\huge.log\"\r\n";
  const std::string theirs =
      "\"\\\\FS01\\D$\\logs\\theirs.log\",\"E:\\Archive\\logs\\theirs.log\"\r\n";
  writeFile(broken, huge + "no separator here\r\n" + theirs);
  auto dryBroken = tarnPolicy({"move", "--list", broken, "--dry-run"});
  EXPECT_NE(dryBroken.out.find("2  cannot be split (no comma between the source and the "
                               "destination), the pass ends here: no separator here\n"),
            std::string::npos)
      << dryBroken.out;
  EXPECT_EQ(dryBroken.status, 3);
  EXPECT_NE(
      dryBroken.out.find("the pass would end at line 2; the lines after it would not be read"),
      std::string::npos);
  auto movedBroken = tarnPolicy({"move", "--list", broken});
  EXPECT_EQ(movedBroken.status, 3);
  EXPECT_EQ(movedBroken.out, "1 file moved\n");
  EXPECT_EQ(movedBroken.err,
            "tarn-policy: line 2 of the list cannot be split: the pass ended there, the lines "
            "after it were not read\n");
  EXPECT_TRUE(exists(src("logs/theirs.log")));
  writeFile(broken, theirs + "\r\n\r\n\r\n");
  auto blankLast = tarnPolicy({"move", "--list", broken});
  EXPECT_EQ(blankLast.status, 0) << blankLast.err;
  EXPECT_EQ(blankLast.out, "1 file moved\n");
  EXPECT_EQ(blankLast.err, "");
}

TEST_F(TarnPolicyTest, APassIsJudgedByItsListAsItReadIt) {
  // Whether a line that cannot be split ended a pass is told from the list the pass read: not
  // from lines appended while it ran (they wait for the next pass), nor from a list saved anew
  // after it.
  auto fault = std::make_shared<platform::FaultInjectingFileSystem>(platform::linuxFileSystem());
  auto faulty = std::make_shared<platform::FileOperations>(
      fault, platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  auto run = [&](const std::vector<std::string>& args) {
    std::ostringstream out, err;
    cli::Environment env{out, err, false, tmp.file("Pallix.log"), faulty};
    testing::Outcome outcome;
    outcome.status = cli::run(args, env);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  };
  auto lineOf = [](const std::string& name) {
    return "\"\\\\FS01\\D$\\" + name + "\",\"E:\\Archive\\" + name + "\"\r\n";
  };
  // Once the pass writes its first copy, `change` is done to the list.
  auto whileMoving = [&](std::function<void()> change) {
    fault->setHook([change, done = std::make_shared<bool>(false)](platform::FileOp op,
                                                                  const std::string& path) {
      if (*done || op != platform::FileOp::CreateNew || !path.ends_with(".tmp")) return;
      *done = true;
      change();
    });
  };
  const std::string listFile = tmp.file("lists/live.txt");
  writeFile(src("one.txt"), "1");
  writeFile(src("two.txt"), "2");
  writeFile(listFile, lineOf("one.txt"));
  whileMoving([&] {
    std::ofstream(listFile, std::ios::app | std::ios::binary) << "no separator here\r\n"
                                                              << lineOf("two.txt");
  });
  auto appended = run({"move", "--list", listFile});
  EXPECT_EQ(appended.status, 0) << appended.err;
  EXPECT_EQ(appended.out, "1 file moved\n");
  EXPECT_EQ(appended.err, "");
  EXPECT_TRUE(exists(src("two.txt")));

  writeFile(src("three.txt"), "3");
  writeFile(listFile, lineOf("two.txt") + "no separator here\r\n" + lineOf("three.txt"));
  whileMoving([&] {
    writeFile(listFile + ".new", lineOf("two.txt"));
    std::filesystem::rename(listFile + ".new", listFile);
  });
  auto savedAnew = run({"move", "--list", listFile});
  EXPECT_EQ(savedAnew.status, 3);
  EXPECT_EQ(savedAnew.out, "1 file moved\n");
  EXPECT_EQ(savedAnew.err,
            "tarn-policy: line 2 of the list cannot be split: the pass ended there, the lines "
            "after it were not read\n");
  EXPECT_TRUE(exists(src("three.txt")));
  fault->setHook(nullptr);
}

TEST_F(TarnPolicyTest, PoliciesThatCannotBeFoundOrWrittenAndFailedPassesGiveStatusOne) {
  saveMine();
  ASSERT_EQ(tarnPolicy({"save", "Empty", "--destination", "E:\\x"}).status, 0);
  std::filesystem::create_directories(tmp.file("lists"));
  struct Case {
    std::vector<std::string> args;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"show", "Mine", "Nothing"},
       "tarn-policy: no policy named \"Nothing\": tarn-policy list shows the policies\n"},
      {{"show", "Empty"},
       "tarn-policy: policy \"Empty\" has no criteria, so it selects no files\n"},
      {{"remove", "Nothing"},
       "tarn-policy: no policy named \"Nothing\": tarn-policy list shows the policies\n"},
      {{"write", "No Such", "--list", list},
       "cmdExecute_Click method: -2147217900 : Could not find stored procedure 'nodata'.\n"
       "tarn-policy: no policy named \"No Such\": tarn-policy list shows the policies\n"},
      // The first policy is written, the one without criteria stops the work.
      {{"write", "Mine", "Empty", "Mine", "--list", list},
       "tarn-policy: policy \"Empty\" has no criteria, so it selects no files\n"
       "tarn-policy: nothing written for policy \"Empty\" or the policies after it\n"},
      // The core's box, then what it means.
      {{"move", "--list", tmp.file("lists/none.txt")},
       "MoveExisting function: 53 : File not found\ntarn-policy: the list " +
           tmp.file("lists/none.txt") + " does not exist\n"},
      {{"undo", "--list", tmp.file("lists/none.txt")}, "undoMove function: 53 : "},
      {{"delete", "--list", tmp.file("none/none.txt"), "--yes"},
       "DeleteExisting function: 76 : Path not found\ntarn-policy: the folder of the list " +
           tmp.file("none/none.txt") + " does not exist\n"},
      {{"move", "--list", tmp.file("lists/none.txt"), "--dry-run"},
       "tarn-policy: the list " + tmp.file("lists/none.txt") + " does not exist\n"},
      {{"undo", "--list", tmp.path()},
       "undoMove function: 75 : Path/File access error\ntarn-policy: the list " + tmp.path() +
           " is a folder: name a list file\n"},
      {{"move", "--list", tmp.path(), "--dry-run"},
       "tarn-policy: the list " + tmp.path() + " is a folder: name a list file\n"},
      // The data source named is the one given, before or after the command; no password shows.
      {{"--dsn", "DSN=NOSUCHSOURCE", "list"},
       "Program cannot run: This program requires an ODBC data source named NOSUCHSOURCE\n"
       "that points to an Velm File Kestrin database in order to run.\n\n"
       "[unixODBC][Driver Manager]Data source name not found and no default driver specified\n"
       "tarn-policy: cannot use the catalogue on \"DSN=NOSUCHSOURCE\"\n"},
      {{"list", "--dsn", "DSN=NOSUCHSOURCE;PWD=secret"},
       "data source named NOSUCHSOURCE\n"
       "that points to an Velm File Kestrin database in order to run.\n\n"
       "[unixODBC][Driver Manager]Data source name not found and no default driver specified\n"
       "tarn-policy: cannot use the catalogue on \"DSN=NOSUCHSOURCE\"\n"},
  };
  for (const auto& c : cases) {
    auto outcome = tarnPolicy(c.args);
    EXPECT_EQ(outcome.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  // The click's own failure message comes first, and only the first policy reached the list.
  auto stopped = tarnPolicy({"write", "Empty", "--list", tmp.file("lists/other.txt")});
  EXPECT_EQ(stopped.err.rfind("cmdExecute_Click method: -2147217900 : ", 0), 0) << stopped.err;
  EXPECT_EQ(testing::sortedLines(readFile(list)).size(), 3u);
  EXPECT_FALSE(exists(tmp.file("lists/other.txt")));
  EXPECT_EQ(tarnPolicy({"list"}).out, "Empty\nMine\n");

  // A report that cannot reach standard output is no success.
  std::ostream lost(nullptr);
  std::ostringstream err;
  cli::Environment env{lost, err, false, tmp.file("Pallix.log"), files};
  EXPECT_EQ(cli::run({"list"}, env), 1);
  EXPECT_EQ(err.str(), "tarn-policy: cannot write to standard output\n");
}

TEST_F(TarnPolicyTest, ABadCommandLineGivesStatusTwoAndChangesNothing) {
  saveMine();
  std::filesystem::create_directories(tmp.file("lists"));
  ASSERT_EQ(tarnPolicy({"write", "Mine", "--list", list}).status, 0);
  const auto before = tree(tmp.path());
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {{}, "tarn-policy: no command given"},
      {{"lists"}, "tarn-policy: unknown command \"lists\""},
      {{"--dsn"}, "tarn-policy: --dsn needs a connection string"},
      {{"--verbose", "list"}, "tarn-policy: unknown option --verbose"},
      {{"list", "extra"}, "tarn-policy: list takes no arguments"},
      {{"--dsn", "DSN=VELMTARN", "list", "--dsn", "DSN=VELMTARN"},
       "tarn-policy: --dsn is given more than once"},
      {{"list", "--log"}, "tarn-policy: --log needs 1 value"},
      {{"show"}, "tarn-policy: show needs the name of a policy"},
      {{"save", "X", "--criterion", "Size", ">", "1"},
       "Missing Data: Please enter a name and destination for the definition"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Colour", "=", "red"},
       "tarn-policy: unknown field \"Colour\"; the fields are: Access Date, Creation Date, "
       "Directory, Domain, File Extension, File Name, Modified Date, Owner, Partition, Partition "
       "Group, Path, Server, Size"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Size", "=>", "1"},
       "tarn-policy: unknown operator \"=>\"; the operators are: = < > <= >= <> LIKE"},
      // The editor's box, then what the value should be; nothing is stored.
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Size", ">", "big"},
       "cmdAdd_click method: 13 : Type mismatch\n"
       "tarn-policy: Size takes a number of megabytes, such as 2 or 0.5: \"big\" is none\n"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Modified Date", "<", "13/45/2023"},
       "tarn-policy: Modified Date takes a date as mm/dd/yyyy: \"13/45/2023\" is no date\n"},
      {{"save", "X", "--destination", "/srv/archive", "--criterion", "Size", ">", "1"},
       "tarn-policy: the destination \"/srv/archive\" is no Windows folder name: give a drive "
       "folder such as E:\\Archive or a share folder such as \\\\SERVER\\SHARE\\Archive\n"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Size", ">"},
       "tarn-policy: --criterion needs 3 values"},
      {{"write", "Mine"}, "tarn-policy: write needs --list FILE"},
      {{"move", "--list", list, "--list", list}, "tarn-policy: --list is given more than once"},
      {{"move", "Mine", "--list", list},
       "tarn-policy: move takes no names: the list says which files"},
      {{"delete", "--list", list},
       "tarn-policy: delete deletes the listed files only with --yes (--dry-run shows which)"},
      {{"delete", "--list", list, "--yes", "--dry-run"},
       "tarn-policy: --yes and --dry-run exclude each other"},
  };
  for (const auto& c : cases) {
    auto outcome = tarnPolicy(c.args);
    EXPECT_EQ(outcome.status, 2) << c.err;
    EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(tree(tmp.path()), before);
  EXPECT_EQ(tarnPolicy({"list"}).out, "Mine\n");
}

TEST_F(TarnPolicyTest, CreateFolderMakesEveryLevelAndTheLogGoesWhereItIsNamed) {
  saveMine();
  const std::string deep = tmp.file("a/b/c/out.txt");
  auto written = tarnPolicy({"write", "Mine", "--list", deep, "--create-folder"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(testing::sortedLines(readFile(deep)).size(), 3u);
  // A file where a folder should be: the reason is told, nothing is written.
  writeFile(tmp.file("blocked"), "");
  auto blocked =
      tarnPolicy({"write", "Mine", "--list", tmp.file("blocked/x/out.txt"), "--create-folder"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(
      blocked.err.rfind(
          "tarn-policy: cannot make the folder " + tmp.file("blocked/x") + " for the list: ", 0),
      0)
      << blocked.err;
  // Without --create-folder the same is told, not a folder that --create-folder would make.
  for (const char* name : {"blocked/out.txt", "blocked/x/out.txt"}) {
    auto refused = tarnPolicy({"write", "Mine", "--list", tmp.file(name)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("tarn-policy: the list of policy \"Mine\" was not written: " +
                               tmp.file("blocked") + " is a file, not a folder\n"),
              std::string::npos)
        << refused.err;
  }

  // --log, before or after the command, names the log the entries and the summary go to.
  std::filesystem::remove(src("logs/app.log"));
  auto moved = tarnPolicy({"move", "--list", deep, "--log", tmp.file("mine.log")});
  EXPECT_EQ(moved.status, 3);
  EXPECT_EQ(moved.out, "2 files moved\n1 failed (see " + tmp.file("mine.log") + ")\n");
  EXPECT_NE(readFile(tmp.file("mine.log")).find("\n53 : File not found, "), std::string::npos);
  EXPECT_FALSE(exists(tmp.file("Pallix.log")));
}

TEST_F(TarnPolicyTest, TheLogMarksEachRunThatLogsAndAnUnwritableLogIsToldOfOnce) {
  tarn::test::FixedClock at(runtime::makeDate({2027, 1, 4, 5, 10, 0}));
  platform::ScopedClock fixed(at);
  const std::string line = "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n";
  writeFile(list, line);
  // A run that logs nothing leaves no mark.
  ASSERT_EQ(tarnPolicy({"move", "--list", list}).status, 0);
  EXPECT_FALSE(exists(tmp.file("Pallix.log")));

  // The file is gone from both places: each line fails.
  std::filesystem::remove(dst("logs/app.log"));
  writeFile(list, line + line);
  auto failed = tarnPolicy({"move", "--list", list, "--dsn", "DSN=VELMTARN;PWD=s3cret"});
  EXPECT_EQ(failed.status, 3) << failed.err;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string entry =
      "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> E:\\Archive\\logs\\app.log\r\n";
  EXPECT_EQ(log(), "# run 2027-01-04 05:10:00 on " + std::string(host) + " by " +
                       ::getpwuid(::geteuid())->pw_name + ": tarn-policy move --list " + list +
                       " --dsn DSN=VELMTARN\r\n" + entry + entry +
                       "# end 2027-01-04 05:10:00: 0 files moved, 2 failed, exit status 3\r\n");

  // A log that cannot be written: one notice for the run, and the summary says so.
  const std::string nowhere = tmp.file("none/Pallix.log");
  auto unlogged = tarnPolicy({"--log", nowhere, "move", "--list", list});
  EXPECT_EQ(unlogged.status, 3);
  EXPECT_EQ(unlogged.err, "WriteLog subroutine: 76 : Path not found\nThe log " + nowhere +
                              " cannot be written: the entries of this run are lost.\n");
  EXPECT_EQ(unlogged.out,
            "0 files moved\n2 failed (not logged: " + nowhere + " cannot be written)\n");
}

TEST_F(TarnPolicyTest, APasswordIsNeitherPrintedNorLoggedWhateverTheConnectionStringAsks) {
  // Persist Security Info=True keeps the password in an open connection's own string; what the
  // program prints and logs never holds it.
  const std::string missing = tmp.file("none/catalogue.db");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shown;  // what standard error names instead
  } cases[] = {
      {{"list", "--dsn", "DSN=NOSUCHSOURCE;UID=bob;PWD=s3cret;Persist Security Info=True"},
       1,
       "\"DSN=NOSUCHSOURCE;UID=bob;Persist Security Info=True\""},
      {{"--dsn",
        "Provider=TarnEmbedded;Data Source=" + missing +
            ";Password={s3;cret};Persist Security Info=True",
        "list"},
       1,
       "named \"Provider=TarnEmbedded;Data Source=" + missing + ";Persist Security Info=True\""},
      // The value glued to the option: refused without being repeated.
      {{"--dsn=DSN=VELMTARN;PWD=s3cret", "list"}, 2, "tarn-policy: unknown option --dsn=..."},
      {{"list", "--dsn=DSN=VELMTARN;PWD=s3cret"}, 2, "tarn-policy: unknown option --dsn=..."},
  };
  for (const auto& c : cases) {
    auto outcome = tarnPolicy(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err.find("s3"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.shown), std::string::npos) << outcome.err;
  }

  // The log's run line.
  writeFile(list, "\"\\\\FS01\\D$\\logs\\gone.log\",\"E:\\Archive\\logs\\gone.log\"\r\n");
  auto failed = tarnPolicy(
      {"move", "--list", list, "--dsn", "DSN=VELMTARN;PWD=s3cret;Persist Security Info=True"});
  EXPECT_EQ(failed.status, 3) << failed.err;
  EXPECT_NE(log().find("--dsn 'DSN=VELMTARN;Persist Security Info=True'\r\n53 : "),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("s3cret"), std::string::npos);
}

TEST_F(TarnPolicyTest, AListThatCanBeReadOnlyOnceIsRefusedRatherThanTakenForEmpty) {
  // As move --list <(grep ... list) names it: a pipe, empty once it has been read.
  std::filesystem::create_directories(tmp.file("lists"));
  const std::string pipe = tmp.file("lists/piped");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string line = "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n";
    while (!stop) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (::write(fd, line.data(), line.size()) < 0) stop = true;
      ::close(fd);
    }
  });
  auto moved = tarnPolicy({"move", "--list", pipe});
  stop = true;
  writer.join();
  EXPECT_EQ(moved.status, 1) << moved.out;
  EXPECT_EQ(moved.err, "tarn-policy: the list " + pipe +
                           " is no plain file (a pipe or a device) and is not read: save it to a "
                           "file and name that\n");
  EXPECT_TRUE(exists(src("logs/app.log")));
}

TEST_F(TarnPolicyTest, ListWritesEachNameOnOneLine) {
  ASSERT_EQ(tarnPolicy({"save", "two\nlines", "--destination", "E:\\x"}).status, 0);
  ASSERT_EQ(tarnPolicy({"save", "back\\slash", "--destination", "E:\\x"}).status, 0);
  auto listed = tarnPolicy({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "back\\\\slash\ntwo\\nlines\n");
}

TEST_F(TarnPolicyTest, TheDryRunRefusesWhatThePassRefuses) {
  // A pipe, a socket and a folder are no files to move: the pass refuses them (75), and so does
  // its dry run.
  std::filesystem::create_directories(src("odd/folder"));
  ASSERT_EQ(::mkfifo(src("odd/pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = src("odd/socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directories(tmp.file("lists"));
  std::string lines;
  for (const char* name : {"pipe", "socket", "folder"})
    lines += std::string("\"\\\\FS01\\D$\\odd\\") + name + "\",\"E:\\odd\\" + name + "\"\r\n";
  writeFile(list, lines + "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\app.log\"\r\n");
  auto dry = tarnPolicy({"move", "--list", list, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  for (const char* name : {"pipe", "socket", "folder"}) {
    EXPECT_NE(dry.out.find(
                  std::string("refused (75 : Path/File access error)  \\\\FS01\\D$\\odd\\") + name),
              std::string::npos)
        << dry.out;
  }
  EXPECT_NE(dry.out.find("files that would be moved: 1\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("sources missing: 0\nlines refused: 3\n"), std::string::npos) << dry.out;
  auto moved = tarnPolicy({"move", "--list", list});
  EXPECT_EQ(moved.status, 3);
  EXPECT_EQ(moved.out.rfind("1 file moved\n3 failed", 0), 0u) << moved.out;
  ::close(sock);
}

TEST_F(TarnPolicyTest, AListThatIsNoPlainFileIsRefusedWithAReason) {
  const std::string pipe = tmp.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string reason = "tarn-policy: the list " + pipe +
                             " is no plain file (a pipe or a device) and is not read: save it to "
                             "a file and name that\n";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"move", "--list", pipe},
                                             {"undo", "--list", pipe, "--dry-run"},
                                             {"delete", "--list", pipe, "--yes"}}) {
    SCOPED_TRACE(args[0]);
    auto refused = tarnPolicy(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, reason);
    EXPECT_EQ(refused.out, "");
  }
}

TEST_F(TarnPolicyTest, CleanupRemovesWhatDeadWritersLeftInTheListsFolders) {
  // Names as a copy of this machine makes them, from a process that is no longer there.
  auto dead = [](const std::string& name) {
    auto own = platform::detail::newTemporaryName(name);
    platform::detail::releaseTemporaryName(own);
    auto host = own.substr(name.size() + std::string("..tarn-").size(), 8);
    return "." + name + ".tarn-" + host + "-999999999-1-0.tmp";
  };
  writeFile(list, "\"\\\\FS01\\D$\\logs\\app.log\",\"E:\\Archive\\logs\\app.log\"\r\n");
  writeFile(src("logs/" + dead("app.log")), "half");
  writeFile(dst("logs/" + dead("app.log")), "half");
  writeFile(dst("logs/.app.log.tarn-00000000-1-1-0.tmp"), "another machine's");
  auto cleaned = tarnPolicy({"cleanup", "--list", list});
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_EQ(cleaned.out, "2 stale temporary files removed\n");
  EXPECT_EQ(tarn::test::listing(dst("logs")), ".app.log.tarn-00000000-1-1-0.tmp;");
  EXPECT_EQ(tarnPolicy({"cleanup", "--list", tmp.file("none.txt")}).status, 1);
}

TEST_F(TarnPolicyTest, HelpDocumentsTheProgramAndEveryCommand) {
  auto help = tarnPolicy({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(
      help.out.rfind("Usage: tarn-policy [--dsn CONNECTION] [--log FILE] COMMAND [ARGUMENTS]\n", 0),
      0);
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"list", "[--dsn CONNECTION] list"},
      {"show", "[--dsn CONNECTION] show NAME..."},
      {"save",
       "[--dsn CONNECTION] save NAME --destination FOLDER [--flat] --criterion FIELD OPERATOR "
       "VALUE..."},
      {"remove", "[--dsn CONNECTION] remove NAME"},
      {"write", "[--dsn CONNECTION] write NAME... --list FILE [--move] [--create-folder]"},
      {"move",
       "move --list FILE [--dry-run] [--jobs N] [--max-rate RATE] [--max-files-per-second N]"},
      {"undo",
       "undo --list FILE [--dry-run] [--jobs N] [--max-rate RATE] [--max-files-per-second N]"},
      {"delete", "delete --list FILE (--yes | --dry-run) [--jobs N] [--max-files-per-second N]"},
  };
  for (const auto& [name, synopsis] : commands) {
    EXPECT_NE(help.out.find("  tarn-policy " + synopsis + "\n"), std::string::npos) << name;
    auto own = tarnPolicy({name, "--help"});
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out.rfind("Usage: tarn-policy " + synopsis + "\n", 0), 0) << own.out;
  }
  EXPECT_NE(help.out.find("  3  done, but some files failed"), std::string::npos);

  // The value of an option is never a request for help.
  auto dashed = tarnPolicy(
      {"save", "Dashes", "--destination", "E:\\x", "--criterion", "File Name", "=", "--help"});
  EXPECT_EQ(dashed.status, 0) << dashed.out;
  EXPECT_EQ(dashed.out, "Policy \"Dashes\" saved with 1 criterion\n");
  EXPECT_EQ(rows("SELECT VALUE FROM POLICYDEF"),
            (std::vector<std::vector<std::string>>{{padded(" FileName  =  '--help' ")}}));
  EXPECT_EQ(tarnPolicy({"show", "Dashes", "-h"}).out.rfind("Usage: tarn-policy ", 0), 0);
}

}  // namespace
}  // namespace tarn::policy
