#include "platform/filesystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "common/runtime/error.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {
namespace {

using tarn::test::exists;
using tarn::test::listing;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

// The number and description a call raised; 0 when it raised nothing.
template <class F>
std::pair<int, std::string> failureOf(F&& f) {
  try {
    f();
  } catch (const runtime::RuntimeError& e) {
    return {e.number(), e.description()};
  }
  return {0, ""};
}

TEST(BasicErrorFromErrno, MapsTheLinuxErrors) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76},   {EACCES, 70},       {EPERM, 70}, {EROFS, 70},
      {EEXIST, 58}, {ENOTEMPTY, 58}, {ENAMETOOLONG, 52}, {EBUSY, 55}, {ETXTBSY, 55},
      {ENOSPC, 61}, {EIO, 75},       {EISDIR, 75},
  };
  for (auto [e, number] : cases) {
    SCOPED_TRACE(e);
    EXPECT_EQ(basicErrorFromErrno(e), number);
  }
  EXPECT_EQ(basicErrorFromErrno(ENOENT, true), 76);
}

class FileOperationsTest : public ::testing::Test {
 protected:
  FileOperationsTest()
      : fault(std::make_shared<FaultInjectingFileSystem>(linuxFileSystem())),
        files(fault, PathRoots{tmp.file("unc"), tmp.file("drives")}) {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
  }
  std::string unc(const std::string& rest) { return tmp.file("unc/FS01/DATA/" + rest); }
  std::string drive(const std::string& rest) { return tmp.file("drives/E/" + rest); }

  TempFolder tmp;
  std::shared_ptr<FaultInjectingFileSystem> fault;
  FileOperations files;
};

