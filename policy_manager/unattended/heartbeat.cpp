// The heartbeat's thread.
#include "policy_manager/unattended/heartbeat.h"

#include "common/runtime/error.h"

namespace tarn::policy::runs {

Heartbeat::Heartbeat(std::chrono::milliseconds every, std::function<void()> beat)
    : thread_([this, every, beat = std::move(beat)] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
          lock.unlock();
          // A catalogue away for a moment misses one beat; the next one tries again.
          runtime::passOver(beat);
          lock.lock();
        }
      }) {}

Heartbeat::~Heartbeat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace tarn::policy::runs
