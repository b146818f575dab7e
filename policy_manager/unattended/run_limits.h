// What bounds an unattended run and how its values are read from a command line or a schedule's
// row: caps on files and bytes, a daily time window, durations, a daily time, percentages, and
// the usage of a volume. Every reader refuses a bad value with BadValue naming it.
// Pure functions apart from volumeUsage (statvfs); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::policy::runs {

// A value that cannot be used; the text says which value and why.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A daily window HH:MM-HH:MM in local time; one that ends before it starts runs over midnight.
struct TimeWindow {
  int startMinute = 0, endMinute = 0;  // minutes after midnight
  bool contains(runtime::Date when) const;
  // The end of the window that `when` lies in (a window over midnight ends the next day).
  runtime::Date endAfter(runtime::Date when) const;
  std::string text() const;
};
TimeWindow parseWindow(std::string_view text);

// "500", "64K", "1.5M", "2G", "1T" (units of 1024, an optional trailing B or iB); above zero.
std::uint64_t parseSize(std::string_view text, std::string_view what);
// A whole number above zero.
std::int64_t parseCount(std::string_view text, std::string_view what);
// "90s", "15m", "2h", "1d" (a bare number is seconds); above zero. In seconds.
std::int64_t parseDuration(std::string_view text, std::string_view what);
// "30s", "15m", "2h", "1d" back from seconds, in the largest unit that divides them.
std::string durationText(std::int64_t seconds);
// "daily HH:MM" -> minutes after midnight.
int parseDaily(std::string_view text);
std::string dailyText(int minute);
// A percentage strictly between 0 and 100.
double parsePercent(std::string_view text, std::string_view what);

// How full the file system holding `path` is, as df counts it: used blocks against used and
// available ones, in percent. Raises BadValue when the path cannot be looked at.
double volumeUsage(const std::string& path);
// The same with the size that percentage is of, in bytes.
struct VolumeState {
  double percent = 0;
  double usableBytes = 0;
};
VolumeState volumeState(const std::string& path);

// A date moved on by whole seconds.
runtime::Date addSeconds(runtime::Date date, std::int64_t seconds);
// The seconds from `from` to `to` (negative when `to` is earlier), to the nearest second.
std::int64_t secondsBetween(runtime::Date from, runtime::Date to);

}  // namespace tarn::policy::runs
