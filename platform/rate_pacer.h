// A pace for work that must not go faster than a given rate: bytes per second and files per
// second, each held from the pacer's start by a token bucket with a small burst (a tenth of a
// second's worth, at least one file). A taker that would go over the rate is made to wait on a
// condition variable until its share is due; release() ends every wait at once and lets all later
// takes through, so a stopped pass finishes the files in flight at full speed.
// The copies of this process (WritableFile::copyFrom and the Linux file system's copies) take
// their bytes from the copy pacer while one is installed (ScopedCopyPacer).
// Thread safety: one pacer may be shared by any number of threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace tarn::platform {

// The clock a pacer measures with and waits on: the steady clock, or a test's own.
class PacerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PacerClock() = default;
  virtual time_point now() = 0;
  // Waits on `wake` (whose mutex `held` holds) until `deadline`, or until notified; it may return
  // earlier, and the caller looks at the time again.
  virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& held,
                         time_point deadline) = 0;
};

// The steady clock, waiting for real.
PacerClock& steadyPacerClock();

struct RateLimits {
  std::uint64_t bytesPerSecond = 0;  // 0: no limit
  double filesPerSecond = 0;         // 0 (or less): no limit
  bool any() const { return bytesPerSecond > 0 || filesPerSecond > 0; }
};

class RatePacer {
 public:
  // How long a wait goes between two looks at the stop poll.
  static constexpr std::chrono::milliseconds kPollSlice{50};
  // The largest piece a paced copy writes at once.
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

  // `stopPoll`, when given, is asked every kPollSlice while a take waits, from the waiting thread
  // and without the pacer's lock: true releases the pacer. It must be quick and callable from any
  // thread that takes. `clock` must outlive the pacer.
  explicit RatePacer(RateLimits limits, PacerClock& clock = steadyPacerClock(),
                     std::function<bool()> stopPoll = {});
  RatePacer(const RatePacer&) = delete;
  RatePacer& operator=(const RatePacer&) = delete;

  // Returns once `bytes` more keep the byte rate (at once without a byte limit, or once released).
  void takeBytes(std::uint64_t bytes);
  // Returns once one more file keeps the file rate. `callerStop`, when given, is asked by this
  // call only, every kPollSlice while it waits (the thread that runs a pass, asking its own stop
  // check): true releases the pacer and returns false. True otherwise.
  bool takeFile(const std::function<bool()>& callerStop = {});

  // Ends every wait and lets every later take through at once. Idempotent.
  void release();
  bool released() const { return released_.load(std::memory_order_acquire); }

  const RateLimits& limits() const { return limits_; }
  // The piece a paced copy writes at once: about a tenth of a second at the byte rate, a multiple
  // of 4 KiB from 4 KiB to kMaxChunk (kMaxChunk without a byte limit).
  std::size_t chunkBytes() const { return chunk_; }

 private:
  // One limit: the time at which the bucket would be full again (the theoretical arrival time of
  // the next unit), how long one unit costs, and how far ahead of the rate a take may go.
  struct Bucket {
    double secondsPerUnit = 0;  // 0: no limit
    std::chrono::nanoseconds tolerance{0};
    PacerClock::time_point full;
  };
  bool take(Bucket& bucket, double units, const std::function<bool()>* callerStop);

  const RateLimits limits_;
  PacerClock& clock_;
  const std::function<bool()> stopPoll_;
  std::size_t chunk_ = kMaxChunk;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> released_{false};
  Bucket bytes_, files_;
};

// The pacer of the copies made through this process; null when none is installed. One atomic load.
namespace rate_pacer_detail {
extern std::atomic<RatePacer*> copyPacer;
}
inline RatePacer* copyPacer() {
  return rate_pacer_detail::copyPacer.load(std::memory_order_acquire);
}

// Installs `pacer` (null: none) as the copy pacer for this object's lifetime, then puts back the
// one before. Scopes are meant to nest on one thread (one pass at a time paces the copies); the
// pacer must outlive the copies that may still be taking from it.
class ScopedCopyPacer {
 public:
  explicit ScopedCopyPacer(RatePacer* pacer)
      : previous_(rate_pacer_detail::copyPacer.exchange(pacer, std::memory_order_acq_rel)) {}
  ~ScopedCopyPacer() { rate_pacer_detail::copyPacer.store(previous_, std::memory_order_release); }
  ScopedCopyPacer(const ScopedCopyPacer&) = delete;
  ScopedCopyPacer& operator=(const ScopedCopyPacer&) = delete;

 private:
  RatePacer* previous_;
};

}  // namespace tarn::platform
