/*
 * Splits a millisecond count into a calendar date and a time of day, and builds the reading,
 * adding and subtracting of date parts on that split. Division rounds down throughout the split,
 * so that moments before 30 December 1899, which are negative, fall on the right day with a time
 * of day that is not negative. Month arithmetic goes through the calendar, while shorter steps are
 * plain additions of milliseconds. Results that do not fit come back as nothing, and the caller
 * words the error. The functions keep no state; they share only constant tables and limits.
 */
#include "engine/date_parts.h"

#include <algorithm>
#include <climits>
#include <string>

#include "common/runtime/conversions.h"
#include "engine/dates.h"

namespace tarn::ado::embedded {

namespace {

constexpr std::int64_t kEpochDays = runtime::kSerialEpochDays;

// Division rounded down rather than towards zero, for a positive b: floorDiv(-1, 7) is -1, where
// -1 / 7 is 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A day number of the engine's count (0 is 30 December 1899).
std::int64_t dayOf(std::int64_t y, int m, int d) {
  return runtime::daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpochDays;
}

// A moment taken apart. tod stays within 0 to kDayMs - 1 even when days is negative.
struct Civil {
  std::int64_t days, tod;  // the day and the milliseconds into it
  int y, m, d;
};

// For example -1 gives day -1 and tod kDayMs - 1, the last millisecond of 29 December 1899.
Civil civilOf(std::int64_t ms) {
  Civil c{};
  c.days = floorDiv(ms, kDayMs);
  c.tod = ms - c.days * kDayMs;
  runtime::civilFromDays(c.days + kEpochDays, c.y, c.m, c.d);
  return c;
}

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Sunday is 1: day 0 of the count was a Saturday.
int weekdayOf(std::int64_t days) {
  // The additions keep the remainder from going negative: day 0 gives 7 (Saturday), day 1 gives 1
  // (Sunday) and day -1 gives 6 (Friday).
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

// This is day -53688, the lower bound that movedDate in engine/date_functions.cpp writes as a
// number; the two must agree.
const std::int64_t kFirstDatetime = dayOf(1753, 1, 1) * kDayMs;
// The last moment of 9999 a datetime takes is 23:59:59.998, which the server's 300ths of a second
// round down to .997; .999 rounds up into the year 10000.
const std::int64_t kLastDatetime = dayOf(10000, 1, 1) * kDayMs - 2;

struct Named {
  const char* name;
  DatePart part;
};
// The full name comes first for each part, because datePartName returns the first match. Note that
// y is the day of the year, not the year, and n is the minute.
constexpr Named kNames[] = {
    {"year", DatePart::Year},
    {"yy", DatePart::Year},
    {"yyyy", DatePart::Year},
    {"quarter", DatePart::Quarter},
    {"qq", DatePart::Quarter},
    {"q", DatePart::Quarter},
    {"month", DatePart::Month},
    {"mm", DatePart::Month},
    {"m", DatePart::Month},
    {"dayofyear", DatePart::DayOfYear},
    {"dy", DatePart::DayOfYear},
    {"y", DatePart::DayOfYear},
    {"day", DatePart::Day},
    {"dd", DatePart::Day},
    {"d", DatePart::Day},
    {"week", DatePart::Week},
    {"wk", DatePart::Week},
    {"ww", DatePart::Week},
    {"weekday", DatePart::Weekday},
    {"dw", DatePart::Weekday},
    {"hour", DatePart::Hour},
    {"hh", DatePart::Hour},
    {"minute", DatePart::Minute},
    {"mi", DatePart::Minute},
    {"n", DatePart::Minute},
    {"second", DatePart::Second},
    {"ss", DatePart::Second},
    {"s", DatePart::Second},
    {"millisecond", DatePart::Millisecond},
    {"ms", DatePart::Millisecond},
    {"microsecond", DatePart::Microsecond},
    {"mcs", DatePart::Microsecond},
    {"nanosecond", DatePart::Nanosecond},
    {"ns", DatePart::Nanosecond},
};

}  // namespace

std::optional<DatePart> datePartNamed(std::string_view name) {
  for (const Named& n : kNames)
    if (runtime::equalsNoCase(name, n.name)) return n.part;
  return std::nullopt;
}

std::string_view datePartName(DatePart part) {
  for (const Named& n : kNames)
    if (n.part == part) return n.name;
  return "day";
}

std::int64_t datePartOf(std::int64_t ms, DatePart part) {
  const Civil c = civilOf(ms);
  switch (part) {
    case DatePart::Year:
      return c.y;
    case DatePart::Quarter:
      return (c.m - 1) / 3 + 1;
    case DatePart::Month:
      return c.m;
    case DatePart::DayOfYear:
      return c.days - dayOf(c.y, 1, 1) + 1;
    case DatePart::Day:
      return c.d;
    // Week 1 begins on 1 January whatever its weekday, and each Sunday starts the next one. In
    // 2022, 1 January is a Saturday: (0 + 7 - 1) / 7 + 1 is week 1, and 2 January gives (1 + 7 -
    // 1) / 7 + 1, week 2.
    case DatePart::Week: {
      const std::int64_t jan1 = dayOf(c.y, 1, 1);
      return (c.days - jan1 + weekdayOf(jan1) - 1) / 7 + 1;
    }
    case DatePart::Weekday:
      return weekdayOf(c.days);
    case DatePart::Hour:
      return c.tod / 3600000;
    case DatePart::Minute:
      return c.tod / 60000 % 60;
    case DatePart::Second:
      return c.tod / 1000 % 60;
    case DatePart::Millisecond:
      return c.tod % 1000;
    // Microseconds and nanoseconds count from the start of the second, so they include the
    // milliseconds: 123 ms reads as 123000 microseconds.
    case DatePart::Microsecond:
      return c.tod % 1000 * 1000;
    case DatePart::Nanosecond:
      return c.tod % 1000 * 1000000;
  }
  return 0;
}

std::optional<std::int64_t> dateAdded(std::int64_t ms, DatePart part, std::int64_t n) {
  // Far beyond any datetime, so that what follows cannot overflow.
  if (n > 4LL * INT32_MAX || n < -4LL * INT32_MAX) return std::nullopt;
  // Exactly one of the two ways is chosen: a step other than 0 means a fixed length in
  // milliseconds, and a step left at 0 means calendar months.
  std::int64_t months = 0, step = 0;
  switch (part) {
    case DatePart::Year:
      months = 12 * n;
      break;
    case DatePart::Quarter:
      months = 3 * n;
      break;
    case DatePart::Month:
      months = n;
      break;
    case DatePart::DayOfYear:
    case DatePart::Day:
    case DatePart::Weekday:
      step = kDayMs;
      break;
    case DatePart::Week:
      step = 7 * kDayMs;
      break;
    case DatePart::Hour:
      step = 3600000;
      break;
    case DatePart::Minute:
      step = 60000;
      break;
    case DatePart::Second:
      step = 1000;
      break;
    case DatePart::Millisecond:
      step = 1;
      break;
    case DatePart::Microsecond:
    case DatePart::Nanosecond:
      return std::nullopt;
  }
  std::int64_t moved;
  if (step != 0) {
    // With the limit on n above, the largest product, in weeks, is about 5.2e18 and stays below
    // the 64-bit limit of about 9.2e18.
    moved = ms + n * step;
  } else {
    const Civil c = civilOf(ms);
    // Months are counted from year 0 so that carrying into another year is one division. 31
    // January 2024 plus 1 month: 24288 + 0 + 1 = 24289, which is year 2024, month 2, and the day
    // is cut to 29.
    const std::int64_t total = c.y * 12 + (c.m - 1) + months;
    const std::int64_t y = floorDiv(total, 12);
    const int m = static_cast<int>(total - y * 12) + 1;
    if (y < 1753 || y > 9999) return std::nullopt;
    moved = dayOf(y, m, std::min(c.d, daysInMonth(y, m))) * kDayMs + c.tod;
  }
  if (!inDatetimeRange(moved)) return std::nullopt;
  return moved;
}

// Years, quarters and months are compared as running numbers and the days within them ignored, so
// 31 December 2023 to 1 January 2024 is one year.
std::optional<std::int64_t> dateDiff(DatePart part, std::int64_t from, std::int64_t to) {
  const Civil a = civilOf(from), b = civilOf(to);
  std::int64_t r = 0;
  switch (part) {
    case DatePart::Year:
      r = b.y - a.y;
      break;
    case DatePart::Quarter:
      r = (b.y * 4 + (b.m - 1) / 3) - (a.y * 4 + (a.m - 1) / 3);
      break;
    case DatePart::Month:
      r = (b.y * 12 + b.m) - (a.y * 12 + a.m);
      break;
    case DatePart::DayOfYear:
    case DatePart::Day:
    case DatePart::Weekday:
      r = b.days - a.days;
      break;
    // Saturday, day 7, to Sunday, day 8, is one week: floorDiv(7, 7) - floorDiv(6, 7) = 1 - 0.
    case DatePart::Week:
      // Weeks start on Sunday, day 1 of the count.
      r = floorDiv(b.days - 1, 7) - floorDiv(a.days - 1, 7);
      break;
    // Each end is rounded down to its own unit before subtracting, so 10:59 to 11:00 counts as one
    // hour.
    case DatePart::Hour:
      r = floorDiv(to, 3600000) - floorDiv(from, 3600000);
      break;
    case DatePart::Minute:
      r = floorDiv(to, 60000) - floorDiv(from, 60000);
      break;
    case DatePart::Second:
      r = floorDiv(to, 1000) - floorDiv(from, 1000);
      break;
    case DatePart::Millisecond:
      r = to - from;
      break;
    case DatePart::Microsecond:
      r = (to - from) * 1000;
      break;
    case DatePart::Nanosecond:
      r = (to - from) * 1000000;
      break;
  }
  // In milliseconds an int covers a little under 25 days: 24 days are 2073600000 and fit, 25 days
  // are 2160000000 and do not.
  if (r < INT32_MIN || r > INT32_MAX) return std::nullopt;
  return r;
}

bool inDatetimeRange(std::int64_t ms) {
  return ms >= kFirstDatetime && ms <= kLastDatetime;
}

// The seconds are what remains above the minute rounded down: 12:00:29.998 stays 12:00, and
// 12:00:29.999 becomes 12:01.
std::int64_t smalldatetimeRounded(std::int64_t ms) {
  const std::int64_t minute = floorDiv(ms, 60000);
  return (minute + (ms - minute * 60000 > 29998 ? 1 : 0)) * 60000;
}

// Meant for a moment already rounded to the minute: the upper end is 23:59:00 exactly, so 23:59:10
// on the last day is outside.
bool inSmalldatetimeRange(std::int64_t ms) {
  return ms >= dayOf(1900, 1, 1) * kDayMs && ms <= dayOf(2079, 6, 6) * kDayMs + 1439 * 60000;
}

}  // namespace tarn::ado::embedded
