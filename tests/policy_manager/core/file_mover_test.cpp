#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/filesystem.h"
#include "platform/log_appender.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/pass_fixture.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy {
namespace {

using platform::FileOp;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::Shown;

using testing::line;

class FileMoverTest : public testing::PassTest {};

TEST_F(FileMoverTest, MovesListedFilesAndLogsTheMissingOnes) {
  writeFile(src("dir/a.txt"), "A");
  writeFile(src("x,y/c.txt"), "C");
  writeFile(src("dir/README"), "R");
  writeFile(dst("Archive/dir/a.txt"), "older A");  // replaced by the move
  auto listFile = list(line("\\\\FS01\\DATA\\dir\\a.txt", "E:\\Archive\\dir\\a.txt") +
                       line("\\\\FS01\\DATA\\dir\\b.txt", "E:\\Archive\\dir\\b.txt") +
                       line("\\\\FS01\\DATA\\x,y\\c.txt", "E:\\Archive\\x,y\\c.txt") +
                       line("\\\\FS01\\DATA\\dir\\README ", "E:\\Archive\\dir\\README "));

  EXPECT_TRUE(core.MoveExisting(listFile));

  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(core.filesProcessedText(), "3");
  EXPECT_EQ(readFile(dst("Archive/dir/a.txt")), "A");
  EXPECT_EQ(readFile(dst("Archive/x,y/c.txt")), "C");
  EXPECT_EQ(readFile(dst("Archive/dir/README")), "R");
  EXPECT_FALSE(exists(src("dir/a.txt")));
  EXPECT_FALSE(exists(src("x,y/c.txt")));
  EXPECT_FALSE(exists(src("dir/README")));
  EXPECT_EQ(log(),
            "53 : File not found, \\\\FS01\\DATA\\dir\\b.txt -> E:\\Archive\\dir\\b.txt\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(FileMoverTest, ALineThatCannotBeSplitEndsThePassWithTrue) {
  for (const char* stopper : {"\r\n", "no comma here\r\n", "\",\"E:\\x\"\r\n"}) {
    SCOPED_TRACE(stopper);
    writeFile(src("a.txt"), "A");
    writeFile(src("d.txt"), "D");
    auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\out\\a.txt") + stopper +
                         line("\\\\FS01\\DATA\\d.txt", "E:\\out\\d.txt"));
    EXPECT_TRUE(core.MoveExisting(listFile));
    EXPECT_EQ(core.filesProcessed(), 1);
    EXPECT_TRUE(exists(dst("out/a.txt")));
    EXPECT_TRUE(exists(src("d.txt")));
    EXPECT_FALSE(exists(dst("out/d.txt")));
    std::filesystem::remove(dst("out/a.txt"));
  }
  EXPECT_EQ(log(), "");
}

TEST_F(FileMoverTest, ASourceThatCannotBeDeletedStaysInBothPlaces) {
  writeFile(src("a.txt"), "A");
  writeFile(src("b.txt"), "B");
  const std::string locked = src("a.txt");
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::RemoveFile && path == locked)
      throw runtime::RuntimeError(70, "Permission denied");
  });
  auto listFile =
      list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") + line("\\\\FS01\\DATA\\b.txt", "E:\\b.txt"));
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(src("a.txt")), "A");
  EXPECT_EQ(readFile(dst("a.txt")), "A");
  // Two files, as a copy leaves them.
  EXPECT_FALSE(std::filesystem::equivalent(src("a.txt"), dst("a.txt")));
  EXPECT_EQ(log(), "70 : Permission denied, \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n");
}