TEST_F(FileOperationsTest, CopyReplacesTheDestinationAndKeepsTheWriteTime) {
  writeFile(unc("dir/report.doc"), std::string(200000, 'x'));
  writeFile(drive("Archive/report.doc"), "old");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, unc("dir/report.doc").c_str(), times, 0), 0);

  files.copyFile("\\\\FS01\\DATA\\dir\\report.doc", "E:\\Archive\\report.doc");

  EXPECT_EQ(readFile(drive("Archive/report.doc")), std::string(200000, 'x'));
  EXPECT_TRUE(exists(unc("dir/report.doc")));
  struct stat st {};
  ASSERT_EQ(::stat(drive("Archive/report.doc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(listing(drive("Archive")), "report.doc;");
}

TEST_F(FileOperationsTest, CopyFailuresCarryTheirNumbers) {
  writeFile(unc("dir/a.txt"), "a");
  std::filesystem::create_directories(drive("folder"));
  struct Case {
    const char* source;
    const char* destination;
    int number;
  };
  const Case cases[] = {
      {"\\\\FS01\\DATA\\dir\\missing.txt", "E:\\a.txt", 53},
      {"\\\\FS01\\DATA\\nodir\\a.txt", "E:\\a.txt", 76},
      {"\\\\FS01\\DATA\\dir\\a.txt", "E:\\nodir\\a.txt", 76},
      {"\\\\FS01\\DATA\\dir\\a.txt", "E:\\folder", 75},
      {"\\\\FS01\\DATA\\dir", "E:\\a.txt", 75},
      {"\\\\FS01\\DATA\\dir\\a.txt", "E:\\..\\..\\a.txt", 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + std::string(" -> ") + c.destination);
    EXPECT_EQ(failureOf([&] { files.copyFile(c.source, c.destination); }).first, c.number);
  }
  EXPECT_EQ(readFile(unc("dir/a.txt")), "a");
  EXPECT_EQ(listing(drive("")), "folder;");
}

TEST_F(FileOperationsTest, CopyOntoItselfIsRefusedAndTouchesNothing) {
  writeFile(drive("dir/a.txt"), "precious");
  ASSERT_EQ(::link(drive("dir/a.txt").c_str(), drive("dir/b.txt").c_str()), 0);
  // The same name written two ways, and another name of the same file.
  EXPECT_EQ(failureOf([&] { files.copyFile("E:\\dir\\a.txt", "e:\\dir\\.\\a.txt "); }),
            std::make_pair(75, std::string("Path/File access error")));
  EXPECT_EQ(failureOf([&] { files.copyFile("E:\\dir\\a.txt", "E:\\dir\\b.txt"); }).first, 75);
  EXPECT_EQ(readFile(drive("dir/a.txt")), "precious");
  EXPECT_EQ(listing(drive("dir")), "a.txt;b.txt;");
}

TEST_F(FileOperationsTest, DeleteRemovesExactlyTheNamedFile) {
  writeFile(drive("dir/a*"), "1");
  writeFile(drive("dir/ab"), "2");
  writeFile(drive("dir/README"), "3");
  files.deleteFile("E:\\dir\\a*");
  files.deleteFile("E:\\dir\\README ");
  EXPECT_EQ(listing(drive("dir")), "ab;");
  EXPECT_EQ(failureOf([&] { files.deleteFile("E:\\dir\\a*"); }).first, 53);
  EXPECT_EQ(failureOf([&] { files.deleteFile("E:\\nodir\\ab"); }).first, 76);
  EXPECT_EQ(failureOf([&] { files.deleteFile("E:\\dir"); }).first, 75);
  EXPECT_EQ(failureOf([&] { files.deleteFile("E:\\dir\\..\\..\\x"); }).first, 75);
}

TEST_F(FileOperationsTest, CreateFolderTellsServersSharesAndFoldersApart) {
  files.createFolder("E:\\new");
  EXPECT_TRUE(std::filesystem::is_directory(drive("new")));
  EXPECT_EQ(failureOf([&] { files.createFolder("E:\\new"); }).first, 58);
  EXPECT_EQ(failureOf([&] { files.createFolder("E:\\a\\b"); }).first, 76);
  EXPECT_EQ(failureOf([&] { files.createFolder("\\\\FS01"); }).first, 52);
  EXPECT_EQ(failureOf([&] { files.createFolder("\\\\FS01\\DATA"); }).first, 58);
  EXPECT_EQ(failureOf([&] { files.createFolder("\\\\FS01\\NOSHARE"); }).first, 76);
  EXPECT_FALSE(exists(tmp.file("unc/FS01/NOSHARE")));
}

TEST_F(FileOperationsTest, ReadsLinesAsLineInputDoes) {
  // CR LF, LF and CR all end a line; a CR LF pair split across reads is one line end.
  std::string text = std::string(65535, 'a') + "\r\nb\nc\rd\r\n\r\nlast";
  writeFile(drive("list.txt"), text);
  auto reader = files.openText("E:\\list.txt");
  std::vector<std::string> lines;
  std::string line;
  while (reader.readLine(line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::string(65535, 'a'));
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "c");
  EXPECT_EQ(lines[3], "d");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "last");

  writeFile(drive("ends.txt"), "x\r\n");
  auto second = files.openText("E:\\ends.txt");
  EXPECT_TRUE(second.readLine(line));
  EXPECT_FALSE(second.readLine(line));
  EXPECT_EQ(failureOf([&] { files.openText("E:\\none.txt"); }).first, 53);
}

TEST_F(FileOperationsTest, AppendCreatesAndKeepsWhatIsThere) {
  files.appendText("E:\\log.txt", "one\r\n");
  files.appendText("E:\\log.txt", "two\r\n");
  EXPECT_EQ(readFile(drive("log.txt")), "one\r\ntwo\r\n");
  EXPECT_EQ(failureOf([&] { files.appendText("E:\\nodir\\log.txt", "x"); }).first, 76);
}

// A copy that fails part-way, or a process killed at any step of it, leaves the destination's
// name holding either its old content or the whole new file, and the source untouched.
struct Killed {};

TEST_F(FileOperationsTest, FailedCopyLeavesNoPartialFile) {
  const std::string content(300000, 'n');
  // A failed flush of the whole file system is retried file by file; only that failing too fails.
  const std::vector<std::vector<FileOp>> failures = {
      {FileOp::Write}, {FileOp::Close}, {FileOp::SyncFileSystem, FileOp::Sync}, {FileOp::Rename}};
  for (const auto& failing : failures) {
    SCOPED_TRACE(static_cast<int>(failing.front()));
    writeFile(unc("dir/f.bin"), content);
    writeFile(drive("out/f.bin"), "old");
    fault->setHook([&](FileOp op, const std::string&) {
      if (std::find(failing.begin(), failing.end(), op) != failing.end())
        throw runtime::RuntimeError(61, "Disk full");
    });
    EXPECT_EQ(
        failureOf([&] { files.copyFile("\\\\FS01\\DATA\\dir\\f.bin", "E:\\out\\f.bin"); }).first,
        61);
    fault->setHook(nullptr);
    EXPECT_TRUE(readFile(drive("out/f.bin")) == "old");
    EXPECT_TRUE(readFile(unc("dir/f.bin")) == content);
    EXPECT_EQ(listing(drive("out")), "f.bin;");  // the temporary file is gone too
  }
}

TEST_F(FileOperationsTest, AttributesThatCannotBeKeptDoNotStopTheCopy) {
  writeFile(unc("dir/f.bin"), "data");
  fault->setHook([&](FileOp op, const std::string&) {
    if (op == FileOp::CopyAttributes) throw runtime::RuntimeError(70, "Permission denied");
  });
  files.copyFile("\\\\FS01\\DATA\\dir\\f.bin", "E:\\f.bin");
  EXPECT_EQ(readFile(drive("f.bin")), "data");
  EXPECT_EQ(listing(drive("")), "f.bin;");
}

TEST_F(FileOperationsTest, ALongDestinationNameStillGetsItsTemporaryFile) {
  writeFile(unc("dir/f.bin"), "data");
  // Only the start of a long name goes into the temporary's, cut between letters: a share that
  // keeps its names in UTF-16 refuses a name with half a letter.
  auto wholeLetters = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      if (i + n > text.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  for (const std::string& name : {std::string(250, 'n'), std::string(63, 'n') + "\xC3\xA9t\xC3\xA9",
                                  std::string(62, 'n') + "\xE6\x97\xA5\xE6\x9C\xAC"}) {
    std::vector<std::string> created;
    fault->setHook([&](FileOp op, const std::string& path) {
      if (op == FileOp::CreateNew) created.push_back(path);
    });
    files.copyFile("\\\\FS01\\DATA\\dir\\f.bin", "E:\\" + name);
    fault->setHook(nullptr);
    EXPECT_EQ(readFile(drive(name)), "data");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(wholeLetters(created[0])) << created[0];
  }
}

TEST_F(FileOperationsTest, KilledCopyNeverTruncatesTheFinalName) {
  const std::string content(300000, 'k');
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    writeFile(unc("dir/f.bin"), content);
    writeFile(drive("out/f.bin"), "old");
    int step = 0;
    fault->setHook([&](FileOp, const std::string&) {
      if (++step == killAt) throw Killed{};
    });
    bool killed = false;
    try {
      files.copyFile("\\\\FS01\\DATA\\dir\\f.bin", "E:\\out\\f.bin");
    } catch (const Killed&) {
      killed = true;
    }
    fault->setHook(nullptr);
    auto now = readFile(drive("out/f.bin"));
    EXPECT_TRUE(now == "old" || now == content);
    EXPECT_EQ(readFile(unc("dir/f.bin")), content);
    if (!killed) {
      EXPECT_EQ(now, content);
      break;
    }
    // What a kill leaves behind is a hidden temporary file, never under the final name.
    for (const auto& entry : std::filesystem::directory_iterator(drive("out"))) {
      auto name = entry.path().filename().string();
      if (name != "f.bin") {
        EXPECT_EQ(name.front(), '.');
        std::filesystem::remove(entry.path());
      }
    }
  }
}

}  // namespace
}  // namespace tarn::platform

