// A callback run every so often on a thread of its own while a run lasts: the run's record
// shows it is alive and a schedule's lock is renewed even while a single large copy keeps the
// pass from asking its stop check for minutes. Stopped and joined by the destructor.
// The callback must be safe to run beside the pass (its own connection, no shared state).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn::policy::runs {

class Heartbeat {
 public:
  Heartbeat(std::chrono::milliseconds every, std::function<void()> beat);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarn::policy::runs