TEST_F(FileMoverTest, AMoveWithinOneFileSystemIsACopyOfItsOwnThenADelete) {
  auto inode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  writeFile(src("plain.txt"), "plain");
  writeFile(src("linked.txt"), "linked");  // has another name of its own
  ASSERT_EQ(::link(src("linked.txt").c_str(), src("other name").c_str()), 0);
  writeFile(src("target.txt"), "target");  // named through a link inside the share
  ASSERT_EQ(::symlink("target.txt", src("via link").c_str()), 0);
  const auto plain = inode(src("plain.txt")), linked = inode(src("linked.txt"));
  std::string text;
  for (const char* name : {"plain.txt", "linked.txt", "via link"})
    text += line(std::string("\\\\FS01\\DATA\\") + name, std::string("E:\\out\\") + name);
  std::atomic<int> writes{0};  // from the threads of a pass with several files in flight
  fault->setHook([&](FileOp op, const std::string&) { writes += op == FileOp::Write; });

  EXPECT_TRUE(core.MoveExisting(list(text)));
  fault->setHook(nullptr);
  EXPECT_EQ(core.filesProcessed(), 3);
  EXPECT_EQ(log(), "");
  for (const char* name : {"plain.txt", "linked.txt", "via link"})
    EXPECT_FALSE(exists(src(name))) << name;
  // Each destination is a new file holding the data; the source's other name keeps its file, the
  // link's target stays and the link itself goes.
  EXPECT_NE(inode(dst("out/plain.txt")), plain);
  EXPECT_EQ(readFile(dst("out/plain.txt")), "plain");
  EXPECT_NE(inode(dst("out/linked.txt")), linked);
  EXPECT_EQ(readFile(dst("out/linked.txt")), "linked");
  EXPECT_EQ(readFile(src("other name")), "linked");
  EXPECT_EQ(readFile(dst("out/via link")), "target");
  EXPECT_EQ(std::filesystem::symlink_status(dst("out/via link")).type(),
            std::filesystem::file_type::regular);
  EXPECT_EQ(readFile(src("target.txt")), "target");
  EXPECT_EQ(writes, 3);

  // A destination that is already the source under another name, in another folder or the same,
  // is the file itself: copying over it and deleting the source would lose it.
  writeFile(src("half.txt"), "half");
  ASSERT_EQ(::link(src("half.txt").c_str(), dst("out/half.txt").c_str()), 0);
  ASSERT_EQ(::link(src("half.txt").c_str(), src("half again.txt").c_str()), 0);
  ASSERT_EQ(::link(src("half.txt").c_str(), src("half third.txt").c_str()), 0);
  std::filesystem::remove(tmp.file("Pallix.log"));
  EXPECT_TRUE(core.MoveExisting(
      list(line("\\\\FS01\\DATA\\half again.txt", "\\\\FS01\\DATA\\half third.txt") +
           line("\\\\FS01\\DATA\\half.txt", "E:\\out\\half.txt"))));
  EXPECT_EQ(core.filesProcessed(), 0);
  for (const char* name : {"half.txt", "half again.txt", "half third.txt"})
    EXPECT_EQ(readFile(src(name)), "half");
  EXPECT_EQ(readFile(dst("out/half.txt")), "half");
  EXPECT_EQ(log(),
            "52 : Bad file name or number - \\\\FS01\r\n"
            "75 : Path/File access error, \\\\FS01\\DATA\\half again.txt -> "
            "\\\\FS01\\DATA\\half third.txt\r\n"
            "75 : Path/File access error, \\\\FS01\\DATA\\half.txt -> E:\\out\\half.txt\r\n");
}

TEST_F(FileMoverTest, ASourceWrittenToAfterItsCopyStaysWithWhatItGained) {
  // While the copies wait to be made durable, one source gains data and another is replaced by a
  // new file of the same name: neither is deleted, the third source is.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(src(name), "old");
  std::mutex once;  // renames side by side meet the hook at once
  fault->setHook([&](FileOp op, const std::string&) {
    std::lock_guard lock(once);
    if (op != FileOp::Rename || exists(src("a.txt.grown"))) return;
    writeFile(src("a.txt.grown"), "");
    writeFile(src("a.txt"), "old and more");
    writeFile(src("b.new"), "new");
    std::filesystem::rename(src("b.new"), src("b.txt"));
  });
  auto listFile =
      list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") + line("\\\\FS01\\DATA\\b.txt", "E:\\b.txt") +
           line("\\\\FS01\\DATA\\c.txt", "E:\\c.txt"));
  EXPECT_TRUE(core.MoveExisting(listFile));
  fault->setHook(nullptr);
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(src("a.txt")), "old and more");
  EXPECT_EQ(readFile(src("b.txt")), "new");
  EXPECT_FALSE(exists(src("c.txt")));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(readFile(dst(name)), "old");
  EXPECT_EQ(log(),
            "55 : File already open, \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n"
            "55 : File already open, \\\\FS01\\DATA\\b.txt -> E:\\b.txt\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(FileMoverTest, ALineWhoseEndsAreOneFileDeletesNothing) {
  writeFile(dst("keep/a.txt"), "only copy");
  auto listFile = list(line("E:\\keep\\a.txt", "e:\\keep\\.\\a.txt"));
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 0);
  EXPECT_EQ(readFile(dst("keep/a.txt")), "only copy");
  EXPECT_EQ(log(), "75 : Path/File access error, E:\\keep\\a.txt -> e:\\keep\\.\\a.txt\r\n");
  EXPECT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(readFile(dst("keep/a.txt")), "only copy");
}

