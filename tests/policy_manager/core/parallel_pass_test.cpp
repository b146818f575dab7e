// The passes with several files in flight, where that changes how the work goes: failures in the
// middle of batches made side by side, lines that touch a file of a copy still in flight, batches
// small enough that one is made final while the next is filled, and stop checks that weigh bytes.
// What the user sees must be what one file at a time gives, except where a test says why not.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/copy_batch.h"
#include "tests/policy_manager/core/pass_fixture.h"

namespace tarn::policy {
namespace {

using platform::FileOp;
using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::line;

class ParallelPassTest : public testing::PassTest {
 protected:
  ParallelPassTest() { core.setPassJobs(4); }

  static std::string name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "f%03d", i);
    return text;
  }
  // `count` files in folders of 50, and the list that moves (or deletes) them.
  std::string layOut(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      const std::string folder = "d" + std::to_string(i / 50) + "/";
      writeFile(src(folder + name(i)), "content " + std::to_string(i));
      text += line("\\\\FS01\\DATA\\d" + std::to_string(i / 50) + "\\" + name(i),
                   "E:\\d" + std::to_string(i / 50) + "\\" + name(i));
    }
    return list(text);
  }
  std::string source(int i) { return src("d" + std::to_string(i / 50) + "/" + name(i)); }
  std::string target(int i) { return dst("d" + std::to_string(i / 50) + "/" + name(i)); }

  // Files below the tree this process still has open (sources, copies, unnamed ones).
  int filesHeldOpen() {
    int held = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(e.path(), ec).string();
      if (ec || (target.rfind(tmp.file("unc"), 0) != 0 && target.rfind(tmp.file("drives"), 0) != 0))
        continue;
      if (std::filesystem::is_regular_file(e.path(), ec)) ++held;
    }
    return held;
  }
  int temporaries() {
    int found = 0;
    for (const char* top : {"unc", "drives"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.file(top)))
        if (e.path().filename().string().find(".tarn-") != std::string::npos) ++found;
    return found;
  }

  struct Recorder : PassObserver {
    std::vector<PassProgress> seen;
    void passProgress(const PassProgress& p) override { seen.push_back(p); }
  } recorder;
};

// A deletion pass whose failure ends it while the next batch's deletions are under way: every
// file gone is a line given (its progress) before the failure, none after it.
TEST_F(ParallelPassTest, AFatalDeletionGivesEveryLineWhoseFileIsGone) {
  const int count = 600;
  auto listFile = layOut(count);
  core.setPassBatchFiles(200);
  core.setPassObserver(&recorder);
  fault->setHook([&](FileOp op, const std::string& path) {
    if (op == FileOp::RemoveFile && path == source(100)) {
      // Long enough for the next batch's deletions to be made meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      throw runtime::RuntimeError(61, "Disk full");
    }
  });
  EXPECT_FALSE(core.DeleteExisting(listFile));
  fault->setHook(nullptr);
  core.setPassObserver(nullptr);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text, "61 : Disk full");
  EXPECT_TRUE(exists(source(100)));
  std::set<std::int64_t> given;
  for (const auto& p : recorder.seen) given.insert(p.lines);
  int gone = 0;
  for (int i = 0; i < count; ++i) {
    if (exists(source(i))) continue;
    ++gone;
    EXPECT_TRUE(given.contains(i + 1)) << "line " << i + 1 << ": file gone, line not given";
  }
  EXPECT_FALSE(given.contains(101));
  ASSERT_FALSE(recorder.seen.empty());
  EXPECT_EQ(recorder.seen.back().files, gone);
  // Every line before the failure was given, in order.
  for (std::int64_t n = 1; n <= 100; ++n) EXPECT_TRUE(given.contains(n)) << n;
  EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end(),
                             [](const auto& a, const auto& b) { return a.lines < b.lines; }));
  EXPECT_EQ(log(), "");
}


