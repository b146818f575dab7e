// The pacer: one token bucket per limit, kept as the time at which the bucket would be full
// again (a take moves that time on by what it costs; it may go once that time, less the burst the
// bucket allows, has come). Takers that come at once are put one after the other in the order
// they took the lock, each waiting for its own due time.
#include "platform/rate_pacer.h"

#include <algorithm>
#include <cmath>

namespace tarn::platform {

namespace rate_pacer_detail {
std::atomic<RatePacer*> copyPacer{nullptr};
}

namespace {

class SteadyPacerClock final : public PacerClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                 time_point deadline) override {
    wake.wait_until(held, deadline);
  }
};

// No wait or burst longer than this (a rate of a file a century is no rate a pass is given).
constexpr double kLongestSeconds = 1e9;

std::chrono::nanoseconds nanoseconds(double seconds) {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::ceil(std::min(seconds, kLongestSeconds) * 1e9)));
}

}  // namespace

PacerClock& steadyPacerClock() {
  static SteadyPacerClock clock;
  return clock;
}

RatePacer::RatePacer(RateLimits limits, PacerClock& clock, std::function<bool()> stopPoll)
    : limits_(limits), clock_(clock), stopPoll_(std::move(stopPoll)) {
  const auto start = clock_.now();
  bytes_.full = files_.full = start;
  if (limits_.bytesPerSecond > 0) {
    const double rate = static_cast<double>(limits_.bytesPerSecond);
    bytes_.secondsPerUnit = 1.0 / rate;
    bytes_.tolerance = nanoseconds(0.1);
    constexpr std::size_t kPage = 4096;
    const auto tenth = static_cast<std::size_t>(limits_.bytesPerSecond / 10) / kPage * kPage;
    chunk_ = std::clamp(tenth, kPage, kMaxChunk);
  }
  if (limits_.filesPerSecond > 0 && std::isfinite(limits_.filesPerSecond)) {
    files_.secondsPerUnit = 1.0 / limits_.filesPerSecond;
    // A tenth of a second's worth, and at least the one file that goes at once.
    files_.tolerance = nanoseconds(std::max(0.1, files_.secondsPerUnit));
  }
}

void RatePacer::takeBytes(std::uint64_t bytes) {
  if (bytes == 0) return;
  take(bytes_, static_cast<double>(bytes), nullptr);
}

bool RatePacer::takeFile(const std::function<bool()>& callerStop) {
  return take(files_, 1.0, callerStop ? &callerStop : nullptr);
}

void RatePacer::release() {
  {
    std::lock_guard held(mutex_);
    released_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool RatePacer::take(Bucket& bucket, double units, const std::function<bool()>* callerStop) {
  if (bucket.secondsPerUnit <= 0 || released()) return true;
  std::unique_lock held(mutex_);
  auto now = clock_.now();
  // An idle bucket fills up to its burst, and no further: the time it was full is at most now.
  bucket.full = std::max(bucket.full, now) + nanoseconds(units * bucket.secondsPerUnit);
  const auto due = bucket.full - bucket.tolerance;
  const bool polled = stopPoll_ || callerStop != nullptr;
  while (now < due) {
    if (released_.load(std::memory_order_relaxed)) return true;
    if (polled) {
      // Asked without the lock: a stop check may take a moment, and others may release.
      held.unlock();
      const bool stopped = stopPoll_ && stopPoll_();
      const bool callerStopped = !stopped && callerStop != nullptr && (*callerStop)();
      held.lock();
      if (stopped || callerStopped) {
        released_.store(true, std::memory_order_release);
        wake_.notify_all();
        return !callerStopped;
      }
      if (released_.load(std::memory_order_relaxed)) return true;
      now = clock_.now();
      if (now >= due) break;
    }
    clock_.waitUntil(wake_, held, polled ? std::min(due, now + kPollSlice) : due);
    now = clock_.now();
  }
  return true;
}

}  // namespace tarn::platform
