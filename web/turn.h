// A turn that requests take one at a time, in the order they asked, without a thread held while
// they wait: a request that finds the turn taken parks a way to run it again, and the one that
// is done hands the turn straight to the first parked request. A parked request may also run
// again on its own now and then (the host's safety net for a turn handed to a request that went
// away): it keeps its place. The report page takes one per shared procedure. Any thread may call
// these.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tarn::web {

class Turn {
 public:
  using Clock = std::chrono::steady_clock;
  // A turn handed on and not taken within this time (its request ended on the way: the session
  // went, the mode changed) goes to whoever asks next.
  static constexpr std::chrono::seconds kUnclaimed{2};

  // True when the turn is `key`'s now, until done(): it was free, or it was handed to `key`.
  // `key` names one request across its runs (its transport object).
  bool begin(const void* key, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    const bool lapsed = handed_ && now - handedAt_ > kUnclaimed;
    if (busy_ && !lapsed && !(handed_ && owner_ == key)) return false;
    busy_ = true;
    handed_ = false;
    owner_ = key;
    std::erase_if(waiting_, [key](const auto& w) { return w.first == key; });
    return true;
  }

  // For a request that begin() refused: `resume` runs it again when the turn is handed to it (at
  // once when the turn came free meanwhile).
  void park(const void* key, std::function<void()> resume) {
    {
      std::lock_guard lock(mutex_);
      if (busy_) {
        for (auto& w : waiting_)
          if (w.first == key) {
            w.second = std::move(resume);  // parked before: its place stays
            return;
          }
        waiting_.emplace_back(key, std::move(resume));
        return;
      }
    }
    resume();
  }

  // Ends the turn of the request that holds it: the first parked request gets it.
  void done(Clock::time_point now = Clock::now()) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        busy_ = false;
        handed_ = false;
        owner_ = nullptr;
        return;
      }
      owner_ = waiting_.front().first;
      next = std::move(waiting_.front().second);
      waiting_.pop_front();
      handed_ = true;
      handedAt_ = now;
    }
    next();
  }

 private:
  std::mutex mutex_;
  bool busy_ = false;
  bool handed_ = false;  // handed to owner_, who has not run again yet
  const void* owner_ = nullptr;
  Clock::time_point handedAt_;
  std::deque<std::pair<const void*, std::function<void()>>> waiting_;
};

}  // namespace tarn::web
