#include "platform/work_pool.h"

#include <algorithm>

namespace tarn::platform {

WorkPool::WorkPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkPool::submit(std::function<void()> task, bool urgent) {
  {
    std::lock_guard lock(mutex_);
    if (urgent) {
      tasks_.push_front(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  ready_.notify_one();
}

void WorkPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // ending, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

TaskGroup::~TaskGroup() {
  std::unique_lock lock(mutex_);
  wakeBelow_ = 1;
  idle_.wait(lock, [&] { return running_ == 0; });
}

void TaskGroup::run(std::function<void()> task, bool urgent) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  pool_.submit(
      [this, task = std::move(task)] {
        std::exception_ptr failure;
        try {
          task();
        } catch (...) {
          failure = std::current_exception();
        }
        // Notified under the lock: the group may be destroyed as soon as a waiter sees zero.
        std::lock_guard lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        // Only a waiter whose bound is reached is woken: one wake-up a task would cost the
        // waiting thread more than the tasks it waits for.
        if (--running_ < wakeBelow_) idle_.notify_all();
      },
      urgent);
}

void TaskGroup::wait() {
  std::unique_lock lock(mutex_);
  wakeBelow_ = 1;
  idle_.wait(lock, [&] { return running_ == 0; });
  wakeBelow_ = 0;
  if (failure_) {
    auto failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void TaskGroup::waitBelow(std::size_t most) {
  std::unique_lock lock(mutex_);
  if (running_ < std::max<std::size_t>(1, most)) return;
  // Woken when half of them are done, so that the caller gives new tasks in runs.
  wakeBelow_ = std::max<std::size_t>(1, most / 2);
  idle_.wait(lock, [&] { return running_ < wakeBelow_; });
  wakeBelow_ = 0;
}

bool TaskGroup::done() {
  std::lock_guard lock(mutex_);
  return running_ == 0;
}

std::vector<std::size_t> splitRuns(std::size_t count, std::size_t parts,
                                   const std::function<bool(std::size_t, std::size_t)>& sameRun,
                                   std::size_t fewest) {
  std::vector<std::size_t> starts{0};
  if (count == 0) return starts;
  fewest = std::max<std::size_t>(1, fewest);
  parts = std::clamp<std::size_t>(parts, 1, (count + fewest - 1) / fewest);
  const std::size_t size = (count + parts - 1) / parts;
  std::size_t at = 0;
  while (at < count) {
    std::size_t end = std::min(count, at + size);
    // Moved forward to a folder's end when one comes within a quarter of a run.
    for (std::size_t i = end, last = std::min(count, end + size / 4); i < last; ++i) {
      if (!sameRun(i - 1, i)) {
        end = i;
        break;
      }
    }
    starts.push_back(end);
    at = end;
  }
  return starts;
}

}  // namespace tarn::platform