// A failure that ends the pass at one line of a batch made side by side, in its copy, its rename
// or its source's removal: the lines before it are done and given in order, the failure comes
// last, every file is whole in at least one place, a source gone is a line given, and nothing
// half made stays behind.
TEST_F(ParallelPassTest, AFatalFailureInTheMiddleOfABatchFinishesTheLinesBeforeIt) {
  const struct {
    const char* what;
    FileOp op;
    bool ofTarget;  // the failure is told with the target's name (else the source's)
  } cases[] = {{"copy", FileOp::Write, true},
               {"rename", FileOp::Rename, true},
               {"removal", FileOp::RemoveFile, false}};
  const int count = 12, failing = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.file("unc/FS01/DATA"));
    std::filesystem::remove_all(tmp.file("drives/E"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    std::filesystem::remove(tmp.file("Pallix.log"));
    prompter.shown.clear();
    recorder.seen.clear();
    auto listFile = layOut(count);
    core.setPassObserver(&recorder);
    fault->setHook([&](FileOp op, const std::string& path) {
      if (op != c.op) return;
      // A copy's data is written to a temporary beside the target, named from it.
      const bool hit = c.op == FileOp::Write
                           ? path.find("/." + name(failing) + ".") != std::string::npos
                           : path == (c.ofTarget ? target(failing) : source(failing));
      if (hit) throw runtime::RuntimeError(61, "Disk full");
    });
    EXPECT_FALSE(core.MoveExisting(listFile));
    fault->setHook(nullptr);
    core.setPassObserver(nullptr);
    EXPECT_EQ(prompter.shown, (std::vector<testing::Shown>{{"61 : Disk full",
                                                            "MoveExisting function",
                                                            Icon::Information, Buttons::OK}}));
    EXPECT_EQ(log(), "");
    std::set<std::int64_t> given;
    for (const auto& p : recorder.seen) given.insert(p.lines);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const std::string content = "content " + std::to_string(i);
      if (i < failing) {
        EXPECT_FALSE(exists(source(i)));
        EXPECT_TRUE(given.contains(i + 1));
      }
      if (i == failing) {
        EXPECT_EQ(readFile(source(i)), content);
        EXPECT_FALSE(given.contains(i + 1));
      }
      // Every file whole in at least one place; a source gone is a line given.
      bool whole = false;
      for (const auto& at : {source(i), target(i)}) {
        if (!exists(at)) continue;
        EXPECT_EQ(readFile(at), content) << at;
        whole = true;
      }
      EXPECT_TRUE(whole);
      if (!exists(source(i))) {
        EXPECT_TRUE(given.contains(i + 1));
      }
      if (i > failing && given.contains(i + 1)) {
        EXPECT_FALSE(exists(source(i)));
      }
    }
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end(),
                               [](const auto& a, const auto& b) { return a.lines < b.lines; }));
    EXPECT_EQ(temporaries(), 0);
    EXPECT_EQ(filesHeldOpen(), 0);
  }
}


// What one pass left: its result, log, count, progress and the files with their contents.
struct Outcome {
  bool ok = false;
  std::string log;
  std::int64_t count = 0;
  std::vector<std::string> progress;
  std::vector<std::string> shown;
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "ok " << o.ok << ", count " << o.count << "\nlog:\n" << o.log << "progress:";
  for (const auto& p : o.progress) os << " " << p;
  os << "\nshown:";
  for (const auto& s : o.shown) os << " [" << s << "]";
  os << "\nfiles:\n";
  for (const auto& [name, content] : o.files) os << "  " << name << " = " << content << "\n";
  return os;
}