TEST_F(FileMoverTest, ACopyNeverReplacesAFileTheListStillNeeds) {
  std::filesystem::create_directories(tmp.file("unc/FS02/DATA"));
  auto fs02 = [&](const std::string& rest) { return tmp.file("unc/FS02/DATA/" + rest); };

  // The same folder and name on two servers lead to one destination: the first file goes there,
  // the second stays where it is, also when a later pass (the next policy's) reads the list again.
  writeFile(src("logs/app.log"), "FS01's");
  writeFile(fs02("logs/app.log"), "FS02's");
  auto listFile = list(line("\\\\FS01\\DATA\\logs\\app.log", "E:\\Archive\\logs\\app.log") +
                       line("\\\\FS02\\DATA\\logs\\app.log", "E:\\Archive\\logs\\app.log"));
  const std::string refused =
      "58 : File already exists, \\\\FS02\\DATA\\logs\\app.log -> E:\\Archive\\logs\\app.log\r\n";
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("Archive/logs/app.log")), "FS01's");
  EXPECT_EQ(readFile(fs02("logs/app.log")), "FS02's");
  EXPECT_EQ(log(), refused);
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 0);
  EXPECT_EQ(readFile(dst("Archive/logs/app.log")), "FS01's");
  EXPECT_EQ(readFile(fs02("logs/app.log")), "FS02's");
  EXPECT_EQ(log(), refused +
                       "53 : File not found, \\\\FS01\\DATA\\logs\\app.log -> "
                       "E:\\Archive\\logs\\app.log\r\n" +
                       refused);
  std::filesystem::remove(tmp.file("Pallix.log"));

  // Undo of two lines that bring different files back to one source: the second stays put.
  writeFile(dst("A/b.txt"), "from A");
  writeFile(dst("B/b.txt"), "from B");
  listFile = list(line("\\\\FS01\\DATA\\b.txt", "E:\\A\\b.txt") +
                  line("\\\\FS01\\DATA\\b.txt", "E:\\B\\b.txt"));
  EXPECT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(src("b.txt")), "from A");
  EXPECT_EQ(readFile(dst("B/b.txt")), "from B");
  EXPECT_EQ(log(), "58 : File already exists, \\\\FS01\\DATA\\b.txt -> E:\\B\\b.txt\r\n");
  std::filesystem::remove(tmp.file("Pallix.log"));

  // A destination inside the scanned tree that holds a file the list moves further on: that file
  // is moved, and the line that would have replaced it first is refused.
  writeFile(src("x/a.txt"), "new");
  writeFile(src("Archive/x/a.txt"), "archived");
  listFile =
      list(line("\\\\FS01\\DATA\\x\\a.txt", "\\\\FS01\\DATA\\Archive\\x\\a.txt") +
           line("\\\\FS01\\DATA\\Archive\\x\\a.txt", "\\\\FS01\\DATA\\Archive\\Archive\\x\\a.txt"));
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(src("x/a.txt")), "new");
  EXPECT_EQ(readFile(src("Archive/Archive/x/a.txt")), "archived");
  EXPECT_FALSE(exists(src("Archive/x/a.txt")));
  // (Creating the folders of a share's path logs the server, which cannot be created.)
  const std::string server = "52 : Bad file name or number - \\\\FS01\r\n";
  EXPECT_EQ(log(), server +
                       "58 : File already exists, \\\\FS01\\DATA\\x\\a.txt -> "
                       "\\\\FS01\\DATA\\Archive\\x\\a.txt\r\n" +
                       server);
  std::filesystem::remove(tmp.file("Pallix.log"));

  // Names that differ only in case are one file only where the file system says so: here they
  // are two folders, and both files move.
  writeFile(src("Logs/c.log"), "FS01's");
  writeFile(fs02("logs/c.log"), "FS02's");
  listFile = list(line("\\\\FS01\\DATA\\Logs\\c.log", "E:\\Archive\\Logs\\c.log") +
                  line("\\\\FS02\\DATA\\logs\\c.log", "E:\\Archive\\logs\\c.log"));
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 2);
  EXPECT_EQ(readFile(dst("Archive/Logs/c.log")), "FS01's");
  EXPECT_EQ(readFile(dst("Archive/logs/c.log")), "FS02's");
  EXPECT_EQ(log(), "");
}

