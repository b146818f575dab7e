// tarn-policy on the embedded catalogue and a temporary file tree: saving and showing policies,
// writing their lists, the dry run, the passes with their summaries and exit statuses, and the
// command line it refuses.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/temporary_names.h"
#include "policy_manager/cli/policy_cli.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/file_faults.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Every file below `folder` with its content, by path relative to it.
std::map<std::string, std::string> tree(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] =
          readFile(entry.path().string());
  }
  return files;
}

std::string padded(const std::string& criterion) {
  return criterion + std::string(256 - criterion.size(), ' ');
}

class TarnPolicyTest : public testing::EndToEndTest {
 protected:
  TarnPolicyTest() {
    core.CheckForTable();
    catalogue();
  }

  Outcome tarnPolicy(const std::vector<std::string>& args, bool terminal = false) {
    std::ostringstream out, err;
    cli::Environment env{out, err, terminal, tmp.file("Pallix.log"), files};
    Outcome outcome;
    outcome.status = cli::run(args, env);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // O'Brien's small files on the drive D: of FS01, all three on disk.
  void saveMine() {
    ASSERT_EQ(tarnPolicy({"save", "Mine", "--destination", "E:\\Archive", "--criterion", "owner",
                          "=", "O'Brien", "--criterion", "Size", "<=", "1", "--criterion",
                          "Partition", "=", "D:"})
                  .status,
              0);
  }

  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  const std::string list = tmp.file("lists/out.txt");
};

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
  const std::string viewer = "Mine: \n" + padded(extension) + "\n" + padded(owner) + "\n";
  const std::string viewerOtherOrder = "Mine: \n" + padded(owner) + "\n" + padded(extension) + "\n";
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
  EXPECT_EQ(refused.err, "Invalid Output location: " + list +
                             " is not a valid path.  Do you want to create it?\n"
                             "  answered No (--create-folder answers Yes)\n"
                             "tarn-policy: the list of policy \"Mine\" was not written\n");
  EXPECT_FALSE(exists(list));

