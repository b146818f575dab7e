/*
 * Converts between date texts and the engine's milliseconds since 30 December 1899. Reading walks
 * a cursor once over the trimmed text: first a date in one of several forms, then an optional
 * time, and whatever is left over makes the text invalid. Writing goes the other way, splitting
 * the milliseconds into day and time of day with the day rounded down, and yields either the
 * stored form or one of the numbered styles. The stored form has a fixed width and its fields run
 * from year to millisecond, so for years of four digits comparing texts also compares moments.
 */
#include "engine/dates.h"

#include <cctype>
#include <cstdio>

#include "common/runtime/conversions.h"
#include "engine/text.h"

namespace tarn::ado::embedded {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

using runtime::civilFromDays;
using runtime::daysFromCivil;
constexpr std::int64_t kEpochDays = runtime::kSerialEpochDays;

// The month is checked before it indexes the table. Years outside 1753 to 9999 are refused here,
// so a parsed date never falls before datetime begins.
bool validDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1753 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int max = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

// A reading position in a text it does not own. The methods test for the end themselves, and one
// that finds nothing it wants leaves the position where it was.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool done() const { return i >= s.size(); }
  // Reads at most maxCount digits and leaves further ones unread for the caller to trip over. Nine
  // digits is the most that fits an int whatever they are. The count matters as well as the value:
  // it tells 24 from 0024.
  bool digits(int& value, int& count, int maxCount = 9) {
    value = 0;
    count = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && count < maxCount) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++count;
    }
    return count > 0;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

// h:mm[:ss[.fff|:fff]][ ][AM|PM], or h AM|PM.
bool parseTime(Cursor& c, std::int64_t& ms) {
  int h = 0, n = 0, mi = 0, se = 0, frac = 0;
  if (!c.digits(h, n, 2)) return false;
  bool hasMinutes = false;
  if (c.eat(':')) {
    if (!c.digits(mi, n, 2)) return false;
    hasMinutes = true;
    if (c.eat(':')) {
      if (!c.digits(se, n, 2)) return false;
      if (c.eat('.') || c.eat(':')) {
        int fd = 0;
        if (!c.digits(frac, fd, 3)) return false;
        // The digits are a decimal fraction of a second, so they are padded on the right: .5
        // becomes 500 ms, not 5.
        while (fd < 3) {
          frac *= 10;
          ++fd;
        }
        int extra, en;
        c.digits(extra, en);  // finer digits are dropped
      }
    }
  }
  c.blanks();
  bool pm = false, am = false;
  if (c.i + 2 <= c.s.size()) {
    std::string_view marker = c.s.substr(c.i, 2);
    am = runtime::equalsNoCase(marker, "AM");
    pm = runtime::equalsNoCase(marker, "PM");
    if (am || pm) c.i += 2;
  }
  // A bare number is no time: 12 is refused, while 12:00 and 12 AM are taken.
  if (!hasMinutes && !am && !pm) return false;
  // On the twelve-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13. Hour 0 or
  // 13 with a marker is refused.
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  if (h > 23 || mi > 59 || se > 59) return false;
  ms = ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + se) * 1000 + frac;
  return true;
}

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// A month written as its English name or the name's first three letters; 0 when it is neither.
int monthNamed(std::string_view word) {
  // The whole word must match, so Sept is not a month.
  for (int m = 0; m < 12; ++m)
    if (runtime::equalsNoCase(word, kMonths[m]) || runtime::equalsNoCase(word, kMonthNames[m]))
      return m + 1;
  return 0;
}

// The word of letters at the cursor.
std::string_view wordAt(Cursor& c) {
  // The cursor moves past the word even if it turns out to be no month; a caller that wants to
  // read it again must put the position back. Without a letter the result is empty.
  const std::size_t from = c.i;
  while (!c.done() && std::isalpha(static_cast<unsigned char>(c.s[c.i]))) ++c.i;
  return c.s.substr(from, c.i - from);
}

// Up to two digits, 49 becomes 2049 and 50 becomes 1950. Longer years are taken as written, so
// 0049 stays 49 and validDate then refuses it.
int twoDigitYear(int y, int count) {
  if (count <= 2) return y < 50 ? 2000 + y : 1900 + y;
  return y;
}

}  // namespace

