// The passes on a tree where others work meanwhile: saves, writers that hold a file open, a
// second pass over the same list, lines appended to the list, names that reach one file, an
// undo over a file made again, and what killed passes left in the folders of a list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/temporary_names.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/pass_fixture.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/doubles.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy {
namespace {

using platform::FileOp;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;

using testing::line;

// An editor's save: the new version written beside the file, then renamed over it.
void save(const std::string& path, const std::string& content) {
  writeFile(path + ".swp", content);
  std::filesystem::rename(path + ".swp", path);
}

class LiveWritersTest : public testing::PassTest {
 protected:
  // Calls `action` with the path once, the first time the pass is at `op` on a path that ends
  // in `ending`.
  void once(FileOp op, const std::string& ending, std::function<void(const std::string&)> action) {
    fault->setHook([=, done = std::make_shared<bool>(false)](FileOp at, const std::string& path) {
      if (*done || at != op || !path.ends_with(ending)) return;
      *done = true;
      action(path);
    });
  }

  tarn::test::FixedClock clock{runtime::makeDate({2027, 1, 4, 5, 6, 7})};
  platform::ScopedClock fixed{clock};
};

TEST_F(LiveWritersTest, ASaveWhileTheSourceIsRemovedIsNeverLost) {
  const std::string moved = line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt");
  const std::string failed = "55 : File already open, \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n";
  const struct {
    const char* name;
    FileOp op;
    const char* at;  // where the save lands: just before the removal, or after the claim
    bool alsoChangedInPlace;
    const char* source;  // what the source's name holds afterwards
    const char* kept;    // the file kept beside it, if any
    const char* logged;
  } cases[] = {
      {"saved before the claim", FileOp::RemoveFile, "a.txt", false, "new", nullptr, "55"},
      {"saved after the claim", FileOp::Status, ".claim", false, "new", nullptr, ""},
      {"changed, then saved after the claim", FileOp::Status, ".claim", true, "new", "old and more",
       "55"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp.file("unc/FS01/DATA"));
    std::filesystem::remove_all(tmp.file("drives/E"));
    std::filesystem::remove(tmp.file("Pallix.log"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    writeFile(src("a.txt"), "old");
    if (c.alsoChangedInPlace) {
      // The claimed file written to, and a new one saved under the name meanwhile.
      once(c.op, c.at, [&](const std::string& claimed) {
        writeFile(claimed, "old and more");
        writeFile(src("a.txt"), "new");
      });
    } else {
      once(c.op, c.at, [&](const std::string&) { save(src("a.txt"), "new"); });
    }
    EXPECT_TRUE(core.MoveExisting(list(moved)));
    fault->setHook(nullptr);
    EXPECT_EQ(readFile(src("a.txt")), c.source);
    EXPECT_EQ(readFile(dst("a.txt")), "old");
    const std::string keptName = "a.txt.kept-20270104-050607";
    EXPECT_EQ(exists(src(keptName)), c.kept != nullptr);
    if (c.kept != nullptr) {
      EXPECT_EQ(readFile(src(keptName)), c.kept);
      EXPECT_EQ(log(), failed + "Kept \\\\FS01\\DATA\\" + keptName +
                           ", \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n");
    } else {
      EXPECT_EQ(log(), std::string(c.logged).empty() ? "" : failed);
    }
    EXPECT_EQ(core.filesProcessed(), std::string(c.logged).empty() ? 1 : 0);
    EXPECT_EQ(tarn::test::listing(src("")).find(".tarn-"), std::string::npos);
  }
}

TEST_F(LiveWritersTest, AFileSomeoneHasOpenForWritingStays) {
  // A process with the file open for writing, and one writing through a shared mapping made
  // before the pass: neither write changes the file's size or time that a check could see.
  writeFile(src("open.txt"), "old");
  writeFile(src("mapped.txt"), "old");
  writeFile(src("free.txt"), "free");
  const int open = ::open(src("open.txt").c_str(), O_WRONLY);
  const int mappedFd = ::open(src("mapped.txt").c_str(), O_RDWR);
  ASSERT_GE(open, 0);
  ASSERT_GE(mappedFd, 0);
  char* map =
      static_cast<char*>(::mmap(nullptr, 3, PROT_READ | PROT_WRITE, MAP_SHARED, mappedFd, 0));
  ASSERT_NE(map, MAP_FAILED);
  map[0] = 'o';  // the page is writable from here on: later writes leave no trace
  ::close(mappedFd);
  EXPECT_TRUE(core.MoveExisting(list(line("\\\\FS01\\DATA\\open.txt", "E:\\open.txt") +
                                     line("\\\\FS01\\DATA\\mapped.txt", "E:\\mapped.txt") +
                                     line("\\\\FS01\\DATA\\free.txt", "E:\\free.txt"))));
  // What the writers write now lands in the file they write to: the one at its name.
  ASSERT_EQ(::pwrite(open, "NEW", 3, 0), 3);
  map[0] = 'N';
  ::munmap(map, 3);
  ::close(open);
  EXPECT_EQ(readFile(src("open.txt")), "NEW");
  EXPECT_EQ(readFile(src("mapped.txt")), "Nld");
  EXPECT_FALSE(exists(dst("open.txt")));
  EXPECT_FALSE(exists(dst("mapped.txt")));
  EXPECT_EQ(readFile(dst("free.txt")), "free");
  EXPECT_EQ(log(),
            "55 : File already open, \\\\FS01\\DATA\\open.txt -> E:\\open.txt\r\n"
            "55 : File already open, \\\\FS01\\DATA\\mapped.txt -> E:\\mapped.txt\r\n");
}

TEST_F(LiveWritersTest, AWriterThatOpensTheSourceAfterItsCopyKeepsItThere) {
  // Opened for writing after the copy (and written before the removal without changing the
  // size, within the same tick of the clock): the lease tells.
  writeFile(src("a.txt"), "old");
  struct stat before {};
  ASSERT_EQ(::stat(src("a.txt").c_str(), &before), 0);
  once(FileOp::RemoveFile, "a.txt", [&](const std::string&) {
    const int fd = ::open(src("a.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "NEW", 3, 0), 3);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(fd, times);
    ::close(fd);
  });
  EXPECT_TRUE(core.MoveExisting(list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"))));
  EXPECT_EQ(readFile(src("a.txt")), "NEW");
  EXPECT_EQ(log(), "55 : File already open, \\\\FS01\\DATA\\a.txt -> E:\\a.txt\r\n");
}

TEST_F(LiveWritersTest, OnePassAtATimeWorksOnAList) {
  writeFile(src("a.txt"), "A");
  const auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"));
  const int other = ::open(listFile.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);  // another pass, in another process or this one
  EXPECT_FALSE(core.undoMove(listFile));
  EXPECT_FALSE(core.MoveExisting(listFile));
  ASSERT_EQ(prompter.shown.size(), 2u);
  EXPECT_EQ(prompter.shown[1].text,
            "55 : File already open: another pass is working on " + listFile);
  EXPECT_EQ(prompter.shown[1].title, "MoveExisting function");
  EXPECT_EQ(readFile(src("a.txt")), "A");
  ::close(other);
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(readFile(dst("a.txt")), "A");
}

TEST_F(LiveWritersTest, LinesAppendedWhileAPassRunsWaitForTheNextOne) {
  writeFile(src("a.txt"), "A");
  writeFile(src("b.txt"), "B");
  writeFile(src("c.txt"), "C");
  const auto listFile = list(line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"));
  // Appended once the pass is under way, and never seen by its check of the targets: two
  // files for one target.
  once(FileOp::CreateNew, ".tmp", [&](const std::string&) {
    std::FILE* f = std::fopen(listFile.c_str(), "ab");
    std::fputs(
        (line("\\\\FS01\\DATA\\b.txt", "E:\\t.txt") + line("\\\\FS01\\DATA\\c.txt", "E:\\t.txt"))
            .c_str(),
        f);
    std::fclose(f);
  });
  EXPECT_TRUE(core.MoveExisting(listFile));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("a.txt")), "A");
  EXPECT_EQ(readFile(src("b.txt")), "B");
  EXPECT_EQ(readFile(src("c.txt")), "C");
  EXPECT_FALSE(exists(dst("t.txt")));
}

TEST_F(LiveWritersTest, TheTargetCheckReadsTheListThePassHolds) {
  // A list saved anew (a new file renamed over it) once the pass has it open: the pass goes on
  // with the file it opened, and its check of the targets must cover those lines, not the new
  // file's.
  writeFile(src("a.txt"), "A");
  writeFile(src("b.txt"), "B");
  const auto listFile =
      list(line("\\\\FS01\\DATA\\a.txt", "E:\\t.txt") + line("\\\\FS01\\DATA\\b.txt", "E:\\t.txt"));
  auto replaced = std::make_shared<bool>(false);
  auto opens = std::make_shared<int>(0);
  fault->setHook([&, replaced, opens](FileOp op, const std::string& path) {
    // The list opened again, or read, after the pass opened it: the new list takes its name.
    if (*replaced || path != listFile) return;
    if (op == FileOp::OpenRead && ++*opens < 2) return;
    if (op != FileOp::OpenRead && op != FileOp::Read) return;
    *replaced = true;
    writeFile(listFile + ".new", line("\\\\FS01\\DATA\\c.txt", "E:\\c.txt"));
    std::filesystem::rename(listFile + ".new", listFile);
  });
  EXPECT_TRUE(core.MoveExisting(listFile));
  fault->setHook(nullptr);
  ASSERT_TRUE(*replaced);
  EXPECT_EQ(readFile(dst("t.txt")), "A");
  EXPECT_EQ(readFile(src("b.txt")), "B");
  EXPECT_EQ(log(), "58 : File already exists, \\\\FS01\\DATA\\b.txt -> E:\\t.txt\r\n");
}

TEST_F(LiveWritersTest, NamesThatReachOneFileAreToldApartByTheFilesNotTheirText) {
  // On a file system that tells case apart, two files differing only in case both go to one
  // target: the second may not replace the first. And a destination that reaches a listed
  // source through a folder link inside the share may not replace it.
  writeFile(src("a/Report.txt"), "first");
  writeFile(src("a/REPORT.txt"), "second");
  writeFile(src("real/f.txt"), "f");
  writeFile(src("b/g.txt"), "g");
  std::filesystem::create_directory_symlink("real", src("lnk"));
  EXPECT_TRUE(
      core.MoveExisting(list(line("\\\\FS01\\DATA\\a\\Report.txt", "E:\\T.txt") +
                             line("\\\\FS01\\DATA\\a\\REPORT.txt", "E:\\T.txt") +
                             line("\\\\FS01\\DATA\\b\\g.txt", "\\\\FS01\\DATA\\lnk\\f.txt") +
                             line("\\\\FS01\\DATA\\real\\f.txt", "E:\\f.txt"))));
  EXPECT_EQ(readFile(dst("T.txt")), "first");
  EXPECT_EQ(readFile(src("a/REPORT.txt")), "second");
  EXPECT_EQ(readFile(dst("f.txt")), "f");
  EXPECT_EQ(readFile(src("b/g.txt")), "g");
  EXPECT_EQ(log(),
            "58 : File already exists, \\\\FS01\\DATA\\a\\REPORT.txt -> E:\\T.txt\r\n"
            "52 : Bad file name or number - \\\\FS01\r\n"  // the folders made for a share
            "58 : File already exists, \\\\FS01\\DATA\\b\\g.txt -> \\\\FS01\\DATA\\lnk\\f.txt\r\n");
}

TEST_F(LiveWritersTest, OnADestinationThatIgnoresCaseNamesInAnyCaseAreOneTarget) {
  // The share tells case apart; the archive (an SMB mount, say) does not: two sources whose
  // names differ only in case would be one file there, the second copy replacing the first.
  // The archive as such a file system shows it: the second name finds the first file.
  class CaseBlindArchive : public platform::FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    bool namesIgnoreCase(const platform::FsPath& folder) override {
      return folder.full().find("/drives/") != std::string::npos;
    }
    platform::FileStatus status(const platform::FsPath& path) override {
      return FileSystemWrapper::status(path.full() == alias ? platform::FsPath(real) : path);
    }
    std::string alias, real;
  };
  auto archive = std::make_shared<CaseBlindArchive>(platform::linuxFileSystem());
  PolicyManager caseBlind(prompter,
                          std::make_shared<platform::FileOperations>(
                              archive, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
                          PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
  const struct {
    const char* first;
    const char* second;
  } pairs[] = {
      {"Report.txt", "REPORT.txt"}, {"Übersicht.txt", "übersicht.txt"}, {"ÉTÉ.txt", "été.txt"},
      {"Łódź.txt", "łÓdŹ.txt"},     {"Отчёт.txt", "отчЁт.txt"},         {"ΣΟΦΙΑ.txt", "σοφια.txt"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.first);
    std::filesystem::remove_all(tmp.file("unc/FS01/DATA"));
    std::filesystem::remove_all(tmp.file("drives/E"));
    std::filesystem::remove(tmp.file("Pallix.log"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    writeFile(src(pair.first), "first");
    writeFile(src(pair.second), "second");
    archive->alias = dst(pair.second);
    archive->real = dst(pair.first);
    const std::string second = std::string("\\\\FS01\\DATA\\") + pair.second;
    EXPECT_TRUE(caseBlind.MoveExisting(
        list(line(std::string("\\\\FS01\\DATA\\") + pair.first, std::string("E:\\") + pair.first) +
             line(second, std::string("E:\\") + pair.second))));
    EXPECT_EQ(readFile(dst(pair.first)), "first");
    EXPECT_EQ(readFile(src(pair.second)), "second");
    EXPECT_EQ(log(), "58 : File already exists, " + second + " -> E:\\" + pair.second + "\r\n");
  }
}

TEST_F(LiveWritersTest, UndoKeepsAFileMadeAgainSinceTheMoveBesideTheOneItBringsBack) {
  writeFile(src("made again.txt"), "archived");
  writeFile(src("left behind.txt"), "archived too");
  const auto listFile = list(line("\\\\FS01\\DATA\\made again.txt", "E:\\made again.txt") +
                             line("\\\\FS01\\DATA\\left behind.txt", "E:\\left behind.txt"));
  ASSERT_TRUE(core.MoveExisting(listFile));
  writeFile(src("made again.txt"), "newer work");
  // A move that stopped before its source went leaves the same file in both places.
  std::filesystem::copy_file(dst("left behind.txt"), src("left behind.txt"),
                             std::filesystem::copy_options::overwrite_existing);
  struct stat archived {};
  ASSERT_EQ(::stat(dst("left behind.txt").c_str(), &archived), 0);
  const struct timespec times[2] = {archived.st_atim, archived.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, src("left behind.txt").c_str(), times, 0), 0);

  EXPECT_TRUE(core.undoMove(listFile));
  EXPECT_EQ(core.filesProcessed(), 2);
  EXPECT_EQ(readFile(src("made again.txt")), "archived");
  EXPECT_EQ(readFile(src("made again.txt.kept-20270104-050607")), "newer work");
  EXPECT_EQ(readFile(src("left behind.txt")), "archived too");
  EXPECT_EQ(tarn::test::listing(src("")),
            "left behind.txt;made again.txt;made again.txt.kept-20270104-050607;");
  EXPECT_EQ(log(),
            "Kept \\\\FS01\\DATA\\made again.txt.kept-20270104-050607, \\\\FS01\\DATA\\made "
            "again.txt -> E:\\made again.txt\r\n");
}

TEST_F(LiveWritersTest, UndoReplacesNoSaveThatLandsAfterItLookedAtTheFileThere) {
  // The file the undo would replace is the one the move left behind; an editor saves over it
  // once the undo has looked at it. The save is kept beside what the undo brings back.
  writeFile(src("left behind.txt"), "archived");
  const auto listFile = list(line("\\\\FS01\\DATA\\left behind.txt", "E:\\left behind.txt"));
  ASSERT_TRUE(core.MoveExisting(listFile));
  std::filesystem::copy_file(dst("left behind.txt"), src("left behind.txt"));
  struct stat archived {};
  ASSERT_EQ(::stat(dst("left behind.txt").c_str(), &archived), 0);
  const struct timespec times[2] = {archived.st_atim, archived.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, src("left behind.txt").c_str(), times, 0), 0);
  // The undo's first rename finds the name taken; the save lands just before its next rename
  // onto the name.
  auto renames = std::make_shared<int>(0);
  auto saved = std::make_shared<bool>(false);
  fault->setHook([&, renames, saved](FileOp op, const std::string& path) {
    if (*saved || op != FileOp::Rename || path != src("left behind.txt") || ++*renames < 2) return;
    *saved = true;
    save(src("left behind.txt"), "saved meanwhile");
  });
  EXPECT_TRUE(core.undoMove(listFile));
  fault->setHook(nullptr);
  ASSERT_TRUE(*saved);
  EXPECT_EQ(readFile(src("left behind.txt")), "archived");
  EXPECT_EQ(readFile(src("left behind.txt.kept-20270104-050607")), "saved meanwhile");
  EXPECT_EQ(tarn::test::listing(src("")), "left behind.txt;left behind.txt.kept-20270104-050607;");
}

TEST_F(LiveWritersTest, WhatKilledPassesLeftGoesFromEveryFolderTheListNames) {
  // Names as this machine makes them, from a process that is no longer there.
  auto dead = [](const std::string& name, const char* suffix) {
    auto own = platform::detail::newTemporaryName(name);
    platform::detail::releaseTemporaryName(own);
    auto host = own.substr(name.size() + std::string("..tarn-").size(), 8);
    return "." + name + ".tarn-" + host + "-999999999-1-0" + suffix;
  };
  // The source of the first line is gone (nothing is copied into its folder); the second
  // line's source was claimed by the killed pass.
  writeFile(dst("gone/" + dead("x.txt", ".tmp")), "half");
  writeFile(src("claimed/" + dead("y.txt", ".claim")), "Y");
  EXPECT_TRUE(core.MoveExisting(list(line("\\\\FS01\\DATA\\gone\\x.txt", "E:\\gone\\x.txt") +
                                     line("\\\\FS01\\DATA\\claimed\\y.txt", "E:\\y.txt"))));
  EXPECT_EQ(tarn::test::listing(dst("gone")), "");
  EXPECT_EQ(readFile(dst("y.txt")), "Y");
  EXPECT_EQ(tarn::test::listing(src("claimed")), "");
  EXPECT_EQ(log(), "76 : Path not found, \\\\FS01\\DATA\\gone\\x.txt -> E:\\gone\\x.txt\r\n");
}

TEST_F(LiveWritersTest, ALineLongerThanAnyPathIsRefusedForItself) {
  writeFile(src("a.txt"), "A");
  const std::string huge(platform::LineReader::kMaxLine + 1000, 'x');
  EXPECT_TRUE(core.MoveExisting(list(huge + "\r\n" + line("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"))));
  EXPECT_EQ(core.filesProcessed(), 1);
  EXPECT_EQ(readFile(dst("a.txt")), "A");
  const std::string logged = log();
  EXPECT_EQ(logged.rfind("52 : Bad file name or number, xxx", 0), 0u);
  EXPECT_LT(logged.size(), platform::LineReader::kMaxLine + 100);
}

TEST_F(LiveWritersTest, AListThatIsNoPlainFileIsRefusedUnread) {
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  EXPECT_FALSE(core.MoveExisting(tmp.file("pipe")));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, "75 : Path/File access error");
  EXPECT_EQ(prompter.shown[0].title, "MoveExisting function");
}

}  // namespace
}  // namespace tarn::policy