// A list of good lines among refused ones, a file named twice, one line taking another's
// target, names with blanks, quotes and letters beyond ASCII, in batches of a few lines: with one
// file at a time and with four in flight, each pass leaves the same.
TEST_F(ParallelPassTest, OneFileAtATimeAndFourInFlightLeaveTheSame) {
  enum class Kind { Move, Undo, Delete };
  auto layOutAll = [&] {
    std::filesystem::remove_all(tmp.file("unc/FS01/DATA"));
    std::filesystem::remove_all(tmp.file("drives/E"));
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    std::filesystem::remove(tmp.file("Pallix.log"));
    std::string text;
    for (int i = 0; i < 30; ++i) {
      const std::string folder = "d" + std::to_string(i % 3);
      const std::string file = (i % 4 == 0 ? "Übersicht 'q' " : "f ") + std::to_string(i);
      writeFile(src(folder + "/" + file), std::string(static_cast<std::size_t>(i * 7), 'a' + i % 26));
      const std::string from = "\\\\FS01\\DATA\\" + folder + "\\" + file;
      const std::string to = "E:\\" + folder + "\\" + file;
      text += line(from, to);
      if (i == 4) text += line(from, to);                       // the same file again: gone
      if (i == 9) text += line("\\\\FS01\\DATA\\nothing", to);  // missing
      if (i == 14) text += line(tmp.file("x/y.txt"), "E:\\y.txt");  // no catalogue name
      if (i == 19) text += line("\\\\FS01\\DATA\\d0\\f 3", to);  // another line's target
    }
    return list(text);
  };
  auto runOnce = [&](std::size_t jobs, Kind kind, std::size_t batch, const std::string& listFile) {
    core.setPassJobs(jobs);
    core.setPassBatchFiles(batch);
    prompter.shown.clear();
    recorder.seen.clear();
    std::filesystem::remove(tmp.file("Pallix.log"));
    core.setPassObserver(&recorder);
    Outcome o;
    o.ok = kind == Kind::Move   ? core.MoveExisting(listFile)
           : kind == Kind::Undo ? core.undoMove(listFile)
                                : core.DeleteExisting(listFile);
    core.setPassObserver(nullptr);
    o.log = log();
    o.count = core.filesProcessed();
    for (const auto& p : recorder.seen)
      o.progress.push_back(std::to_string(p.lines) + "/" + std::to_string(p.files) + "/" +
                           std::to_string(p.bytes));
    for (const auto& box : prompter.shown) o.shown.push_back(box.text);
    for (const char* top : {"unc", "drives"})
      for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.file(top)))
        if (e.is_regular_file())
          o.files[std::filesystem::relative(e.path(), tmp.file("")).string()] =
              readFile(e.path().string());
    return o;
  };
  for (std::size_t batch : {std::size_t{3}, std::size_t{1000}}) {
    SCOPED_TRACE("batches of " + std::to_string(batch));
    // Move, then undo it, then move again and delete the sources the list names.
    std::vector<Outcome> with[2];
    for (std::size_t jobs : {std::size_t{1}, std::size_t{4}}) {
      auto& out = with[jobs == 1 ? 0 : 1];
      const auto listFile = layOutAll();
      out.push_back(runOnce(jobs, Kind::Move, batch, listFile));
      out.push_back(runOnce(jobs, Kind::Undo, batch, listFile));
      out.push_back(runOnce(jobs, Kind::Delete, batch, listFile));
    }
    const char* names[] = {"move", "undo", "delete"};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(names[k]);
      EXPECT_EQ(with[1][k], with[0][k]);
      EXPECT_TRUE(with[0][k].ok);
    }
    // Not a list that does nothing: each pass moved or deleted most of its files.
    EXPECT_GE(with[0][0].count, 25);
    for (const char* refused : {"52 : ", "53 : "})
      EXPECT_NE(with[0][0].log.find(refused), std::string::npos) << refused;
    EXPECT_GE(with[0][2].count, 25);
    EXPECT_EQ(temporaries(), 0);
  }
}

// A stop check that weighs bytes sees each line's file before its copy is made, so that a cap
// ends the pass at the line that would pass it, as with one file at a time.
TEST_F(ParallelPassTest, AStopCheckThatWeighsBytesEndsAtTheSameLine) {
  for (std::size_t jobs : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all(tmp.file("unc/FS01/DATA"));
    std::filesystem::remove_all(tmp.file("drives/E"));
    std::filesystem::create_directories(tmp.file("drives/E"));
    auto listFile = layOut(40);  // files of 9 or 10 bytes
    core.setPassJobs(jobs);
    core.setPassStopCheck([](const PassProgress& inHand) { return inHand.bytes >= 100; }, true);
    EXPECT_TRUE(core.MoveExisting(listFile));
    core.setPassStopCheck({});
    EXPECT_TRUE(core.passStopped());
    // "content 0" .. "content 9" are 9 bytes each, then 10: 100 bytes after eleven lines.
    EXPECT_EQ(core.passLinesRead(), 11);
    EXPECT_EQ(core.filesProcessed(), 11);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(exists(target(i)), i < 11) << i;
  }
}