namespace tarn::platform {
namespace {

using tarn::test::exists;
using tarn::test::listing;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;

class ConfinedFileOperationsTest : public ::testing::Test {
 protected:
  ConfinedFileOperationsTest()
      : files(linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}) {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    writeFile(tmp.file("outside/secret.txt"), "not the share's");
  }
  std::string unc(const std::string& rest) { return tmp.file("unc/FS01/DATA/" + rest); }
  std::string drive(const std::string& rest) { return tmp.file("drives/E/" + rest); }
  int failure(std::function<void()> f) {
    try {
      f();
    } catch (const runtime::RuntimeError& e) {
      return e.number();
    }
    return 0;
  }

  TempFolder tmp;
  FileOperations files;
};

TEST_F(ConfinedFileOperationsTest, ALinkLeadingOutOfTheShareIsRefusedAndOneInsideIsFollowed) {
  std::filesystem::create_directory_symlink(tmp.file("outside"), unc("escape"));
  std::filesystem::create_symlink(tmp.file("outside/secret.txt"), unc("secret.txt"));
  std::filesystem::create_directory_symlink("../../../outside", unc("relative"));
  writeFile(unc("real/inside.txt"), "inside");
  std::filesystem::create_directory_symlink("real", unc("alias"));
  std::filesystem::create_directory_symlink(tmp.file("outside"), drive("out"));

  const struct {
    std::function<void()> op;
    const char* what;
  } refused[] = {
      {[&] { files.deleteFile("\\\\FS01\\DATA\\escape\\secret.txt"); },
       "delete through a folder link"},
      {[&] { files.deleteFile("\\\\FS01\\DATA\\secret.txt"); }, "delete a link to a file outside"},
      {[&] { files.deleteFile("\\\\FS01\\DATA\\relative\\secret.txt"); }, "a relative link"},
      {[&] { files.copyFile("\\\\FS01\\DATA\\escape\\secret.txt", "E:\\s.txt"); }, "read outside"},
      {[&] { files.copyFile("\\\\FS01\\DATA\\real\\inside.txt", "E:\\out\\x.txt"); },
       "write outside"},
      {[&] { files.createFolder("E:\\out\\new"); }, "create a folder outside"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure(c.op), 75);
  }
  EXPECT_EQ(listing(tmp.file("outside")), "secret.txt;");
  EXPECT_EQ(readFile(tmp.file("outside/secret.txt")), "not the share's");

  files.copyFile("\\\\FS01\\DATA\\alias\\inside.txt", "E:\\inside.txt");
  EXPECT_EQ(readFile(drive("inside.txt")), "inside");
  files.deleteFile("\\\\FS01\\DATA\\alias\\inside.txt");
  EXPECT_FALSE(exists(unc("real/inside.txt")));
}

TEST_F(ConfinedFileOperationsTest, ACopiedSourceGoesOnlyWhileItIsTheFileThatWasCopied) {
  // The machine's own way (one lookup of the folder) and the one a wrapper takes (status, then
  // removal) give the same outcomes.
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    std::filesystem::remove_all(unc(""));
    std::filesystem::create_directories(unc(""));
    writeFile(unc("same.txt"), "same");
    writeFile(unc("grown.txt"), "old");
    writeFile(unc("replaced.txt"), "old");
    writeFile(unc("gone.txt"), "old");
    writeFile(unc("folder"), "old");
    writeFile(unc("target.txt"), "target");
    std::filesystem::create_symlink("target.txt", unc("via link"));
    std::filesystem::create_symlink(tmp.file("outside/secret.txt"), unc("secret.txt"));
    auto copied = [&](const char* name) {
      return fs->openRead(FsPath(tmp.file("unc"), std::string("FS01/DATA/") + name))->status();
    };
    auto remove = [&](const char* name, const FileStatus& then) {
      return failure([&] {
        fs->removeClaimed({FsPath(tmp.file("unc"), std::string("FS01/DATA/") + name), then});
      });
    };
    const auto same = copied("same.txt"), grown = copied("grown.txt");
    const auto replaced = copied("replaced.txt"), gone = copied("gone.txt");
    const auto folder = copied("folder"), viaLink = copied("via link");
    writeFile(unc("grown.txt"), "old and more");
    writeFile(unc("new.txt"), "new");
    std::filesystem::rename(unc("new.txt"), unc("replaced.txt"));
    std::filesystem::remove(unc("gone.txt"));
    std::filesystem::remove(unc("folder"));
    std::filesystem::create_directory(unc("folder"));

    EXPECT_EQ(remove("same.txt", same), 0);
    EXPECT_FALSE(exists(unc("same.txt")));
    EXPECT_EQ(remove("grown.txt", grown), 55);
    EXPECT_EQ(readFile(unc("grown.txt")), "old and more");
    EXPECT_EQ(remove("replaced.txt", replaced), 55);
    EXPECT_EQ(readFile(unc("replaced.txt")), "new");
    EXPECT_EQ(remove("gone.txt", gone), 53);
    EXPECT_EQ(remove("folder", folder), 55);
    EXPECT_TRUE(std::filesystem::is_directory(unc("folder")));
    // A link is judged by the file it leads to; only the link goes.
    EXPECT_EQ(remove("via link", viaLink), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(unc("via link")));
    EXPECT_EQ(readFile(unc("target.txt")), "target");
    EXPECT_EQ(remove("secret.txt", viaLink), 75);
    EXPECT_EQ(readFile(tmp.file("outside/secret.txt")), "not the share's");
  }
}