TEST_F(FileMoverTest, AStopCheckEndsThePassAtALineBoundaryWithTheLinesInHandDone) {
  std::string content;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    writeFile(src("f" + n + ".txt"), std::string(10, 'x'));
    content += line("\\\\FS01\\DATA\\f" + n + ".txt", "E:\\A\\f" + n + ".txt");
  }
  auto listFile = list(content);
  std::vector<PassProgress> asked;
  // Ends once three files are in hand, whether or not their batch is final yet.
  core.setPassStopCheck([&](const PassProgress& inHand) {
    asked.push_back(inHand);
    return inHand.files >= 3;
  });

  EXPECT_TRUE(core.MoveExisting(listFile));

  EXPECT_TRUE(core.passStopped());
  EXPECT_EQ(core.passLinesRead(), 3);
  EXPECT_EQ(core.filesProcessed(), 3);
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(exists(dst("A/f" + n + ".txt")), i < 3) << i;
    EXPECT_EQ(exists(src("f" + n + ".txt")), i >= 3) << i;
  }
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked.back().lines, 3);
  if (testing::kTestPassJobs > 1) {
    // Copies in flight count as far as they have come, for a check that does not weigh bytes.
    EXPECT_LE(asked.back().bytes, 30u);
  } else {
    EXPECT_EQ(asked.back().bytes, 30u);
  }

  // The same pass again, without the check, takes the rest and is not taken for stopped.
  core.setPassStopCheck({});
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_FALSE(core.passStopped());
  EXPECT_EQ(core.passLinesRead(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(exists(dst("A/f" + std::to_string(i) + ".txt"))) << i;
}

TEST_F(FileMoverTest, UndoBringsFilesBackAndLogsTheGoneOnes) {
  writeFile(src("dir/a.txt"), "A");
  writeFile(src("dir/b.txt"), "B");
  auto listFile = list(line("\\\\FS01\\DATA\\dir\\a.txt", "E:\\Archive\\dir\\a.txt") +
                       line("\\\\FS01\\DATA\\dir\\b.txt", "E:\\Archive\\dir\\b.txt"));
  ASSERT_TRUE(core.MoveExisting(listFile));
  std::filesystem::remove(dst("Archive/dir/b.txt"));

  EXPECT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(src("dir/a.txt")), "A");
  EXPECT_FALSE(exists(dst("Archive/dir/a.txt")));
  EXPECT_EQ(log(),
            "53 : File not found, \\\\FS01\\DATA\\dir\\b.txt -> E:\\Archive\\dir\\b.txt\r\n");
}

TEST_F(FileMoverTest, DeleteRemovesOnlyTheSources) {
  writeFile(src("a.txt"), "A");
  writeFile(dst("a.txt"), "kept");
  auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") +
                       line("\\\\FS01\\DATA\\gone.txt", "E:\\gone.txt"));
  EXPECT_TRUE(core.DeleteExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_FALSE(exists(src("a.txt")));
  EXPECT_EQ(readFile(dst("a.txt")), "kept");
  EXPECT_EQ(log(), "DeleteExisting - 53: File not found, \\\\FS01\\DATA\\gone.txt\r\n");
}