// A low limit of open files (a service started with 64) gives smaller batches, not failures:
// each copy holds its source and its unnamed copy open. In a child, whose limit is lowered after
// the pass's raise of it.
TEST_F(ParallelPassTest, ALowLimitOfOpenFilesGivesSmallerBatches) {
  auto listFile = layOut(600);
  fault->forwardUnnamedFiles();
  for (std::size_t jobs : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(jobs);
    core.setPassJobs(jobs);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      platform::CopyBatch::mostFiles();  // the raise, once
      const struct rlimit low{64, 64};
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
      const bool ok = core.MoveExisting(listFile) && core.undoMove(listFile);
      ::_exit(ok && core.filesProcessed() == 600 && log().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(exists(source(i)) && !exists(target(i))) << i;
    EXPECT_EQ(temporaries(), 0);
  }
}

// Between a batch's copies and their publishing (at its data's sync), the destination's name is
// taken by a file saved there, or its folder is removed or swapped for a link out of the root.
// Unnamed copies end as named ones do, one file at a time or four in flight: a move replaces the
// file saved, an undo keeps it beside; a copy with no folder to go to keeps its source, and
// nothing reaches the folder outside.
TEST_F(ParallelPassTest, ANameTakenOrAFolderSwappedBeforeThePublishEndsAsTheNamedWay) {
  enum class Meanwhile { Saved, FolderGone, FolderLinkedOut };
  const struct {
    const char* what;
    bool undo;
    Meanwhile meanwhile;
  } cases[] = {{"move, destination saved", false, Meanwhile::Saved},
               {"undo, source saved", true, Meanwhile::Saved},
               {"move, folder removed", false, Meanwhile::FolderGone},
               {"move, folder linked out", false, Meanwhile::FolderLinkedOut}};
  const std::string outside = tmp.file("outside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> first;  // what the named way left, one file at a time
    for (bool unnamed : {false, true}) {
      for (std::size_t jobs : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + ", jobs " + std::to_string(jobs));
        for (const char* top : {"unc/FS01/DATA", "drives/E", "outside"})
          std::filesystem::remove_all(tmp.file(top));
        std::filesystem::create_directories(tmp.file("drives/E"));
        std::filesystem::create_directories(outside);
        std::filesystem::remove(tmp.file("Pallix.log"));
        prompter.shown.clear();
        auto listFile = layOut(3);
        core.setPassJobs(jobs);
        fault->forwardUnnamedFiles(unnamed);
        if (c.undo) {
          ASSERT_TRUE(core.MoveExisting(listFile));
        }
        // The file the pass publishes to: the undo's is the source.
        const std::string to = c.undo ? source(1) : target(1);
        const std::string folder = std::filesystem::path(to).parent_path().string();
        bool done = false;
        fault->setHook([&](FileOp op, const std::string&) {
          if (op != FileOp::SyncFileSystem || done) return;
          done = true;
          if (c.meanwhile == Meanwhile::Saved) {
            writeFile(to, "saved meanwhile");
          } else {
            std::filesystem::rename(folder, folder + ".old");
            if (c.meanwhile == Meanwhile::FolderLinkedOut)
              std::filesystem::create_directory_symlink(outside, folder);
          }
        });
        const bool ok = c.undo ? core.undoMove(listFile) : core.MoveExisting(listFile);
        fault->setHook(nullptr);
        EXPECT_TRUE(done);
        EXPECT_TRUE(ok);
        EXPECT_EQ(filesHeldOpen(), 0);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        // Every file whole where it was or where it went.
        for (int i = 0; i < 3; ++i) {
          const std::string content = "content " + std::to_string(i);
          const std::string from = c.undo ? target(i) : source(i);
          const std::string at = c.undo ? source(i) : target(i);
          if (c.meanwhile == Meanwhile::Saved) {
            EXPECT_EQ(readFile(at), content) << i;
            EXPECT_FALSE(exists(from)) << i;
          } else {
            EXPECT_EQ(readFile(from), content) << i;
          }
        }
        // What the pass left, the times of kept names aside.
        std::string left = std::regex_replace(log(), std::regex("kept-[0-9-]+"), "kept-T");
        for (const char* top : {"unc", "drives"})
          for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.file(top)))
            if (e.is_regular_file() && e.path().filename().string().find(".tarn-") == std::string::npos)
              left += std::regex_replace(std::filesystem::relative(e.path(), tmp.file("")).string(),
                                         std::regex("kept-[0-9-]+"), "kept-T") +
                      " = " + readFile(e.path().string()) + "\n";
        if (c.undo) {
          EXPECT_NE(left.find("f001.kept-T = saved meanwhile"), std::string::npos) << left;
        }
        if (!first) first = left;
        EXPECT_EQ(left, *first);
      }
    }
  }
  fault->forwardUnnamedFiles(false);
}

}  // namespace
}  // namespace tarn::policy
