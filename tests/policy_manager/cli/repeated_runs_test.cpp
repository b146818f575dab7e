// tarn-policy stopped by a signal and run again: the pass ends at a line boundary with its
// summary, and the next run finishes the list, counting the lines an earlier run did as done.
// Also the dry run's word on a line that ends the pass.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "policy_manager/cli/interrupt.h"
#include "tests/policy_manager/cli/tarn_policy_fixture.h"

namespace tarn::policy {
namespace {

using tarn::test::exists;
using tarn::test::readFile;
using tarn::test::writeFile;
using testing::TarnPolicyTest;

// Sends the process a signal while the first copy of a pass is being written, as a user's Ctrl-C
// or a service manager's stop would arrive in the middle of a line.
class SignalDuringFirstCopy : public platform::FileSystemWrapper {
 public:
  explicit SignalDuringFirstCopy(int signal)
      : FileSystemWrapper(platform::linuxFileSystem()), signal_(signal) {}
  std::unique_ptr<platform::WritableFile> createNew(const platform::FsPath& path,
                                                    std::uint32_t mode) override {
    if (!sent_) {
      sent_ = true;
      ::raise(signal_);
    }
    return target().createNew(path, mode);
  }

 private:
  int signal_;
  bool sent_ = false;
};

class RepeatedRunTest : public TarnPolicyTest {
 protected:
  RepeatedRunTest() {
    writeFile(list, line("logs\\app.log") + line("logs\\README ") + line("x,y\\c.log"));
  }
  static std::string line(const std::string& rest) {
    return "\"\\\\FS01\\D$\\" + rest + "\",\"E:\\Archive\\" + rest + "\"\r\n";
  }
  std::shared_ptr<platform::FileOperations> signalling(int signal) {
    return std::make_shared<platform::FileOperations>(
        std::make_shared<SignalDuringFirstCopy>(signal),
        platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
  }
  int moved() {
    int count = 0;
    for (const char* rest : {"logs/app.log", "logs/README", "x,y/c.log"}) {
      if (!exists(src(rest)) && exists(dst(rest))) ++count;
      EXPECT_NE(exists(src(rest)), exists(dst(rest))) << rest << ": in one place, always";
    }
    return count;
  }
};

TEST_F(RepeatedRunTest, ASignalEndsThePassAtALineWithItsSummaryAndTheNextRunFinishes) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    auto stopped = tarnPolicyOn(signalling(c.signal), {"move", "--list", list});
    EXPECT_EQ(stopped.status, c.status);
    // The line in hand is finished and counted; the lines after it are left for the next run.
    EXPECT_EQ(stopped.out, "1 file moved\n");
    EXPECT_EQ(stopped.err, "tarn-policy: interrupted: run the same command again to finish\n");
    EXPECT_EQ(moved(), 1);

    auto finished = tarnPolicy({"move", "--list", list});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out,
              "2 files moved\n1 already moved (the source gone, the file at its destination)\n");
    EXPECT_EQ(moved(), 3);
    // The log keeps its entry for the line found done.
    EXPECT_EQ(entries(),
              "53 : File not found, \\\\FS01\\D$\\logs\\app.log -> "
              "E:\\Archive\\logs\\app.log\r\n");
    ASSERT_EQ(tarnPolicy({"undo", "--list", list}).status, 0);
    std::filesystem::remove(tmp.file("Pallix.log"));
  }
}

TEST_F(RepeatedRunTest, AnInterruptedWriteWithMoveKeepsItsListAndTheMoveFinishesIt) {
  saveMine();
  const std::string fresh = tmp.file("lists/fresh.txt");
  auto stopped = tarnPolicyOn(signalling(SIGINT), {"write", "Mine", "--list", fresh, "--move"});
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.out,
            "Execution successful: \"Mine\" written to " + fresh + " (3 lines)\n1 file moved\n");
  // Writing again would list the files a second time: the move alone is the way on.
  EXPECT_EQ(stopped.err, "tarn-policy: interrupted: the list is written; tarn-policy move --list " +
                             fresh + " moves the rest\n");
  EXPECT_EQ(moved(), 1);
  EXPECT_EQ(tarnPolicy({"move", "--list", fresh}).status, 0);
  EXPECT_EQ(moved(), 3);
}