TEST_F(FileMoverTest, APassThatFailsReportsAndKeepsNoCount) {
  // A missing list: the pass cannot start.
  const struct {
    bool (PolicyManager::*pass)(const std::string&);
    const char* title;
  } passes[] = {{&PolicyManager::MoveExisting, "MoveExisting function"},
                {&PolicyManager::undoMove, "undoMove function"},
                {&PolicyManager::DeleteExisting, "DeleteExisting function"}};
  for (const auto& p : passes) {
    prompter.shown.clear();
    EXPECT_FALSE((core.*p.pass)(tmp.file("missing.txt")));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0],
              (Shown{"53 : File not found", p.title, Icon::Information, Buttons::OK}));
  }

  // A failure outside the handled numbers ends the pass and stores no count.
  writeFile(src("first.txt"), "1");
  ASSERT_TRUE(core.MoveExisting(list(line("\\\\FS01\\DATA\\first.txt", "E:\\first.txt"))));
  ASSERT_EQ(core.filesProcessed(), 1);
  writeFile(src("a.txt"), "A");
  writeFile(src("b.txt"), "B");
  auto listFile =
      list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") + line("\\\\FS01\\DATA\\b.txt", "E:\\b.txt"));
  // The second rename (by its name: side by side, renames come in any order).
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::Rename && path == dst("b.txt")) throw runtime::RuntimeError(61, "Disk full");
  });
  prompter.shown.clear();
  EXPECT_FALSE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 0);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0],
            (Shown{"61 : Disk full", "MoveExisting function", Icon::Information, Buttons::OK}));
  EXPECT_EQ(readFile(dst("a.txt")), "A");
  EXPECT_EQ(readFile(src("b.txt")), "B");
  EXPECT_FALSE(exists(dst("b.txt")));
}

TEST_F(FileMoverTest, CreateDirPathCreatesEachLevel) {
  std::vector<std::string> created;
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::CreateDirectory) created.push_back(path.substr(tmp.path().size()));
  });
  core.createDirPath("E:\\Archive\\Users\\x\\");
  EXPECT_EQ(created,
            (std::vector<std::string>{"/drives/E/Archive", "/drives/E/Archive/Users",
                                      "/drives/E/Archive/Users/x", "/drives/E/Archive/Users/x"}));
  EXPECT_TRUE(std::filesystem::is_directory(dst("Archive/Users/x")));

  // Through a share: the server cannot be created (logged), the share exists (passed over).
  created.clear();
  core.createDirPath("\\\\FS01\\DATA\\new\\");
  EXPECT_TRUE(std::filesystem::is_directory(src("new")));
  EXPECT_EQ(log(), "52 : Bad file name or number - \\\\FS01\r\n");
  EXPECT_TRUE(prompter.shown.empty());

  // A level it may not create is passed over without a word; the next level is still tried.
  created.clear();
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::CreateDirectory) {
      created.push_back(path.substr(tmp.path().size()));
      if (path == dst("Locked")) throw runtime::RuntimeError(70, "Permission denied");
    }
  });
  std::filesystem::create_directories(dst("Locked"));
  core.createDirPath("E:\\Locked\\in\\");
  EXPECT_EQ(created, (std::vector<std::string>{"/drives/E/Locked", "/drives/E/Locked/in",
                                               "/drives/E/Locked/in"}));
  EXPECT_TRUE(std::filesystem::is_directory(dst("Locked/in")));
  EXPECT_EQ(log(), "52 : Bad file name or number - \\\\FS01\r\n");
  EXPECT_TRUE(prompter.shown.empty());
  fault->setHook(nullptr);

  // A share that is not there is reported and ends the creation.
  core.createDirPath("\\\\FS01\\NOSHARE\\new\\");
  EXPECT_FALSE(exists(tmp.file("unc/FS01/NOSHARE")));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0], (Shown{"76 : Path not found", "createDirPath function, basDoStuff",
                                      Icon::Information, Buttons::OK}));
}

struct Killed {};

TEST_F(FileMoverTest, AKilledPassNeverLosesOrTruncatesAFile) {
  const int kFiles = 3;
  auto content = [](int i) { return std::string(70000 + i, static_cast<char>('a' + i)); };
  auto at = [&](bool source, int i) {
    return source ? src("d/f" + std::to_string(i)) : dst("Archive/d/f" + std::to_string(i));
  };
  std::string text;
  for (int i = 0; i < kFiles; ++i) {
    auto n = std::to_string(i);
    text += line("\\\\FS01\\DATA\\d\\f" + n, "E:\\Archive\\d\\f" + n);
  }
  auto listFile = list(text);
  // The move takes the files from the sources, the undo from the destinations.
  for (bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undoMove" : "MoveExisting");
    auto pass = [&] { return undo ? core.undoMove(listFile) : core.MoveExisting(listFile); };
    for (int killAt = 1;; ++killAt) {
      SCOPED_TRACE(killAt);
      std::filesystem::remove_all(tmp.file("unc/FS01/DATA/d"));
      std::filesystem::remove_all(dst("Archive"));
      for (int i = 0; i < kFiles; ++i) writeFile(at(!undo, i), content(i));
      if (undo) std::filesystem::create_directories(tmp.file("unc/FS01/DATA/d"));
      std::atomic<int> step{0};  // counted across the threads of a pass
      fault->setHook([&](FileOp, const std::string&) {
        if (++step == killAt) throw Killed{};
      });
      bool killed = false;
      try {
        pass();
      } catch (const Killed&) {
        killed = true;
      }
      fault->setHook(nullptr);
      for (int i = 0; i < kFiles; ++i) {
        bool atSource = exists(at(true, i)), atDestination = exists(at(false, i));
        EXPECT_TRUE(atSource || atDestination) << "file " << i << " lost";
        if (atSource) {
          EXPECT_EQ(readFile(at(true, i)), content(i));
        }
        if (atDestination) {
          EXPECT_EQ(readFile(at(false, i)), content(i));
        }
      }
      if (!killed) break;
      // Running the pass again after the kill finishes the job and removes what the killed
      // one left half written.
      EXPECT_TRUE(pass());
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(readFile(at(undo, i)), content(i));
        EXPECT_FALSE(exists(at(!undo, i)));
      }
      EXPECT_EQ(tarn::test::listing(undo ? tmp.file("unc/FS01/DATA/d") : dst("Archive/d")),
                "f0;f1;f2;");
    }
  }
}

