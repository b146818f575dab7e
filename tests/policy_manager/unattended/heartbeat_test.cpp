// The heartbeat beats on its own thread while its owner is busy, passes over a beat that fails,
// and stops with its owner.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "common/runtime/error.h"
#include "policy_manager/unattended/heartbeat.h"

namespace tarn::policy::runs {
namespace {

TEST(HeartbeatTest, BeatsWhileItsOwnerIsBusyAndStopsWithIt) {
  std::atomic<int> beats{0};
  std::promise<void> second;
  {
    Heartbeat alive(std::chrono::seconds(1), [&] {
      // The first beat fails, as a catalogue away for a moment does; the next comes all the same.
      if (++beats == 1) throw runtime::RuntimeError(-2147467259, "gone for a moment");
      if (beats == 2) second.set_value();
    });
    // The owner does nothing but wait: the beats come from the heartbeat's own thread.
    ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  const int after = beats;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(beats, after);
}

}  // namespace
}  // namespace tarn::policy::runs
