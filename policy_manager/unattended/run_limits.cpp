// Reading caps, windows, durations and percentages, and the usage of a volume.
#include "policy_manager/unattended/run_limits.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/runtime/conversions.h"

namespace tarn::policy::runs {

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// HH:MM, hours 0-23 and minutes 0-59; -1 when it is no time of day.
int minuteOfDay(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return -1;
  const auto h = text.substr(0, colon), m = text.substr(colon + 1);
  if (!allDigits(h) || !allDigits(m) || h.size() > 2 || m.size() != 2) return -1;
  const int hour = std::stoi(std::string(h)), minute = std::stoi(std::string(m));
  if (hour > 23 || minute > 59) return -1;
  return hour * 60 + minute;
}

std::string clockText(int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
  return text;
}

int minuteOf(runtime::Date when) {
  const auto p = runtime::splitDate(when);
  return p.hour * 60 + p.minute;
}

}  // namespace

bool TimeWindow::contains(runtime::Date when) const {
  const int m = minuteOf(when);
  if (startMinute < endMinute) return m >= startMinute && m < endMinute;
  return m >= startMinute || m < endMinute;
}

runtime::Date TimeWindow::endAfter(runtime::Date when) const {
  const double day = std::floor(when.serial);
  double end = day + endMinute / 1440.0;
  if (end <= when.serial) end += 1;
  return runtime::Date{end};
}

std::string TimeWindow::text() const {
  return clockText(startMinute) + "-" + clockText(endMinute);
}

TimeWindow parseWindow(std::string_view text) {
  const auto dash = text.find('-');
  const int start = dash == std::string_view::npos ? -1 : minuteOfDay(text.substr(0, dash));
  const int end = dash == std::string_view::npos ? -1 : minuteOfDay(text.substr(dash + 1));
  if (start < 0 || end < 0)
    throw BadValue("the window " + quoted(text) + " is no HH:MM-HH:MM with times of day");
  if (start == end) throw BadValue("the window " + quoted(text) + " is empty");
  return {start, end};
}

std::uint64_t parseSize(std::string_view text, std::string_view what) {
  std::string t(text);
  const std::string original = t;
  auto drop = [&](std::string_view suffix) {
    if (t.size() > suffix.size() &&
        runtime::equalsNoCase(std::string_view(t).substr(t.size() - suffix.size()), suffix)) {
      t.resize(t.size() - suffix.size());
      return true;
    }
    return false;
  };
  if (!drop("iB")) drop("B");
  double unit = 1;
  const char* units = "KMGT";
  if (!t.empty()) {
    const char* u = std::strchr(units, runtime::upperAscii(t.back()));
    if (u && *u) {
      unit = std::pow(1024.0, static_cast<double>(u - units + 1));
      t.pop_back();
    }
  }
  const auto value = runtime::parseNumber(t);
  if (t.empty() || !value || !std::isfinite(*value) || t.find_first_of("&eE") != std::string::npos)
    throw BadValue(std::string(what) + " " + quoted(original) +
                   " is no size (a number with K, M, G or T)");
  const double bytes = std::floor(*value * unit);
  if (bytes < 1) throw BadValue(std::string(what) + " " + quoted(original) + " must be above zero");
  if (bytes > 9.0e18) throw BadValue(std::string(what) + " " + quoted(original) + " is too large");
  return static_cast<std::uint64_t>(bytes);
}

std::int64_t parseCount(std::string_view text, std::string_view what) {
  if (!allDigits(text) || text.size() > 15)
    throw BadValue(std::string(what) + " " + quoted(text) + " is no whole number");
  const auto n = std::stoll(std::string(text));
  if (n < 1) throw BadValue(std::string(what) + " " + quoted(text) + " must be above zero");
  return n;
}

std::int64_t parseDuration(std::string_view text, std::string_view what) {
  std::string_view digits = text;
  std::int64_t unit = 1;
  if (!text.empty() && !allDigits(text.substr(text.size() - 1))) {
    switch (runtime::lowerAscii(text.back())) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        unit = 0;
    }
    digits = text.substr(0, text.size() - 1);
  }
  if (unit == 0 || !allDigits(digits) || digits.size() > 9)
    throw BadValue(std::string(what) + " " + quoted(text) +
                   " is no duration (a whole number with s, m, h or d)");
  const auto n = std::stoll(std::string(digits)) * unit;
  if (n < 1) throw BadValue(std::string(what) + " " + quoted(text) + " must be above zero");
  return n;
}

std::string durationText(std::int64_t seconds) {
  if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

int parseDaily(std::string_view text) {
  constexpr std::string_view prefix = "daily ";
  const int minute =
      text.size() > prefix.size() && runtime::equalsNoCase(text.substr(0, prefix.size()), prefix)
          ? minuteOfDay(text.substr(prefix.size()))
          : -1;
  if (minute < 0) throw BadValue("the time " + quoted(text) + " is no \"daily HH:MM\"");
  return minute;
}

std::string dailyText(int minute) {
  return "daily " + clockText(minute);
}

double parsePercent(std::string_view text, std::string_view what) {
  std::string t(text);
  if (!t.empty() && t.back() == '%') t.pop_back();
  const auto value = runtime::parseNumber(t);
  if (t.empty() || !value || t.find_first_of("&eE") != std::string::npos)
    throw BadValue(std::string(what) + " " + quoted(text) + " is no percentage");
  if (!(*value > 0 && *value < 100))
    throw BadValue(std::string(what) + " " + quoted(text) + " must lie between 0 and 100");
  return *value;
}

VolumeState volumeState(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0)
    throw BadValue("cannot read the usage of " + quoted(path) + ": " + std::strerror(errno));
  const double used = static_cast<double>(vfs.f_blocks - vfs.f_bfree);
  const double usable = used + static_cast<double>(vfs.f_bavail);
  return {usable <= 0 ? 0 : used * 100.0 / usable, usable * static_cast<double>(vfs.f_frsize)};
}

double volumeUsage(const std::string& path) {
  return volumeState(path).percent;
}

runtime::Date addSeconds(runtime::Date date, std::int64_t seconds) {
  return runtime::Date{date.serial + static_cast<double>(seconds) / kSecondsPerDay};
}

std::int64_t secondsBetween(runtime::Date from, runtime::Date to) {
  return std::llround((to.serial - from.serial) * kSecondsPerDay);
}

}  // namespace tarn::policy::runs