TEST_F(FileMoverTest, ALineThatIsNoCatalogueNameIsRefusedAndTouchesNothing) {
  writeFile(tmp.file("x/v.txt"), "outside every root");
  writeFile(src("a.txt"), "A");
  auto listFile = list(line(tmp.file("x/v.txt"), "E:\\v.txt") + line("x\\v.txt", "E:\\v.txt") +
                       line("\\\\FS01\\DATA\\a.txt", tmp.file("x/a.txt")));
  EXPECT_TRUE(core.DeleteExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(tmp.file("x/v.txt")), "outside every root");
  EXPECT_EQ(log(), "DeleteExisting - 52: Bad file name or number, " + tmp.file("x/v.txt") +
                       "\r\nDeleteExisting - 52: Bad file name or number, x\\v.txt\r\n");
  std::filesystem::remove(tmp.file("Pallix.log"));

  writeFile(src("a.txt"), "A");
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 0);
  EXPECT_EQ(readFile(tmp.file("x/v.txt")), "outside every root");
  EXPECT_EQ(readFile(src("a.txt")), "A");
  EXPECT_FALSE(exists(tmp.file("x/a.txt")));
  const std::string bad = "52 : Bad file name or number";
  EXPECT_EQ(log(), bad + ", " + tmp.file("x/v.txt") + " -> E:\\v.txt\r\n" + bad +
                       ", x\\v.txt -> E:\\v.txt\r\n" + bad + " - " + tmp.file("x/") + "\r\n" + bad +
                       ", \\\\FS01\\DATA\\a.txt -> " + tmp.file("x/a.txt") + "\r\n");
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(FileMoverTest, FailuresInsideABatchKeepTheListsOrderAndCounts) {
  // Three lines: the second one's copy cannot be put in place (70) and the third one's source
  // cannot be deleted (55, not handled by a deletion... but by a move it is logged).
  for (const char* n : {"1", "2", "3"}) writeFile(src(std::string("f") + n), n);
  auto listFile = list(line("\\\\FS01\\DATA\\f1", "E:\\f1") + line("\\\\FS01\\DATA\\f2", "E:\\f2") +
                       line("\\\\FS01\\DATA\\f3", "E:\\f3") + line("\\\\FS01\\DATA\\f4", "E:\\f4"));
  std::vector<PassProgress> seen;
  struct Recorder : PassObserver {
    std::vector<PassProgress>* seen;
    void passProgress(const PassProgress& p) override { seen->push_back(p); }
  } recorder;
  recorder.seen = &seen;
  core.setPassObserver(&recorder);
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::Rename && path == dst("f2"))
      throw runtime::RuntimeError(70, "Permission denied");
    if (op == FileOp::RemoveFile && path == src("f3"))
      throw runtime::RuntimeError(55, "File already open");
  });
  EXPECT_TRUE(core.MoveExisting(listFile));
  core.setPassObserver(nullptr);
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(log(),
            "70 : Permission denied, \\\\FS01\\DATA\\f2 -> E:\\f2\r\n"
            "55 : File already open, \\\\FS01\\DATA\\f3 -> E:\\f3\r\n"
            "53 : File not found, \\\\FS01\\DATA\\f4 -> E:\\f4\r\n");
  EXPECT_FALSE(exists(src("f1")));
  EXPECT_EQ(readFile(src("f2")), "2");
  EXPECT_FALSE(exists(dst("f2")));
  EXPECT_EQ(readFile(src("f3")), "3");
  EXPECT_EQ(readFile(dst("f3")), "3");
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].lines, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(seen[i].files, 1);
    EXPECT_EQ(seen[i].bytes, 1u);
  }
  std::filesystem::remove(tmp.file("Pallix.log"));

  // A failure that ends the pass in the middle of a batch: the lines before it are done and
  // logged, the failure is reported after them, and nothing after it is touched.
  for (const char* n : {"1", "2", "3"}) writeFile(src(std::string("g") + n), n);
  listFile = list(line("\\\\FS01\\DATA\\gone", "E:\\gone") + line("\\\\FS01\\DATA\\g1", "E:\\g1") +
                  line("\\\\FS01\\DATA\\g2", "E:\\g2") + line("\\\\FS01\\DATA\\g3", "E:\\g3"));
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::Rename && path == dst("g2")) throw runtime::RuntimeError(61, "Disk full");
  });
  prompter.shown.clear();
  EXPECT_FALSE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 0);  // set to 0 at the start, and never stored
  EXPECT_EQ(log(), "53 : File not found, \\\\FS01\\DATA\\gone -> E:\\gone\r\n");
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{{"61 : Disk full", "MoveExisting function",
                                                 Icon::Information, Buttons::OK}}));
  EXPECT_FALSE(exists(src("g1")));
  EXPECT_EQ(readFile(dst("g1")), "1");
  EXPECT_EQ(readFile(src("g2")), "2");
  EXPECT_EQ(readFile(src("g3")), "3");
  if (testing::kTestPassJobs > 1) {
    // Renamed side by side before the failure was known: in place too, its source kept.
    if (exists(dst("g3"))) {
      EXPECT_EQ(readFile(dst("g3")), "3");
    }
  } else {
    EXPECT_FALSE(exists(dst("g3")));
    EXPECT_EQ(tarn::test::listing(dst("")), "f1;f3;g1;");
  }
}

