// The pacer on a clock of the test's own (time moves only while a take waits, so that the rates
// are measured exactly), with one taker and several at once; its release and its stop polls on
// the real clock; and the copies of the machine's file system paced by it: plain, sparse and
// through the process's buffer.
#include "platform/rate_pacer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "tests/support/temp_folder.h"

namespace tarn::platform {
namespace {

using namespace std::chrono_literals;

// Time stands still unless a take waits: a wait moves it to its deadline at once. Frozen, a wait
// lasts until the pacer is woken.
class TestClock final : public PacerClock {
 public:
  time_point now() override {
    std::lock_guard held(mutex_);
    return now_;
  }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                 time_point deadline) override {
    ++waits;
    if (frozen) {
      wake.wait(held);
      return;
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, deadline);
  }
  double secondsSince(time_point start) {
    return std::chrono::duration<double>(now() - start).count();
  }

  std::atomic<bool> frozen{false};
  std::atomic<int> waits{0};

 private:
  std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
};

// Takes `count` pieces of `size` from `threads` threads at once; after every take, what was
// taken so far must be within the rate since the start (with the burst) at the clock's time.
struct Taken {
  std::uint64_t taken = 0;
  bool overRate = false;
};
Taken takeAtOnce(RatePacer& pacer, TestClock& clock, bool files, std::uint64_t size, int count,
                 int threads) {
  const auto start = clock.now();
  const double rate =
      files ? pacer.limits().filesPerSecond : static_cast<double>(pacer.limits().bytesPerSecond);
  const double burst = files ? std::max(1.0, rate / 10) : rate / 10;
  std::mutex mutex;
  Taken run;
  std::vector<std::thread> takers;
  for (int t = 0; t < threads; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < count; ++i) {
        if (files) {
          pacer.takeFile();
        } else {
          pacer.takeBytes(size);
        }
        std::lock_guard held(mutex);
        run.taken += size;
        // The units returned by now: every one of them was due by now.
        if (static_cast<double>(run.taken) >
            (rate * clock.secondsSince(start) + burst) * (1 + 1e-9) + 1e-6)
          run.overRate = true;
      }
    });
  }
  for (auto& t : takers) t.join();
  return run;
}