// Checks the shape alone, not the values: month 99 passes. The length is tested first because the
// loop indexes both texts up to 23.
bool isCanonicalDate(std::string_view s) {
  // yyyy-mm-dd hh:mm:ss.fff, the stored form of datetime columns.
  if (s.size() != 23) return false;
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd";
  for (std::size_t i = 0; i < 23; ++i) {
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != kShape[i])
      return false;
  }
  return true;
}

std::optional<std::int64_t> parseDateMillis(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.empty()) return std::nullopt;
  Cursor c{s};
  // These defaults fill in what the text leaves out: a time alone falls on 1 January 1900, a year
  // alone on its first day.
  int y = 1900, m = 1, d = 1;
  std::int64_t tod = 0;
  bool haveDate = false;
  std::size_t start = c.i;
  int a, na;
  if (std::isalpha(static_cast<unsigned char>(s[0]))) {
    // Mon [d][,] yyyy: "Apr 24 2024", "April 24, 2024", "Apr 2024" (the first of the month).
    m = monthNamed(wordAt(c));
    if (!m) return std::nullopt;
    c.blanks();
    int first, nf;
    if (!c.digits(first, nf, 4)) return std::nullopt;
    // Four digits after the month are the year and the day stays 1; one or two are the day, and a
    // year must follow.
    if (nf == 4) {
      y = first;
    } else {
      if (nf > 2) return std::nullopt;
      d = first;
      c.eat(',');
      c.blanks();
      if (!c.digits(y, na, 4)) return std::nullopt;
      y = twoDigitYear(y, na);
    }
    haveDate = true;
  } else if (c.digits(a, na)) {
    const std::size_t afterDigits = c.i;
    c.blanks();
    const int named = na <= 2 ? monthNamed(wordAt(c)) : 0;
    // The word may be the AM of "10 AM", so the cursor goes back to just after the number for the
    // tests below.
    if (!named) c.i = afterDigits;
    if (named) {
      // d Mon[,] yyyy: "18 July 2022", "24 Apr, 2024".
      m = named;
      d = a;
      c.eat(',');
      c.blanks();
      if (!c.digits(y, na, 4)) return std::nullopt;
      y = twoDigitYear(y, na);
      haveDate = true;
    } else if (!c.done() && (s[c.i] == '-' || s[c.i] == '/' || s[c.i] == '.') && na <= 4) {
      char sep = s[c.i++];
      int b, nb, e, ne;
      // The second separator must be the same as the first: 4/5-2024 is refused.
      if (!c.digits(b, nb, 2) || !c.eat(sep) || !c.digits(e, ne, 4)) return std::nullopt;
      // The length of the first number decides the order: 2024-04-05 is year first, while 4/5/24
      // is month first and means 5 April 2024.
      if (na == 4) {  // yyyy-mm-dd
        y = a;
        m = b;
        d = e;
        if (ne > 2) return std::nullopt;
      } else {  // m/d/y
        m = a;
        d = b;
        y = twoDigitYear(e, ne);
      }
      haveDate = true;
    } else if ((na == 8 || na == 6 || na == 4) && (c.done() || s[c.i] == ' ' || s[c.i] == 'T')) {
      // yyyymmdd, yymmdd, or a year alone (its first day).
      if (na == 8) {
        // 20240424 splits into 2024, 202404 % 100 = 4 and 24.
        y = a / 10000;
        m = a / 100 % 100;
        d = a % 100;
      } else if (na == 6) {
        // The count is given as 2 because leading zeros are lost in the number: 050424 is read as
        // 50424, whose year part 5 must still become 2005.
        y = twoDigitYear(a / 10000, 2);
        m = a / 100 % 100;
        d = a % 100;
      } else {
        y = a;
      }
      haveDate = true;
    } else {
      // The number already read was the hour, so parseTime has to start again from it.
      c.i = start;  // a time alone
    }
  } else {
    return std::nullopt;
  }
  // Must come before daysFromCivil below, so that 30 February is refused rather than turned into
  // some other day.
  if (haveDate && !validDate(y, m, d)) return std::nullopt;
  c.blanks();
  if (!c.done() && s[c.i] == 'T' && haveDate) ++c.i;
  if (!c.done()) {
    if (!parseTime(c, tod)) return std::nullopt;
    c.blanks();
    // Text left after the time makes the whole value invalid instead of being ignored.
    if (!c.done()) return std::nullopt;
  } else if (!haveDate) {
    return std::nullopt;
  }
  std::int64_t days =
      daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpochDays;
  return days * kDayMs + tod;
}

