// The passes with several files in flight, where that changes how the work goes: failures in the
// middle of batches made side by side, lines that touch a file of a copy still in flight, batches
// small enough that one is made final while the next is filled, and stop checks that weigh bytes.
// What the user sees must be what one file at a time gives, except where a test says why not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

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
      if (!exists(source(i))) EXPECT_TRUE(given.contains(i + 1));
      if (i > failing && given.contains(i + 1)) EXPECT_FALSE(exists(source(i)));
    }
    EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end(),
                               [](const auto& a, const auto& b) { return a.lines < b.lines; }));
    EXPECT_EQ(temporaries(), 0);
  }
}

}  // namespace
}  // namespace tarn::policy