TEST_F(ConfinedFileOperationsTest, WithoutALeaseTheClaimedSourceIsComparedWithItsCopy) {
  // Where no lease could be had, a write that leaves size and times as they were (through a
  // descriptor opened before the copy) is seen only in the bytes.
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  auto at = [&](const std::string& rest) { return FsPath(tmp.file("unc"), "FS01/DATA/" + rest); };
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    for (const char* name : {"same.txt", "rewritten.txt"}) {
      writeFile(unc(name), "abc");
      writeFile(drive(name), "abc");
    }
    const auto same = fs->openRead(at("same.txt"))->status();
    const auto rewritten = fs->openRead(at("rewritten.txt"))->status();
    struct stat before {};
    ASSERT_EQ(::stat(unc("rewritten.txt").c_str(), &before), 0);
    writeFile(unc("rewritten.txt"), "xyz");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, unc("rewritten.txt").c_str(), times, 0), 0);
    auto step = [&](const char* name, const FileStatus& copied) {
      FileSystem::RemovalStep removal;
      removal.path = at(name);
      removal.copied = copied;
      removal.copy = FsPath(tmp.file("drives"), std::string("E/") + name);
      return removal;
    };
    EXPECT_EQ(failure([&] { fs->removeClaimed(step("same.txt", same)); }), 0);
    EXPECT_FALSE(exists(unc("same.txt")));
    EXPECT_EQ(failure([&] { fs->removeClaimed(step("rewritten.txt", rewritten)); }), 55);
    EXPECT_EQ(readFile(unc("rewritten.txt")), "xyz");
    EXPECT_EQ(tarn::test::listing(unc("")).find(".claim"), std::string::npos);
  }
}