  auto written = tarnPolicy({"write", "Mine", "--list", list, "--create-folder"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "Execution successful: \"Mine\" written to " + list + "\n");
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
  EXPECT_EQ(stuck.out, "Execution successful: \"Mine\" written to " + broken + "\n0 files moved\n");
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
                             "\n3 files moved\n1 failed (see " + tmp.file("Pallix.log") + ")\n");
  EXPECT_EQ(readFile(tmp.file("Pallix.log")),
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
  EXPECT_EQ(deleted.out, "2 files deleted\n2 failed (see " + tmp.file("Pallix.log") + ")\n");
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
  EXPECT_NE(dryBroken.out.find("2  cannot be split, the pass ends here: no separator here\n"),
            std::string::npos)
      << dryBroken.out;
  EXPECT_NE(
      dryBroken.out.find("the pass would end at line 2; the lines after it would not be read"),
      std::string::npos);
  auto movedBroken = tarnPolicy({"move", "--list", broken});
  EXPECT_EQ(movedBroken.status, 3);
  EXPECT_EQ(movedBroken.out, "1 files moved\n");
  EXPECT_EQ(movedBroken.err,
            "tarn-policy: line 2 of the list cannot be split: the pass ended there, the lines "
            "after it were not read\n");
  EXPECT_TRUE(exists(src("logs/theirs.log")));
  writeFile(broken, theirs + "\r\n\r\n\r\n");
  auto blankLast = tarnPolicy({"move", "--list", broken});
  EXPECT_EQ(blankLast.status, 0) << blankLast.err;
  EXPECT_EQ(blankLast.out, "1 files moved\n");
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
    Outcome outcome;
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
  EXPECT_EQ(appended.out, "1 files moved\n");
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
  EXPECT_EQ(savedAnew.out, "1 files moved\n");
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
      {{"show", "Mine", "Nothing"}, "tarn-policy: no policy named \"Nothing\"\n"},
      {{"show", "Empty"},
       "tarn-policy: policy \"Empty\" has no criteria, so it selects no files\n"},
      {{"remove", "Nothing"}, "tarn-policy: no policy named \"Nothing\"\n"},
      // The first policy is written, the one without criteria stops the work.
      {{"write", "Mine", "Empty", "Mine", "--list", list},
       "tarn-policy: policy \"Empty\" has no criteria, so it selects no files\n"
       "tarn-policy: nothing written for policy \"Empty\" or the policies after it\n"},
      {{"move", "--list", tmp.file("lists/none.txt")}, "MoveExisting function: 53 : "},
      {{"undo", "--list", tmp.file("lists/none.txt")}, "undoMove function: 53 : "},
      {{"delete", "--list", tmp.file("none/none.txt"), "--yes"}, "DeleteExisting function: 76 : "},
      {{"move", "--list", tmp.file("lists/none.txt"), "--dry-run"},
       "tarn-policy: cannot read the list " + tmp.file("lists/none.txt") + ": 53 : "},
      {{"--dsn", "DSN=NOSUCHSOURCE", "list"},
       "Program cannot run: This program requires an ODBC data source named VELMTARN\n"
       "that points to an Velm File Kestrin database in order to run.\n"
       "tarn-policy: cannot use the catalogue on \"DSN=NOSUCHSOURCE\": -2147467259 : "},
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
    std::string err;  // the first line of standard error
  };
  const std::vector<Case> cases = {
      {{}, "tarn-policy: no command given"},
      {{"lists"}, "tarn-policy: unknown command \"lists\""},
      {{"--dsn"}, "tarn-policy: --dsn needs a connection string"},
      {{"--verbose", "list"}, "tarn-policy: unknown option --verbose"},
      {{"list", "extra"}, "tarn-policy: list takes no arguments"},
      {{"list", "--dsn", "DSN=VELMTARN"},
       "tarn-policy: --dsn comes before the command: tarn-policy --dsn CONNECTION COMMAND ..."},
      {{"show"}, "tarn-policy: show needs the name of a policy"},
      {{"save", "X", "--criterion", "Size", ">", "1"},
       "Missing Data: Please enter a name and destination for the definition"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Colour", "=", "red"},
       "tarn-policy: unknown field \"Colour\"; the fields are: Access Date, Creation Date, "
       "Directory, Domain, File Extension, File Name, Modified Date, Owner, Partition, Partition "
       "Group, Path, Server, Size"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Size", "=>", "1"},
       "tarn-policy: unknown operator \"=>\"; the operators are: = < > <= >= <> LIKE"},
      {{"save", "X", "--destination", "E:\\x", "--criterion", "Size", ">", "big"},
       "cmdAdd_click method: 13 : Type mismatch"},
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
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.err);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(tree(tmp.path()), before);
  EXPECT_EQ(tarnPolicy({"list"}).out, "Mine\n");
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
  EXPECT_EQ(moved.out.rfind("1 files moved\n3 failed", 0), 0u) << moved.out;
  ::close(sock);
}

TEST_F(TarnPolicyTest, AListThatIsNoPlainFileIsRefusedWithAReason) {
  const std::string pipe = tmp.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string reason = "tarn-policy: the list " + pipe +
                             " is no plain file (a pipe, a device or a folder) and is not read: "
                             "save it to a file and name that\n";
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
  EXPECT_EQ(help.out.rfind("Usage: tarn-policy [--dsn CONNECTION] COMMAND [ARGUMENTS]\n", 0), 0);
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"list", "[--dsn CONNECTION] list"},
      {"show", "[--dsn CONNECTION] show NAME..."},
      {"save",
       "[--dsn CONNECTION] save NAME --destination FOLDER [--flat] --criterion FIELD OPERATOR "
       "VALUE..."},
      {"remove", "[--dsn CONNECTION] remove NAME"},
      {"write", "[--dsn CONNECTION] write NAME... --list FILE [--move] [--create-folder]"},
      {"move", "move --list FILE [--dry-run]"},
      {"undo", "undo --list FILE [--dry-run]"},
      {"delete", "delete --list FILE (--yes | --dry-run)"},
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