TEST(RatePacerTest, HoldsItsRateFromTheStartWithOneTakerOrSeveral) {
  struct Case {
    const char* what;
    RateLimits limits;
    bool files;
    std::uint64_t size;
    int count, threads;
  };
  const Case cases[] = {
      {"bytes, one taker", {1 << 20, 0}, false, 64 << 10, 960, 1},
      {"bytes, chunks larger than the burst", {100'000, 0}, false, 1 << 20, 6, 1},
      {"bytes, eight takers", {10 << 20, 0}, false, 1 << 20, 75, 8},
      {"files, one taker", {0, 10}, true, 1, 600, 1},
      {"files, eight takers", {0, 100}, true, 1, 750, 8},
      {"a file every two seconds", {0, 0.5}, true, 1, 30, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock;
    const auto start = clock.now();
    RatePacer pacer(c.limits, clock);
    const Taken run = takeAtOnce(pacer, clock, c.files, c.size, c.count, c.threads);
    EXPECT_FALSE(run.overRate);
    const double rate =
        c.files ? c.limits.filesPerSecond : static_cast<double>(c.limits.bytesPerSecond);
    const double ideal = static_cast<double>(run.taken) / rate;
    // Nothing faster than the rate allows, nothing much slower: within a tenth of a second's
    // burst and one piece of it (the clock moves only while takes wait).
    const double elapsed = clock.secondsSince(start);
    const double piece = static_cast<double>(c.size) / rate;
    EXPECT_GE(elapsed, ideal - std::max(0.1, piece) - 1e-6);
    EXPECT_LE(elapsed, ideal + 1e-3);
  }
}

TEST(RatePacerTest, WithoutLimitsNothingWaits) {
  TestClock clock;
  clock.frozen = true;  // a wait would never end
  RatePacer pacer({}, clock);
  for (int i = 0; i < 1000; ++i) {
    pacer.takeBytes(std::uint64_t{1} << 40);
    EXPECT_TRUE(pacer.takeFile());
  }
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(pacer.chunkBytes(), RatePacer::kMaxChunk);
  // A limit on one leaves the other free.
  RatePacer files({0, 1}, clock);
  files.takeBytes(std::uint64_t{1} << 40);
  RatePacer bytes({1, 0}, clock);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(bytes.takeFile());
  EXPECT_EQ(clock.waits, 0);
}

TEST(RatePacerTest, ChunksAreATenthOfASecondInPagesUpToOneMebibyte) {
  TestClock clock;
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {1, 4096},           {1024, 4096},          {100 << 10, 8192},
      {10 << 20, 1 << 20}, {1ull << 40, 1 << 20}, {0, RatePacer::kMaxChunk}};
  for (const auto& [rate, chunk] : cases) {
    EXPECT_EQ(RatePacer({rate, 0}, clock).chunkBytes(), chunk) << rate;
  }
}

// Waits for `task` on another thread, giving up after long enough to tell a wait that ended
// from one that sits out its sleep.
template <class Task>
bool endsSoon(std::future<Task>& task) {
  return task.wait_for(20s) == std::future_status::ready;
}

TEST(RatePacerTest, ReleaseEndsEveryWaitAndLetsLaterTakesThrough) {
  TestClock clock;
  clock.frozen = true;
  RatePacer pacer({1000, 1}, clock);
  pacer.takeFile();  // the burst
  pacer.takeBytes(100);
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { pacer.takeFile(); }));
    waiting.push_back(std::async(std::launch::async, [&] { pacer.takeBytes(10'000); }));
  }
  while (clock.waits < 8) std::this_thread::sleep_for(1ms);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  pacer.release();
  for (auto& w : waiting) EXPECT_TRUE(endsSoon(w));
  const int before = clock.waits;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(pacer.takeFile());
    pacer.takeBytes(1 << 20);
  }
  EXPECT_EQ(clock.waits, before);
  EXPECT_TRUE(pacer.released());
}

TEST(RatePacerTest, AStopAskedWhileTakesWaitEndsThemOnTheSteadyClock) {
  // A file every hundred seconds: the second take would wait that long.
  std::atomic<bool> callerStop{false}, interrupted{false};
  {
    RatePacer pacer({0, 0.01});
    ASSERT_TRUE(pacer.takeFile());
    auto second = std::async(std::launch::async,
                             [&] { return pacer.takeFile([&] { return callerStop.load(); }); });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    callerStop = true;
    ASSERT_TRUE(endsSoon(second));
    EXPECT_FALSE(second.get());  // its own stop check ended it
    EXPECT_TRUE(pacer.released());
  }
  {
    // Bytes taken in a copy, stopped by the poll given to the pacer.
    RatePacer pacer({1000, 0}, steadyPacerClock(), [&] { return interrupted.load(); });
    const auto start = std::chrono::steady_clock::now();
    auto copy = std::async(std::launch::async, [&] { pacer.takeBytes(100'000); });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(copy.wait_for(0s), std::future_status::timeout);
    interrupted = true;
    ASSERT_TRUE(endsSoon(copy));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(pacer.released());
  }
}

// ---- the copies -------------------------------------------------------------------------

class PacedCopyTest : public ::testing::Test {
 protected:
  PacedCopyTest() {
    std::filesystem::create_directories(tmp.file("unc/FS01/DATA"));
    std::filesystem::create_directories(tmp.file("drives/E"));
  }
  std::string unc(const std::string& rest) { return tmp.file("unc/FS01/DATA/" + rest); }
  std::string drive(const std::string& rest) { return tmp.file("drives/E/" + rest); }

  test::TempFolder tmp;
  FileOperations files{linuxFileSystem(), PathRoots{tmp.file("unc"), tmp.file("drives")}};
  TestClock clock;
};

TEST_F(PacedCopyTest, ACopyTakesItsBytesAndASparseOneOnlyItsData) {
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  test::writeFile(unc("plain.bin"), data);
  constexpr off_t kSparse = off_t{64} << 20;
  {
    const int fd = ::open(unc("sparse.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSparse), 0);
    const std::string piece(1 << 19, 'x');  // two half-mebibyte pieces of data
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), kSparse / 2), off_t(piece.size()));
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), kSparse - off_t(piece.size())),
              off_t(piece.size()));
    ::close(fd);
  }
  const auto start = clock.now();
  RatePacer pacer({1 << 20, 0}, clock);  // 1 MiB a second
  {
    ScopedCopyPacer paced(&pacer);
    EXPECT_EQ(copyPacer(), &pacer);
    files.copyFile("\\\\FS01\\DATA\\plain.bin", "E:\\plain.bin");
  }
  EXPECT_EQ(copyPacer(), nullptr);
  EXPECT_EQ(test::readFile(drive("plain.bin")), data);
  // Three mebibytes at one a second, less the burst.
  const double plain = clock.secondsSince(start);
  EXPECT_GE(plain, 2.9 - 1e-6);
  EXPECT_LE(plain, 3.0 + 1e-6);

  struct stat from {
  }, to{};
  bool sparseKept = false;
  {
    ScopedCopyPacer paced(&pacer);
    files.copyFile("\\\\FS01\\DATA\\sparse.img", "E:\\sparse.img");
  }
  ASSERT_EQ(::stat(unc("sparse.img").c_str(), &from), 0);
  ASSERT_EQ(::stat(drive("sparse.img").c_str(), &to), 0);
  EXPECT_EQ(to.st_size, kSparse);
  sparseKept = to.st_blocks * 512 < kSparse / 4;
  if (from.st_blocks * 512 < kSparse / 4) {
    EXPECT_TRUE(sparseKept) << to.st_blocks;
    // Only the mebibyte of data is paid for, not the holes.
    const double sparse = clock.secondsSince(start) - plain;
    EXPECT_GE(sparse, 1.0 - 1e-6);
    EXPECT_LE(sparse, 1.0 + 1e-6);
  }
  EXPECT_EQ(test::readFile(drive("sparse.img")), test::readFile(unc("sparse.img")));
}

// A source without a descriptor goes through the process's buffer, paced a buffer at a time.
TEST_F(PacedCopyTest, ACopyThroughTheBufferIsPacedToo) {
  struct Memory final : ReadableFile {
    std::string data;
    std::size_t at = 0;
    std::size_t read(char* buffer, std::size_t size) override {
      const auto n = std::min(size, data.size() - at);
      std::copy_n(data.data() + at, n, buffer);
      at += n;
      return n;
    }
    std::size_t readAt(char*, std::size_t, std::uint64_t) override { return 0; }
    FileStatus status() override { return {}; }
    void sync() override {}
  } source;
  source.data.assign(2 << 20, 'b');
  auto out = linuxFileSystem()->createNew(drive("buffered.bin"), 0644);
  const auto start = clock.now();
  RatePacer pacer({1 << 20, 0}, clock);
  {
    ScopedCopyPacer paced(&pacer);
    EXPECT_EQ(out->copyFrom(source), source.data.size());
  }
  out->close();
  EXPECT_EQ(test::readFile(drive("buffered.bin")), source.data);
  EXPECT_GE(clock.secondsSince(start), 1.9 - 1e-6);
}

}  // namespace
}  // namespace tarn::platform
