// Reading the bounds of a run: every bad value refused with a message naming it, and the window
// over midnight.
#include "policy_manager/unattended/run_limits.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/runtime/conversions.h"

namespace tarn::policy::runs {
namespace {

// Checks how the text of a run's limits becomes plain numbers, and that text it cannot use throws
// BadValue with an exact message. One test reads good values, one walks a table of bad ones, and
// one asks windows about instants. This helper pins those instants to 4 January 2027, so just the
// time of day varies.
runtime::Date at(int hour, int minute) {
  return runtime::makeDate({2027, 1, 4, hour, minute, 0});
}

TEST(RunLimitsTest, GoodValuesRead) {
  EXPECT_EQ(parseSize("500", "--max-bytes"), 500u);
  EXPECT_EQ(parseSize("64K", "--max-bytes"), 65536u);
  // K, M and G count in 1024s however the suffix is spelt: 1.5 * 1024 * 1024 = 1572864. The 2gb
  // below is one more than a signed 32-bit integer holds.
  EXPECT_EQ(parseSize("1.5MiB", "--max-bytes"), 1572864u);
  EXPECT_EQ(parseSize("2gb", "--max-bytes"), 2147483648u);
  EXPECT_EQ(parseCount("12", "--max-files"), 12);
  EXPECT_EQ(parseDuration("90", "--every"), 90);
  EXPECT_EQ(parseDuration("15m", "--every"), 900);
  EXPECT_EQ(parseDuration("1d", "--every"), 86400);
  EXPECT_EQ(durationText(7200), "2h");
  // 7200 is a whole number of hours, but 90 is no whole number of minutes, so it stays in seconds.
  EXPECT_EQ(durationText(90), "90s");
  // A time of day is kept as minutes after midnight: 2 * 60 + 30 = 150.
  EXPECT_EQ(parseDaily("daily 02:30"), 150);
  EXPECT_EQ(dailyText(150), "daily 02:30");
  EXPECT_DOUBLE_EQ(parsePercent("80%", "the high mark"), 80);
  EXPECT_EQ(parseWindow("22:00-06:00").text(), "22:00-06:00");
}

TEST(RunLimitsTest, BadValuesAreRefusedByName) {
  const struct {
    std::function<void()> read;
    const char* message;
  } cases[] = {
      {[] { parseSize("0", "--max-bytes"); }, "--max-bytes \"0\" must be above zero"},
      {[] { parseSize("ten", "--max-bytes"); },
       "--max-bytes \"ten\" is no size (a number with K, M, G or T)"},
      {[] { parseSize("1e3", "--max-bytes"); },
       "--max-bytes \"1e3\" is no size (a number with K, M, G or T)"},
      {[] { parseCount("0", "--max-files"); }, "--max-files \"0\" must be above zero"},
      {[] { parseCount("-3", "--max-files"); }, "--max-files \"-3\" is no whole number"},
      {[] { parseDuration("0m", "--every"); }, "--every \"0m\" must be above zero"},
      {[] { parseDuration("5w", "--every"); },
       "--every \"5w\" is no duration (a whole number with s, m, h or d)"},
      {[] { parseDaily("daily 24:00"); }, "the time \"daily 24:00\" is no \"daily HH:MM\""},
      {[] { parseDaily("02:00"); }, "the time \"02:00\" is no \"daily HH:MM\""},
      {[] { parseDaily("daily 2:5"); }, "the time \"daily 2:5\" is no \"daily HH:MM\""},
      {[] { parseWindow("09:00-25:00"); },
       "the window \"09:00-25:00\" is no HH:MM-HH:MM with times of day"},
      {[] { parseWindow("09:00-09:00"); }, "the window \"09:00-09:00\" is empty"},
      {[] { parsePercent("100", "the high mark"); },
       "the high mark \"100\" must lie between 0 and 100"},
      {[] { parsePercent("0", "the low mark"); }, "the low mark \"0\" must lie between 0 and 100"},
      {[] { parsePercent("half", "the low mark"); }, "the low mark \"half\" is no percentage"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached when the read did not throw. An exception of another type leaves the loop and
      // fails the whole test.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const BadValue& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RunLimitsTest, AWindowOverMidnightHoldsBothEndsAndEndsTheNextMorning) {
  // The start is later than the end, so the window wraps: 22:00 belongs to it, 06:00 no longer
  // does.
  const auto night = parseWindow("22:00-06:00");
  EXPECT_TRUE(night.contains(at(23, 0)));
  EXPECT_TRUE(night.contains(at(5, 59)));
  EXPECT_FALSE(night.contains(at(6, 0)));
  EXPECT_FALSE(night.contains(at(12, 0)));
  // From 23:00 the end falls on the next date, from 01:00 on the same one.
  EXPECT_EQ(runtime::formatDate(night.endAfter(at(23, 0))), "1/5/2027 6:00:00 AM");
  EXPECT_EQ(runtime::formatDate(night.endAfter(at(1, 0))), "1/4/2027 6:00:00 AM");
  const auto day = parseWindow("09:00-17:00");
  EXPECT_TRUE(day.contains(at(9, 0)));
  EXPECT_FALSE(day.contains(at(17, 0)));
  EXPECT_FALSE(day.contains(at(8, 59)));
}

}  // namespace
}  // namespace tarn::policy::runs