TEST_F(ConfinedFileOperationsTest, StepsInARowAreEachMadeOrToldAndAStopEndsThem) {
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  auto at = [&](const std::string& rest) { return FsPath(tmp.file("unc"), "FS01/DATA/" + rest); };
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    for (bool stop : {false, true}) {
      SCOPED_TRACE(stop ? "stopped" : "told");
      std::filesystem::remove_all(unc(""));
      for (const char* name : {"a/1", "a/2", "b/1", "b/3", "c/1"}) writeFile(unc(name), name);
      std::vector<std::pair<std::size_t, int>> failed;
      std::vector<std::size_t> made;
      auto onFailure = [&](std::size_t i, const runtime::RuntimeError* e) {
        if (e == nullptr) {
          made.push_back(i);
          return true;
        }
        failed.emplace_back(i, e->number());
        return !stop;
      };
      // The second step's file is not there; the others go from folder to folder.
      fs->renameEach({{at("a/1"), at("a/x")},
                      {at("a/9"), at("a/y")},
                      {at("b/1"), at("b/x")},
                      {at("c/1"), at("b/z")}},
                     onFailure);
      EXPECT_EQ(failed, (std::vector<std::pair<std::size_t, int>>{{1, 53}}));
      EXPECT_EQ(listing(unc("a")), "2;x;");
      EXPECT_EQ(listing(unc("b")), stop ? "1;3;" : "3;x;z;");
      const std::vector<std::size_t> expected =
          stop ? std::vector<std::size_t>{0} : std::vector<std::size_t>{0, 2, 3};
      EXPECT_EQ(made, expected);
      failed.clear();
      std::vector<FileSystem::RemovalStep> removals;
      for (const char* name : {"a/2", "b/3"})
        removals.push_back({at(name), fs->openRead(at(name))->status()});
      writeFile(unc("a/2"), "changed meanwhile");
      fs->removeEachClaimed(removals, onFailure);
      EXPECT_EQ(failed, (std::vector<std::pair<std::size_t, int>>{{0, 55}}));
      EXPECT_EQ(readFile(unc("a/2")), "changed meanwhile");
      EXPECT_EQ(exists(unc("b/3")), stop);
    }
  }
}

TEST_F(ConfinedFileOperationsTest, NamesThatAreNoCatalogueNamesTouchNothing) {
  writeFile(tmp.file("plain/v.txt"), "v");
  for (const std::string& name :
       {tmp.file("plain/v.txt"), std::string("plain\\v.txt"), std::string("NULL")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure([&] { files.deleteFile(name); }), 52);
    EXPECT_EQ(failure([&] { files.copyFile(name, "E:\\v.txt"); }), 52);
    EXPECT_EQ(failure([&] { files.copyFile("E:\\v.txt", name); }), 52);
  }
  EXPECT_EQ(readFile(tmp.file("plain/v.txt")), "v");
}

