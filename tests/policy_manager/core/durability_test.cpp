// The passes under a power cut at every sync point (through a file system that keeps only what
// was synced) and under a failure injected at every file operation: every file stays whole in at
// least one place, nothing half written stays behind, and each failure is handled as its number
// says.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/filesystem.h"
#include "policy_manager/core/policy_manager.h"
#include "tests/policy_manager/core/policy_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/power_loss.h"
#include "tests/support/temp_folder.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::TempFolder;
using tarn::test::writeFile;
using testing::RecordingPrompter;

struct Killed {};

// The machine's file system without its flushes of whole file systems and folders: what they
// guarantee is what the power-cut model keeps track of, and a test need not wait for the disk.
class UnflushedFileSystem : public platform::FileSystemWrapper {
 public:
  UnflushedFileSystem() : FileSystemWrapper(platform::linuxFileSystem()) {}
  void syncDirectory(const platform::FsPath&) override {}
  bool syncFileSystem(const platform::FsPath&) override { return true; }
};

std::shared_ptr<platform::FileSystem> unflushed() {
  static auto fs = std::make_shared<UnflushedFileSystem>();
  return fs;
}

enum class Kind { Move, Undo, Delete };

class DurabilityTest : public ::testing::Test {
 protected:
  static constexpr int kFiles = 4;
  std::string content(int i) { return std::string(i == 0 ? 0 : 5000 * i + 7, char('a' + i)); }
  // Files in two folders of the share, moved into folders that do not exist yet.
  std::string source(int i) {
    return tmp.file("unc/FS01/DATA/d" + std::to_string(i % 2) + "/f " + std::to_string(i));
  }
  std::string destination(int i) {
    return tmp.file("drives/E/Archive/new/d" + std::to_string(i % 2) + "/f " + std::to_string(i));
  }
  std::string list() {
    std::string text;
    for (int i = 0; i < kFiles; ++i) {
      auto n = std::to_string(i), d = std::to_string(i % 2);
      text += "\"\\\\FS01\\DATA\\d" + d + "\\f " + n + "\",\"E:\\Archive\\new\\d" + d + "\\f " + n +
              "\"\r\n";
    }
    writeFile(tmp.file("list.txt"), text);
    return tmp.file("list.txt");
  }
  // The files where the pass takes them from.
  void layOut(Kind kind) {
    std::filesystem::remove_all(tmp.file("unc"));
    std::filesystem::remove_all(tmp.file("drives"));
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA/d0"));
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA/d1"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    for (int i = 0; i < kFiles; ++i)
      writeFile(kind == Kind::Undo ? destination(i) : source(i), content(i));
    std::filesystem::remove(tmp.file("Pallix.log"));
  }
  bool pass(PolicyManager& core, Kind kind) {
    return kind == Kind::Move   ? core.MoveExisting(tmp.file("list.txt"))
           : kind == Kind::Undo ? core.undoMove(tmp.file("list.txt"))
                                : core.DeleteExisting(tmp.file("list.txt"));
  }
  std::unique_ptr<PolicyManager> coreOn(std::shared_ptr<platform::FileSystem> fs) {
    auto core = std::make_unique<PolicyManager>(
        prompter,
        std::make_shared<platform::FileOperations>(
            fs, platform::PathRoots{tmp.file("unc"), tmp.file("drives")}),
        PolicyManagerSettings{"DSN=VELMTARN", tmp.file("Pallix.log")});
    core->setPassJobs(testing::kTestPassJobs);
    return core;
  }
  // Each file whole where it is found, and for a move or undo found whole somewhere.
  void expectNothingLost(Kind kind) {
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      bool whole = false;
      for (const auto& at : {source(i), destination(i)}) {
        if (!exists(at)) continue;
        EXPECT_TRUE(readFile(at) == content(i)) << at << " is not the original";
        whole = whole || readFile(at) == content(i);
      }
      if (kind != Kind::Delete) {
        EXPECT_TRUE(whole) << "file " << i << " lost";
      }
    }
  }
  int temporaries() {
    int found = 0;
    for (const char* top : {"unc", "drives"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.file(top)))
        if (e.path().filename().string().find(".tarn-") != std::string::npos) ++found;
    return found;
  }
  void expectFinished(Kind kind) {
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      if (kind == Kind::Move) {
        EXPECT_FALSE(exists(source(i)));
        EXPECT_TRUE(readFile(destination(i)) == content(i));
      } else if (kind == Kind::Undo) {
        EXPECT_FALSE(exists(destination(i)));
        EXPECT_TRUE(readFile(source(i)) == content(i));
      } else {
        EXPECT_FALSE(exists(source(i)));
      }
    }
    EXPECT_EQ(temporaries(), 0);
  }

  TempFolder tmp;
  RecordingPrompter prompter;
};

TEST_F(DurabilityTest, APowerCutAtAnySyncLosesNoFile) {
  for (bool syncfs : {true, false}) {
    for (Kind kind : {Kind::Move, Kind::Undo}) {
      SCOPED_TRACE(std::string(syncfs ? "syncfs, " : "file by file, ") +
                   (kind == Kind::Move ? "move" : "undo"));
      list();
      for (int cutAt = 1;; ++cutAt) {
        SCOPED_TRACE(cutAt);
        layOut(kind);
        auto fs = std::make_shared<tarn::test::PowerLossFileSystem>(
            unflushed(), std::vector<std::string>{tmp.file("unc"), tmp.file("drives")});
        fs->offerSyncfs(syncfs);
        fs->setSyncHook([&](int n) {
          if (n == cutAt) throw Killed{};
        });
        bool cut = false;
        try {
          pass(*coreOn(fs), kind);
        } catch (const Killed&) {
          cut = true;
        }
        // The power goes: at the sync, or (when the pass got to its end) just after it.
        fs->setSyncHook(nullptr);
        fs->powerCut();
        expectNothingLost(kind);
        // The next pass after the power comes back finishes the work.
        EXPECT_TRUE(pass(*coreOn(unflushed()), kind));
        expectFinished(kind);
        if (!cut) break;
      }
      EXPECT_TRUE(prompter.shown.empty());
    }
  }
}