TEST_F(FileMoverTest, ALineIsGivenBeforeTheSourceOfALaterLineGoes) {
  if (testing::kTestPassJobs > 1) {
    GTEST_SKIP() << "several files in flight remove a batch's sources side by side, then give "
                    "its lines in order";
  }
  // In one batch: a line done, one logged without a copy, one done. Each line's entry and
  // progress come before any later line's source is deleted, so that a kill between them leaves
  // no source gone behind a line not yet given.
  for (const char* n : {"1", "3"}) writeFile(src(std::string("h") + n), n);
  auto listFile = list(line("\\\\FS01\\DATA\\h1", "E:\\h1") + line("\\\\FS01\\DATA\\h2", "E:\\h2") +
                       line("\\\\FS01\\DATA\\h3", "E:\\h3"));
  struct Seen {
    std::int64_t lines;
    bool h3AtSource;
    std::string log;
  };
  std::vector<Seen> seen;
  struct Recorder : PassObserver {
    std::function<void(const PassProgress&)> onProgress;
    void passProgress(const PassProgress& p) override { onProgress(p); }
  } recorder;
  recorder.onProgress = [&](const PassProgress& p) {
    seen.push_back({p.lines, exists(src("h3")), log()});
  };
  core.setPassObserver(&recorder);
  EXPECT_TRUE(core.MoveExisting(listFile));
  core.setPassObserver(nullptr);
  const std::string missing = "53 : File not found, \\\\FS01\\DATA\\h2 -> E:\\h2\r\n";
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].lines, 1);
  EXPECT_TRUE(seen[0].h3AtSource);
  EXPECT_EQ(seen[0].log, "");
  EXPECT_EQ(seen[1].lines, 2);
  EXPECT_TRUE(seen[1].h3AtSource);
  EXPECT_EQ(seen[1].log, missing);
  EXPECT_EQ(seen[2].lines, 3);
  EXPECT_FALSE(seen[2].h3AtSource);
  EXPECT_EQ(core.filesProcessed(), 2);
  EXPECT_EQ(readFile(dst("h3")), "3");
}

