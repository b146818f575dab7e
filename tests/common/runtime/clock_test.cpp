// The clock: local time as serial dates, and a fixed clock for tests.
#include "common/runtime/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "tests/support/doubles.h"

namespace {

using tarn::runtime::Date;
using tarn::runtime::serialFromCivil;

TEST(Clock, SerialDatesOfCivilTimes) {
  struct Case {
    int y, mo, d, h, mi, s;
    // Whole days count from 1899-12-30 and the fraction is the time of day: 14:05:09 is 14*3600 +
    // 5*60 + 9 = 50709 seconds of 86400. Before day 0 the fraction is subtracted, so 06:00 on day
    // -1 is -1.25, not -0.75.
    double serial;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},
      {1899, 12, 31, 12, 0, 0, 1.5},
      {1900, 1, 1, 0, 0, 0, 2.0},
      {1899, 12, 29, 6, 0, 0, -1.25},  // before day 0 the time still counts forward
      {2000, 2, 29, 0, 0, 0, 36585.0},
      {2001, 3, 7, 14, 5, 9, 36957.0 + 50709.0 / 86400.0},
      {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
    EXPECT_DOUBLE_EQ(serialFromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s).serial, c.serial);
  }
}

TEST(Clock, TheSystemClockGivesLocalTimeToTheSecond) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  const double expected = serialFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                          local.tm_hour, local.tm_min, local.tm_sec)
                              .serial;
  const double now = tarn::runtime::clock().now().serial;
  // The clock is read after std::time, so a second may tick over in between.
  EXPECT_NEAR(now, expected, 2.0 / 86400.0);
  // The day's fraction must come to whole seconds; 1e-6 only absorbs the rounding of a double.
  const double seconds = (now - std::floor(now)) * 86400.0;
  EXPECT_NEAR(seconds, std::round(seconds), 1e-6);
}

TEST(Clock, AScopedClockFixesTheTimeAndRestoresThePrevious) {
  tarn::runtime::Clock* system = &tarn::runtime::clock();
  tarn::test::FixedClock outer(Date{36957.5});
  {
    tarn::runtime::ScopedClock fixOuter(outer);
    EXPECT_EQ(tarn::runtime::clock().now(), Date{36957.5});
    tarn::test::FixedClock inner(Date{1.0});
    {
      tarn::runtime::ScopedClock fixInner(inner);
      EXPECT_EQ(tarn::runtime::clock().now(), Date{1.0});
    }
    // Setting outer while it is installed shows that the scope refers to this object, not to a
    // copy.
    outer.set(Date{40000.25});
    EXPECT_EQ(tarn::runtime::clock().now(), Date{40000.25});
  }
  EXPECT_EQ(&tarn::runtime::clock(), system);
}

}  // namespace