TEST_F(DurabilityTest, WhatASourceWasLastGivenOutlivesAPowerCutAfterItsMove) {
  // Bytes written to a source shortly before the pass may not be on the device yet. A copy reads
  // them and makes its copy durable before the source's name goes.
  for (bool syncfs : {true, false}) {
    SCOPED_TRACE(syncfs ? "syncfs" : "file by file");
    list();
    layOut(Kind::Move);
    auto fs = std::make_shared<tarn::test::PowerLossFileSystem>(
        unflushed(), std::vector<std::string>{tmp.file("unc"), tmp.file("drives")});
    fs->offerSyncfs(syncfs);
    auto latest = [&](int i) { return "latest " + std::to_string(i) + content(i); };
    for (int i = 0; i < kFiles; ++i) writeFile(source(i), latest(i));
    ASSERT_TRUE(pass(*coreOn(fs), Kind::Move));
    fs->powerCut();
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(exists(source(i)));
      ASSERT_TRUE(exists(destination(i)));
      EXPECT_TRUE(readFile(destination(i)) == latest(i)) << readFile(destination(i)).size();
    }
  }
}

TEST_F(DurabilityTest, AFailureAtAnyOperationIsHandledByItsNumberAndLosesNoFile) {
  // The failures as the file system reports them, and the numbers they arrive as.
  const struct {
    int error;
    const char* name;
  } failures[] = {{ENOSPC, "ENOSPC"}, {EACCES, "EACCES"}, {EIO, "EIO"}, {EXDEV, "EXDEV"}};
  for (Kind kind : {Kind::Move, Kind::Undo, Kind::Delete}) {
    for (const auto& failure : failures) {
      const int number = platform::basicErrorFromErrno(failure.error);
      const bool logged = number == 70 || number == 75;  // 61 "Disk full" ends a pass
      SCOPED_TRACE(std::string(failure.name) + (kind == Kind::Move   ? " move"
                                                : kind == Kind::Undo ? " undo"
                                                                     : " delete"));
      list();
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        layOut(kind);
        prompter.shown.clear();
        auto fs = std::make_shared<platform::FaultInjectingFileSystem>(unflushed());
        // Counted across the threads of a pass with several files in flight.
        std::atomic<int> ops{0};
        std::atomic<bool> injected{false};
        fs->setHook([&](platform::FileOp, const std::string& path) {
          // The list itself is read by the pass before any file: its failures are the pass's.
          if (path == tmp.file("list.txt")) return;
          if (++ops == failAt) {
            injected = true;
            throw runtime::RuntimeError(number, "injected");
          }
        });
        auto core = coreOn(fs);
        const bool ok = pass(*core, kind);
        fs->setHook(nullptr);
        expectNothingLost(kind);
        EXPECT_EQ(temporaries(), 0);
        // A file kept in both places is two files there.
        for (int i = 0; i < kFiles; ++i) {
          if (exists(source(i)) && exists(destination(i))) {
            EXPECT_FALSE(std::filesystem::equivalent(source(i), destination(i))) << i;
          }
        }
        const std::string log =
            exists(tmp.file("Pallix.log")) ? readFile(tmp.file("Pallix.log")) : "";
        if (!ok) {
          // Only a number that no line logs ends the pass, with its message.
          EXPECT_FALSE(logged);
          ASSERT_EQ(prompter.shown.size(), 1u);
          EXPECT_EQ(prompter.shown[0].text, std::to_string(number) + " : injected");
        } else {
          // Every entry is the injected failure of one line, or (a move) the copy into a folder
          // that could not be made, after createDirPath said why.
          std::size_t entries = 0;
          const std::string own = kind == Kind::Delete
                                      ? "DeleteExisting - " + std::to_string(number) + ": "
                                      : std::to_string(number) + " : ";
          for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos;
               at = end + 2) {
            ++entries;
            const std::string entry = log.substr(at, end - at);
            // With several files in flight, a later line of that folder may make it while the
            // copy fails: the copy's missing name is then told as 53.
            const bool folderNotMade =
                kind == Kind::Move && (entry.rfind("76 : ", 0) == 0 ||
                                       (testing::kTestPassJobs > 1 && entry.rfind("53 : ", 0) == 0));
            EXPECT_TRUE(entry.rfind(own, 0) == 0 || folderNotMade) << entry;
          }
          for (const auto& box : prompter.shown)
            EXPECT_EQ(box.title, "createDirPath function, basDoStuff");
          int done = 0;
          for (int i = 0; i < kFiles; ++i) {
            bool atTarget = kind == Kind::Move   ? exists(destination(i)) && !exists(source(i))
                            : kind == Kind::Undo ? exists(source(i)) && !exists(destination(i))
                                                 : !exists(source(i));
            done += atTarget;
          }
          EXPECT_EQ(core->filesProcessed(), done);
          EXPECT_LE(static_cast<int>(entries) + done, kFiles);
        }
        if (!injected) break;
      }
    }
  }
}

}  // namespace
}  // namespace tarn::policy