TEST_F(FileMoverTest, DeleteLogsFewerNumbersThanTheMoves) {
  // 55 and 58 are a move's single-file failures, but they end a deletion pass.
  for (int number : {55, 58}) {
    SCOPED_TRACE(number);
    writeFile(src("a.txt"), "A");
    writeFile(src("b.txt"), "B");
    auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") +
                         line("\\\\FS01\\DATA\\b.txt", "E:\\b.txt"));
    fault->setHook([&](FileOp op, const std::string& path) {
      if (op == FileOp::RemoveFile && path == src("a.txt"))
        throw runtime::RuntimeError(number, "x");
    });
    prompter.shown.clear();
    EXPECT_FALSE(core.DeleteExisting(listFile));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].title, "DeleteExisting function");
    EXPECT_TRUE(exists(src("b.txt")));
    EXPECT_EQ(log(), "");

    writeFile(dst("a.txt"), "old");
    prompter.shown.clear();
    EXPECT_TRUE(core.MoveExisting(listFile));
    EXPECT_EQ(core.filesProcessed(), 1);
    EXPECT_EQ(log(), std::to_string(number) + " : x, \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n");
    EXPECT_TRUE(prompter.shown.empty());
    fault->setHook(nullptr);
    std::filesystem::remove(tmp.file("Pallix.log"));
    std::filesystem::remove_all(dst(""));
    std::filesystem::create_directories(dst(""));
    std::filesystem::create_directories(dst(""));
  }
  // The numbers both log.
  for (int number : {53, 70, 75, 76, 94}) {
    SCOPED_TRACE(number);
    writeFile(src("a.txt"), "A");
    auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"));
    fault->setHook([&](FileOp op, const std::string&) {
      if (op == FileOp::RemoveFile) throw runtime::RuntimeError(number, "x");
    });
    EXPECT_TRUE(core.DeleteExisting(listFile));
    fault->setHook(nullptr);
    EXPECT_EQ(log(),
              "DeleteExisting - " + std::to_string(number) + ": x, \\\\FS01\\DATA\\a.txt\r\n");
    std::filesystem::remove(tmp.file("Pallix.log"));
  }
}

class FailingAppender : public platform::LogAppender {
 public:
  void appendLine(const std::string&, std::string_view) override {
    throw runtime::RuntimeError(70, "Permission denied");
  }
};

TEST_F(FileMoverTest, ALogThatCannotBeWrittenIsToldOfOnceARunAndThePassGoesOn) {
  FailingAppender failing;
  platform::ScopedLogAppender scoped(failing);
  writeFile(src("b.txt"), "B");
  auto listFile =
      list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt") + line("\\\\FS01\\DATA\\b.txt", "E:\\b.txt") +
           line("\\\\FS01\\DATA\\c.txt", "E:\\c.txt"));
  const Shown notice{"70 : Permission denied\r\nThe log " + tmp.file("Pallix.log") +
                         " cannot be written: the entries of this run are lost.",
                     "WriteLog subroutine", Icon::Information, Buttons::OK};
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_TRUE(exists(dst("b.txt")));
  EXPECT_EQ(prompter.shown, std::vector<Shown>{notice});
  EXPECT_EQ(core.logEntriesLost(), 2);
  // The next run is told again.
  core.beginLogRun("undo");
  EXPECT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(prompter.shown, (std::vector<Shown>{notice, notice}));
  EXPECT_EQ(core.logEntriesLost(), 2);
}

TEST(SplitListLine, FindsTheSeparatorBetweenQuotes) {
  struct Case {
    const char* line;
    bool ok;
    const char* source;
    const char* destination;
  };
  const Case cases[] = {
      {"\"a\",\"b\"", true, "a", "b"},
      {"\"E:\\x,y\\a\",\"F:\\p,q\\a\"", true, "E:\\x,y\\a", "F:\\p,q\\a"},
      {"#NULL#,\"b\"", true, "NULL", "b"},
      {"\"a\",#NULL#", true, "a", "NULL"},
      {"", false, "", ""},
      {"no comma", false, "", ""},
      {"\"\",\"b\"", true, "", "b"},
      {"x,\"b\"", false, "", ""},
      {"\"a\",y", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string s, d;
    EXPECT_EQ(splitListLine(c.line, s, d), c.ok);
    if (c.ok) {
      EXPECT_EQ(s, c.source);
      EXPECT_EQ(d, c.destination);
    }
  }
}

}  // namespace
}  // namespace tarn::policy