TEST_F(ConfinedFileOperationsTest, AReadOnlyDestinationIsKept) {
  writeFile(unc("a.txt"), "new");
  writeFile(drive("a.txt"), "read-only");
  std::filesystem::permissions(drive("a.txt"), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  EXPECT_EQ(failure([&] { files.copyFile("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"); }), 70);
  EXPECT_EQ(readFile(drive("a.txt")), "read-only");
  EXPECT_EQ(listing(drive("")), "a.txt;");
}

TEST_F(ConfinedFileOperationsTest, StaleTemporariesOfDeadWritersGoAndLiveOnesStay) {
  // A pass that died: its process number is taken by no process with that start time.
  const std::string dead = ".a.txt.tarn-" + std::string(8, '0') + "-1-1-0.tmp";
  writeFile(unc("a.txt"), "A");
  writeFile(drive(dead), "partial");
  writeFile(drive(".notours.tmp"), "someone else's");
  // The host digest is this machine's: learn it from a name this process makes.
  struct Killed {};
  auto fault = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  FileOperations hooked(fault, files.roots());
  fault->setHook([](FileOp op, const std::string&) {
    if (op == FileOp::Write) throw Killed{};
  });
  EXPECT_THROW(hooked.copyFile("\\\\FS01\\DATA\\a.txt", "E:\\a.txt"), Killed);
  fault->setHook(nullptr);
  std::string ownLeftover;
  for (const auto& entry : std::filesystem::directory_iterator(drive(""))) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".a.txt.tarn-") && name != dead) ownLeftover = name;
  }
  ASSERT_FALSE(ownLeftover.empty());
  // The same host, a process that is gone.
  auto host = ownLeftover.substr(std::string(".a.txt.tarn-").size(), 8);
  const std::string deadHere = ".b.txt.tarn-" + host + "-999999999-1-0.tmp";
  writeFile(drive(deadHere), "partial");

  files.copyFile("\\\\FS01\\DATA\\a.txt", "E:\\a.txt");
  EXPECT_EQ(readFile(drive("a.txt")), "A");
  // Another machine's temporary may be in use there: it stays.
  EXPECT_EQ(listing(drive("")), ".a.txt.tarn-00000000-1-1-0.tmp;.notours.tmp;a.txt;");
}

TEST_F(ConfinedFileOperationsTest, RemovalsInARowKeepEveryRefusalOfASingleRemoval) {
  // The machine's own way (one lookup of each folder for a run in it) and a wrapper's (removeFile
  // step by step) give the same outcomes.
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  auto at = [&](const std::string& rest) { return FsPath(tmp.file("unc"), "FS01/DATA/" + rest); };
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    std::filesystem::remove_all(unc(""));
    writeFile(unc("a/1"), "1");
    writeFile(unc("a/2"), "22");
    writeFile(unc("b/1"), "333");
    writeFile(unc("a/3"), "4444");
    writeFile(unc("target.txt"), "target");
    std::filesystem::create_directories(unc("a/sub"));
    std::filesystem::create_symlink("../target.txt", unc("a/inside"));
    std::filesystem::create_symlink(tmp.file("outside/secret.txt"), unc("a/outside"));
    std::filesystem::create_symlink("../../../../outside/secret.txt", unc("a/climbs"));
    std::filesystem::create_directory_symlink("sub", unc("a/folder link"));
    std::filesystem::create_symlink("nowhere", unc("a/dangling"));
    const struct {
      const char* path;
      int number;
      std::uint64_t size;
    } cases[] = {
        {"a/1", 0, 1},
        {"a/2", 0, 2},
        {"b/1", 0, 3},
        {"a/3", 0, 4},
        {"a/missing", 53, 0},
        {"nodir/x", 76, 0},
        {"a/sub", 75, 0},
        {"a/inside", 0, 6},
        {"a/outside", 75, 0},
        {"a/climbs", 75, 0},
        {"a/folder link", 75, 0},
        {"a/dangling", 0, 7},
        {"a/1", 53, 0},
    };
    std::vector<FsPath> paths;
    for (const auto& c : cases) paths.push_back(at(c.path));
    std::vector<std::uint64_t> sizes;
    std::vector<int> numbers;
    fs->removeEach(paths, sizes, [&](std::size_t i, const runtime::RuntimeError* e) {
      EXPECT_EQ(i, numbers.size());
      numbers.push_back(e == nullptr ? 0 : e->number());
      return true;
    });
    ASSERT_EQ(numbers.size(), std::size(cases));
    ASSERT_EQ(sizes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].path);
      EXPECT_EQ(numbers[i], cases[i].number);
      EXPECT_EQ(sizes[i], cases[i].size);
    }
    EXPECT_EQ(listing(unc("a")), "climbs;folder link;outside;sub;");
    EXPECT_EQ(listing(unc("b")), "");
    EXPECT_EQ(readFile(unc("target.txt")), "target");
    EXPECT_EQ(listing(tmp.file("outside")), "secret.txt;");
    EXPECT_EQ(readFile(tmp.file("outside/secret.txt")), "not the share's");
  }
}

