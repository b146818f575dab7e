// A few threads for file work done side by side (the passes' copies, renames and removals), and
// a group that waits for the tasks it started. Tasks are taken in the order they came, except
// those given urgently, which go before every task still waiting: the commit of a batch is not
// held up behind the copies of the next one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::platform {

class WorkPool {
 public:
  explicit WorkPool(std::size_t threads);
  // Waits for the tasks already given, then ends the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void submit(std::function<void()> task, bool urgent = false);
  std::size_t threads() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// Tasks started through one group and waited for together. A task that throws has its first
// exception kept and rethrown by wait(); the group's other tasks still run. A group must be
// waited for before it is destroyed (the destructor waits, and drops an exception).
class TaskGroup {
 public:
  explicit TaskGroup(WorkPool& pool) : pool_(pool) {}
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task, bool urgent = false);
  // Until every task started is done; rethrows the first exception of one.
  void wait();
  // Returns at once while fewer than `most` tasks started are still to be done; else waits
  // until half of them are (without rethrowing). One thread waits at a time.
  void waitBelow(std::size_t most);
  // Whether every task started is done, without waiting.
  bool done();
  std::size_t threads() const { return pool_.threads(); }

 private:
  WorkPool& pool_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::size_t wakeBelow_ = 0;  // a waiter is woken once fewer tasks than this are running
  std::exception_ptr failure_;
};

// Splits `count` steps into runs for side-by-side work: at most `parts` runs of consecutive
// steps, each ending where `sameRun(i - 1, i)` is false if a boundary is near, so that a run
// stays within a folder where it can. Returns the index where each run begins, then `count`
// (just {0} for no steps).
// A run holds at least `fewest` steps (the last one excepted): a few steps are not worth a
// thread each.
std::vector<std::size_t> splitRuns(std::size_t count, std::size_t parts,
                                   const std::function<bool(std::size_t, std::size_t)>& sameRun,
                                   std::size_t fewest = 1);

}  // namespace tarn::platform