std::string canonicalDate(std::int64_t millis) {
  // Rounds the day down for negative values as well: for -1 it is -((1 + kDayMs - 1) / kDayMs) =
  // -1, which leaves a time of day of kDayMs - 1.
  std::int64_t days = millis >= 0 ? millis / kDayMs : -((-millis + kDayMs - 1) / kDayMs);
  std::int64_t tod = millis - days * kDayMs;
  int y, m, d;
  civilFromDays(days + kEpochDays, y, m, d);
  const int hh = static_cast<int>(tod / 3600000), mi = static_cast<int>(tod / 60000 % 60),
            ss = static_cast<int>(tod / 1000 % 60), ms = static_cast<int>(tod % 1000);
  char buf[32];
  // The digit writer below has no sign and a fixed width of four for the year, so other years take
  // the slower way.
  if (y < 0 || y > 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
    return buf;
  }
  // Every stored datetime passes here: written digit by digit, as "%04d-%02d-%02d ..." would.
  char* p = buf;
  auto digits = [&p](int v, int width) {
    // Fills the field from its last digit backwards, which gives the leading zeros: 7 in width 2
    // is written as 07.
    for (int k = width - 1; k >= 0; --k, v /= 10) p[k] = static_cast<char>('0' + v % 10);
    p += width;
  };
  digits(y, 4);
  *p++ = '-';
  digits(m, 2);
  *p++ = '-';
  digits(d, 2);
  *p++ = ' ';
  digits(hh, 2);
  *p++ = ':';
  digits(mi, 2);
  *p++ = ':';
  digits(ss, 2);
  *p++ = '.';
  digits(ms, 3);
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

double millisToSerial(std::int64_t millis) {
  std::int64_t days = millis >= 0 ? millis / kDayMs : -((-millis + kDayMs - 1) / kDayMs);
  double frac = static_cast<double>(millis - days * kDayMs) / static_cast<double>(kDayMs);
  // In a serial the fraction counts forward from midnight whatever the sign of the day, so before
  // day 0 it is subtracted: 29 December 1899 06:00 is day -1 and 0.25, giving -1.25. nowMillis in
  // engine/date_functions.cpp undoes this.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

std::optional<std::string> formatDateStyle(std::int64_t millis, int style) {
  std::int64_t days = millis >= 0 ? millis / kDayMs : -((-millis + kDayMs - 1) / kDayMs);
  std::int64_t tod = millis - days * kDayMs;
  int y, m, d;
  civilFromDays(days + kEpochDays, y, m, d);
  int hh = static_cast<int>(tod / 3600000), mi = static_cast<int>(tod / 60000 % 60),
      ss = static_cast<int>(tod / 1000 % 60), ms = static_cast<int>(tod % 1000);
  // Hours 0 and 12 are both shown as 12, and 13 as 1.
  int h12 = hh % 12 == 0 ? 12 : hh % 12;
  const char* ampm = hh < 12 ? "AM" : "PM";
  char buf[64];
  switch (style) {
    case 0:
    case 100:
      // Day and hour are padded with a blank, not a zero: "Apr  1 2024  9:05AM".
      std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d%s", kMonths[m - 1], d, y, h12, mi, ampm);
      break;
    case 109:
      std::snprintf(buf, sizeof buf, "%s %2d %04d %2d:%02d:%02d:%03d%s", kMonths[m - 1], d, y, h12,
                    mi, ss, ms, ampm);
      break;
    case 101:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
      break;
    case 103:
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
      break;
    case 108:
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mi, ss);
      break;
    case 110:
      std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", m, d, y);
      break;
    case 112:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      break;
    case 120:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mi, ss);
      break;
    case 121:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
      break;
    default:
      // A style not listed gives nothing, which leaves the error to the caller.
      return std::nullopt;
  }
  return std::string(buf);
}

}  // namespace tarn::ado::embedded