TEST_F(ConfinedFileOperationsTest, RemovalsInARowStopWhenToldAndFollowAFolderMadeAnew) {
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  auto at = [&](const std::string& rest) { return FsPath(tmp.file("unc"), "FS01/DATA/" + rest); };
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    std::filesystem::remove_all(unc(""));
    for (const char* name : {"a/1", "a/2", "a/3", "c/1", "c/2", "c/3"}) writeFile(unc(name), name);
    std::vector<std::uint64_t> sizes;
    std::vector<std::size_t> told;
    // A stop after the second step: the third is not made.
    fs->removeEach({at("a/1"), at("a/2"), at("a/3")}, sizes,
                   [&](std::size_t i, const runtime::RuntimeError* e) {
                     EXPECT_EQ(e, nullptr);
                     told.push_back(i);
                     return i < 1;
                   });
    EXPECT_EQ(told, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{3, 3, 0}));
    EXPECT_EQ(listing(unc("a")), "3;");
    // The folder renamed away after the first step and another made under its name, which the
    // second file is moved into: that one goes from the new folder.
    std::vector<int> numbers;
    fs->removeEach({at("c/1"), at("c/2"), at("c/3")}, sizes,
                   [&](std::size_t i, const runtime::RuntimeError* e) {
                     numbers.push_back(e == nullptr ? 0 : e->number());
                     if (i == 0) {
                       std::filesystem::rename(unc("c"), unc("c.old"));
                       std::filesystem::create_directory(unc("c"));
                       std::filesystem::rename(unc("c.old/2"), unc("c/2"));
                     }
                     return true;
                   });
    // The third one stayed in the folder renamed away: not found under its name.
    EXPECT_EQ(numbers, (std::vector<int>{0, 0, 53}));
    EXPECT_EQ(listing(unc("c")), "");
    EXPECT_EQ(listing(unc("c.old")), "3;");
  }
}

TEST_F(ConfinedFileOperationsTest, AFolderSwappedForALinkOutDuringRemovalsLeadsNoneOutside) {
  auto mine = linuxFileSystem();
  auto wrapped = std::make_shared<FaultInjectingFileSystem>(linuxFileSystem());
  auto at = [&](const std::string& rest) { return FsPath(tmp.file("unc"), "FS01/DATA/" + rest); };
  for (FileSystem* fs : {mine.get(), static_cast<FileSystem*>(wrapped.get())}) {
    SCOPED_TRACE(fs == mine.get() ? "own" : "wrapped");
    std::filesystem::remove_all(unc(""));
    std::filesystem::remove_all(tmp.file("outside"));
    for (const char* name : {"1", "2", "3"}) {
      writeFile(unc(std::string("c/") + name), "inside");
      writeFile(tmp.file(std::string("outside/") + name), "outside");
    }
    std::vector<std::uint64_t> sizes;
    std::vector<int> numbers;
    fs->removeEach({at("c/1"), at("c/2"), at("c/3")}, sizes,
                   [&](std::size_t i, const runtime::RuntimeError* e) {
                     numbers.push_back(e == nullptr ? 0 : e->number());
                     if (i == 0) {
                       std::filesystem::rename(unc("c"), unc("c.old"));
                       std::filesystem::create_directory_symlink(tmp.file("outside"), unc("c"));
                     }
                     return true;
                   });
    EXPECT_EQ(listing(tmp.file("outside")), "1;2;3;");
    if (fs == mine.get()) {
      // The folder held since the run began is the one its later entries go from.
      EXPECT_EQ(numbers, (std::vector<int>{0, 0, 0}));
      EXPECT_EQ(listing(unc("c.old")), "");
    } else {
      // Looked up by name again for each step: the link is refused.
      EXPECT_EQ(numbers, (std::vector<int>{0, 75, 75}));
      EXPECT_EQ(listing(unc("c.old")), "2;3;");
    }
  }
}