TEST_F(RepeatedRunTest, AnInterruptedWriteWithMoveWritesNoFurtherPolicy) {
  saveMine();
  ASSERT_EQ(tarnPolicy({"save", "Also", "--destination", "E:\\Archive", "--criterion", "owner", "=",
                        "O'Brien"})
                .status,
            0);
  const std::string fresh = tmp.file("lists/fresh.txt");
  auto stopped =
      tarnPolicyOn(signalling(SIGTERM), {"write", "Mine", "Also", "--list", fresh, "--move"});
  EXPECT_EQ(stopped.status, 143);
  EXPECT_EQ(stopped.out,
            "Execution successful: \"Mine\" written to " + fresh + " (3 lines)\n1 file moved\n");
  EXPECT_EQ(stopped.err,
            "tarn-policy: interrupted: the list holds the lines of \"Mine\"; "
            "tarn-policy move --list " +
                fresh + " moves the rest of them, then tarn-policy write \"Also\" --list " + fresh +
                " --move does the policies not written\n");
  EXPECT_EQ(testing::sortedLines(readFile(fresh)).size(), 3u);
  EXPECT_EQ(moved(), 1);
}

TEST_F(RepeatedRunTest, LinesAnEarlierRunDidAreDoneAndOnlyTrueFailuresGiveStatusThree) {
  ASSERT_EQ(tarnPolicy({"move", "--list", list}).status, 0);
  auto again = tarnPolicy({"move", "--list", list});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "0 files moved\n3 already moved (the source gone, the file at its destination)\n");

  // A file gone from both places is no file moved: it failed.
  std::filesystem::remove(dst("x,y/c.log"));
  auto undone = tarnPolicy({"undo", "--list", list});
  EXPECT_EQ(undone.status, 3);
  EXPECT_EQ(undone.out, "2 files restored\n1 failed (see " + tmp.file("Pallix.log") + ")\n");
  auto undoneAgain = tarnPolicy({"undo", "--list", list});
  EXPECT_EQ(undoneAgain.out,
            "0 files restored\n2 already restored (the file back at its source)\n"
            "1 failed (see " +
                tmp.file("Pallix.log") + ")\n");
  EXPECT_EQ(undoneAgain.status, 3);

  // Deleting: a source already gone is as the deletion leaves it.
  auto deleted = tarnPolicy({"delete", "--list", list, "--yes"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "2 files deleted\n1 already deleted (the source gone)\n");
  EXPECT_EQ(tarnPolicy({"delete", "--list", list, "--yes"}).out,
            "0 files deleted\n3 already deleted (the source gone)\n");
}

// The signal is only noted: a system call that waits when it comes goes on, as a read of a slow
// share or a write to a slow terminal must, instead of failing in the middle of a line.
TEST(Interruptible, ASignalLeavesACallThatWaitsToFinish) {
  for (int signal : {SIGINT, SIGTERM}) {
    cli::Interruptible interrupt;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ssize_t got = 0;
    int error = 0;
    std::thread reader([&] {
      char c = 0;
      got = ::read(ends[0], &c, 1);
      error = got < 0 ? errno : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::pthread_kill(reader.native_handle(), signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(got, 1) << std::strerror(error);
    EXPECT_EQ(interrupt.signal(), signal);
  }
}

TEST_F(RepeatedRunTest, TheDryRunSaysWhyALineEndsThePassAndExitsAsThePassWould) {
  const std::string text = readFile(list);
  const struct {
    std::string list;
    std::string told;  // the line of the dry run for the line that ends the pass
    int status;
  } cases[] = {
      {line("logs\\app.log") + "\r\n" + line("x,y\\c.log"),
       "2  cannot be split (a blank line), the pass ends here\n", 3},
      {line("logs\\app.log") + "\"just one\"\r\n" + line("x,y\\c.log"),
       "2  cannot be split (no comma between the source and the destination), the pass ends "
       "here: \"just one\"\n",
       3},
      {line("logs\\app.log") + "\"\",\r\n" + line("x,y\\c.log"),
       "2  cannot be split (the source or the destination is missing), the pass ends here: "
       "\"\",\n",
       3},
      // A blank line at the end leaves nothing unread: the pass would handle every line.
      {text + "\r\n\r\n", "4  blank: the list ends here\n", 0},
  };
  for (const auto& c : cases) {
    writeFile(list, c.list);
    auto dry = tarnPolicy({"move", "--list", list, "--dry-run"});
    EXPECT_NE(dry.out.find("\n" + c.told), std::string::npos) << dry.out;
    EXPECT_EQ(dry.status, c.status) << c.told;
  }
}

}  // namespace
}  // namespace tarn::policy