TEST_F(FileOperationsTest, DeletingManyNamesTellsEachInOrderAndAWrapperSeesEveryRemoval) {
  std::vector<std::string> removed;
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::RemoveFile) removed.push_back(path);
  });
  FileOperations own(linuxFileSystem(), files.roots());
  const std::vector<std::string> names = {
      "E:\\dir\\a", "NULL", "E:\\dir\\b", "\\\\FS01\\DATA\\c", "plain\\v.txt", "E:\\dir\\gone",
  };
  using Told = std::vector<std::pair<std::size_t, int>>;
  for (FileOperations* ops : {&files, &own}) {
    SCOPED_TRACE(ops == &files ? "wrapped" : "own");
    removed.clear();
    auto layOut = [&] {
      writeFile(drive("dir/a"), "a");
      writeFile(drive("dir/b"), "bb");
      writeFile(unc("c"), "ccc");
    };
    std::vector<std::uint64_t> sizes;
    Told told;
    auto deleteAll = [&](const std::vector<std::string>& these, bool stopAtFailure) {
      told.clear();
      ops->deleteFiles(these, sizes, [&](std::size_t i, const runtime::RuntimeError* e) {
        told.emplace_back(i, e == nullptr ? 0 : e->number());
        return !(stopAtFailure && e != nullptr);
      });
    };

    layOut();
    deleteAll(names, false);
    EXPECT_EQ(told, (Told{{0, 0}, {1, 52}, {2, 0}, {3, 0}, {4, 52}, {5, 53}}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 0, 2, 3, 0, 0}));
    EXPECT_EQ(listing(drive("dir")), "");
    EXPECT_FALSE(exists(unc("c")));

    // A stop at a name that is no catalogue name, and at a removal that failed.
    layOut();
    deleteAll(names, true);
    EXPECT_EQ(told, (Told{{0, 0}, {1, 52}}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(listing(drive("dir")), "b;");
    deleteAll({"E:\\dir\\gone", "E:\\dir\\b"}, true);
    EXPECT_EQ(told, (Told{{0, 53}}));
    EXPECT_EQ(readFile(drive("dir/b")), "bb");
    std::filesystem::remove(drive("dir/b"));
    std::filesystem::remove(unc("c"));

    if (ops == &files) {
      // Every removal made went through the wrapper's removeFile, in order.
      EXPECT_EQ(removed,
                (std::vector<std::string>{drive("dir/a"), drive("dir/b"), unc("c"),
                                          drive("dir/gone"), drive("dir/a"), drive("dir/gone")}));
    } else {
      EXPECT_TRUE(removed.empty());
    }
  }
}

TEST_F(FileOperationsTest, DeletingFromSeveralThreadsAtOnceRemovesEveryFile) {
  FileOperations own(linuxFileSystem(), files.roots());
  constexpr int kThreads = 4, kFiles = 300;
  std::vector<std::vector<std::string>> chunks(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < kFiles; ++f) {
      // Each chunk goes from folder to folder, and shares its folders with the others.
      const std::string below =
          "d" + std::to_string(f % 3) + "/" + std::to_string(t) + "-" + std::to_string(f);
      writeFile(drive(below), std::string(static_cast<std::size_t>(t + 1), 'x'));
      chunks[t].push_back("E:\\" + below);
    }
  }
  std::vector<std::vector<std::uint64_t>> sizes(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      own.deleteFiles(chunks[t], sizes[t], [&](std::size_t, const runtime::RuntimeError* e) {
        if (e != nullptr) ++failures[t];
        return true;
      });
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], 0);
    EXPECT_EQ(sizes[t], std::vector<std::uint64_t>(kFiles, static_cast<std::uint64_t>(t + 1)));
  }
  for (const char* folder : {"d0", "d1", "d2"}) EXPECT_EQ(listing(drive(folder)), "");
}

}  // namespace
}  // namespace tarn::platform
