#include "common/runtime/conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "common/runtime/error.h"

namespace tarn::runtime {

namespace {

// Serial range of the runtime's dates: 1 January 100 up to the last second of 31 December 9999.
constexpr double kFirstSerial = -657435.0;  // exclusive
// Day 2958465 is 31 December 9999, so any fraction on it is still inside. At the lower end
// fractions count away from zero, so serials between -657435 and -657434 are times on 1 January
// 100.
constexpr double kEndSerial = 2958466.0;    // exclusive
constexpr std::int64_t kSecondsPerDay = 86400;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Returns a view into the caller's text, which must stay alive while the result is used. Only
// blanks and tabs go; a line break stays and makes the parsers refuse the text.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no hexadecimal digit. parseRadix also uses it for octal and
// therefore checks the result against the radix.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---- calendar -------------------------------------------------------------------------------

constexpr std::int64_t kEpochDays = kSerialEpochDays;

// 2000 is a leap year, 1900 is not.
bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table.
int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// The month is tested before the day, so daysInMonth is not reached with a month outside its
// table.
bool validCalendarDate(int y, int m, int d) {
  return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// The serial of a calendar day and a time of day in seconds. Days before the epoch count back,
// their time still forward: -1.25 is 29 December 1899, 6:00 AM.
double serialOf(int y, int m, int d, double secondsOfDay) {
  // Moves the day count from the calendar functions' origin to that of the serials; splitDate adds
  // the same constant back.
  const auto days = static_cast<double>(
      daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpochDays);
  const double fraction = secondsOfDay / static_cast<double>(kSecondsPerDay);
  // Noon on 28 December 1899 has days = -2 and fraction = 0.5, giving -2.5. Adding the fraction
  // would give -1.5, which splitDate reads as noon on the 29th.
  return days >= 0 ? days + fraction : days - fraction;
}

// ---- reading dates --------------------------------------------------------------------------

struct Cursor {
  // A view and a position, so copying a cursor is a cheap way to look ahead. The text behind it
  // must outlive it.
  std::string_view s;
  std::size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  // The zero character at the end matches no separator the parsers look for, so take needs no
  // bounds check.
  char peek() const { return atEnd() ? '\0' : s[i]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // Between minDigits and maxDigits decimal digits; false (cursor unmoved) when fewer.
  bool number(int minDigits, int maxDigits, int& value, int* count = nullptr) {
    // Works on a local position and commits it only on success, so a failed read leaves the cursor
    // and the outputs as they were.
    std::size_t j = i;
    int v = 0;
    int n = 0;
    while (j < s.size() && isDigit(s[j]) && n < maxDigits) {
      v = v * 10 + (s[j] - '0');
      ++j;
      ++n;
    }
    // A further digit after maxDigits is a failure, not the start of the next part: with a maximum
    // of 2, "123" is refused instead of read as 12.
    if (n < minDigits || (j < s.size() && isDigit(s[j]))) return false;
    i = j;
    value = v;
    if (count) *count = n;
    return true;
  }
  // Tells whether anything was skipped; parseDate needs this to decide whether a "T" must separate
  // date and time.
  bool skipBlanks() {
    const std::size_t start = i;
    while (!atEnd() && isBlank(s[i])) ++i;
    return i > start;
  }
};

// "h[:mm[:ss[.fff]]] [AM|PM]" up to the end of the text; an hour alone needs AM or PM.
std::optional<double> readTime(Cursor& c) {
  int hour = 0, minute = 0, second = 0;
  double fraction = 0;
  if (!c.number(1, 2, hour)) return std::nullopt;
  bool hasMinutes = false;
  if (c.take(':')) {
    if (!c.number(1, 2, minute)) return std::nullopt;
    hasMinutes = true;
    if (c.take(':')) {
      if (!c.number(1, 2, second)) return std::nullopt;
      if (c.take('.')) {
        // Each digit counts a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        double scale = 0.1;
        bool any = false;
        while (!c.atEnd() && isDigit(c.peek())) {
          fraction += (c.peek() - '0') * scale;
          scale /= 10;
          ++c.i;
          any = true;
        }
        // A point with no digit after it, as in "6:30:15.", makes the text invalid.
        if (!any) return std::nullopt;
      }
    }
  }
  c.skipBlanks();
  int meridiem = 0;  // 1 AM, 2 PM
  if (!c.atEnd()) {
    const std::string_view rest = c.s.substr(c.i);
    // Whatever is left must be exactly two letters, so "6 PM" and "6pm" pass while "6 PM x" fails.
    if (rest.size() == 2 && lowerAscii(rest[1]) == 'm') {
      const char first = lowerAscii(rest[0]);
      if (first == 'a') meridiem = 1;
      if (first == 'p') meridiem = 2;
    }
    if (meridiem == 0) return std::nullopt;
    c.i = c.s.size();
  }
  // A bare number such as "6" is not taken as a time, since nothing marks it as an hour.
  if (!hasMinutes && meridiem == 0) return std::nullopt;
  if (minute > 59 || second > 59) return std::nullopt;
  if (meridiem != 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0 first: 12 AM gives 0, 12 PM gives 12 and 7 PM gives 19.
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  return hour * 3600.0 + minute * 60.0 + second + fraction;
}

// Goes by the digits written, not by the value: "29" gives 2029 and "30" gives 1930, but "029"
// stays year 29, which validCalendarDate then refuses.
int windowYear(int year, int digits) {
  if (digits > 2) return year;
  return year < 30 ? 2000 + year : 1900 + year;
}

// ---- numbers --------------------------------------------------------------------------------

// Rounds half to even, the way the runtime's whole-number conversions do.
double roundHalfEven(double x) {
  // Taking the floor keeps diff from 0 up to 1 for negative values too. 2.5 gives 2 and 3.5 gives
  // 4; for -2.5 the floor is -3, which is odd, so the result is -2.
  const double floor = std::floor(x);
  const double diff = x - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Precision counts significant digits, not decimals. The output does not depend on the locale: the
// decimal separator is a point.
std::string formatReal(double value, int precision, bool isSingle) {
  if (!std::isfinite(value)) raise(err::kOverflow);
  // Without this test, negative zero could come out with a sign.
  if (value == 0) return "0";  // also negative zero
  char buffer[64];
  // A whole number below 10^15 has the digits of the integer alone, and those are found faster.
  if (!isSingle && value == std::trunc(value) && std::fabs(value) < 1e15) {
    const auto whole = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    return std::string(buffer, whole.ptr);
  }
  // General format drops trailing zeros and changes to an exponent when the number has more whole
  // digits than the precision: 1e15 at precision 15 becomes "1E+15". The shortcut above stops at
  // that same bound, so both paths agree.
  const auto result = isSingle
                          ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                                          std::chars_format::general, precision)
                          : std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::general, precision);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

std::optional<double> parseRadix(std::string_view digits, int radix) {
  if (digits.empty()) return std::nullopt;
  // Up to 4 hex digits (6 octal) read as a 16-bit value, up to 8 (11 octal) as a 32-bit one: the
  // runtime takes &HFFFF as -1.
  const std::size_t shortLimit = radix == 16 ? 4 : 6;
  const std::size_t longLimit = radix == 16 ? 8 : 11;
  // The length includes leading zeros. The limit also keeps the 64-bit sum from overflowing.
  if (digits.size() > longLimit) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hexDigit(c);
    // Refuses 8 and 9 in octal text as well as characters that are no digit at all.
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
  }
  // The number of digits chooses the width: "FFFF" gives -1, but "0FFFF" has five digits and gives
  // 65535. Six octal digits can exceed 16 bits, so "200000" falls through and gives 65536.
  if (digits.size() <= shortLimit && value <= 0xFFFF) {
    return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
  }
  // Eleven octal digits hold up to 33 bits, so this can still fail after the length check.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// parseNumber reports text beyond the range of a double as infinity; this is where that becomes an
// overflow error.
double checkedDouble(double value) {
  if (!std::isfinite(value)) raise(err::kOverflow);
  return value;
}

}  // namespace

// Turns a day count, with 0 as 1 January 1970, into a calendar date. It reckons in years that
// begin in March, so the leap day comes last and month lengths follow one formula. For day 0, z
// becomes 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1, year
// 1970.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Integer division rounds towards zero; the offset makes it round down for negative counts, so
  // doe stays from 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added one.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// ---- text forms -----------------------------------------------------------------------------

std::string formatSingle(float value) {
  // Seven significant digits keep 0.1 as "0.1" instead of showing the extra digits that widening
  // to double brings out.
  return formatReal(value, 7, true);
}

std::string formatDouble(double value) {
  return formatReal(value, 15, false);
}

std::string formatDate(Date value) {
  // Raises overflow for a serial outside the calendar, so the rest works on valid parts that are
  // already rounded to seconds.
  const DateParts p = splitDate(value);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  char time[32];
  std::snprintf(time, sizeof time, "%d:%02d:%02d %s", hour12, p.minute, p.second,
                p.hour < 12 ? "AM" : "PM");
  // Day zero stands for a time without a date: serial 0.25 gives "6:00:00 AM". parseDate reads
  // such text back to a serial on the same day.
  if (p.year == 1899 && p.month == 12 && p.day == 30) return time;
  std::string text =
      std::to_string(p.month) + "/" + std::to_string(p.day) + "/" + std::to_string(p.year);
  // Midnight is left out, so serial 2 gives "1/1/1900".
  if (p.hour != 0 || p.minute != 0 || p.second != 0) {
    text += ' ';
    text += time;
  }
  return text;
}

// ---- reading text ---------------------------------------------------------------------------

std::optional<double> parseNumber(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  // A radix prefix must come first after trimming; a sign in front of "&H" is not accepted.
  if (text.front() == '&') {
    if (text.size() < 2) return std::nullopt;
    const char radix = lowerAscii(text[1]);
    if (radix == 'h') return parseRadix(text.substr(2), 16);
    if (radix == 'o') return parseRadix(text.substr(2), 8);
    return std::nullopt;
  }
  std::size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    // The sign is kept apart and applied at the end, because from_chars does not accept a leading
    // plus.
    negative = text[i] == '-';
    ++i;
  }
  std::string normal;    // digits, point and exponent in the form from_chars reads
  int intDigits = 0;     // significant digits before the point
  int leadingZeros = 0;  // zeros right after the point before the first significant digit
  bool anyDigit = false;
  bool seenNonZero = false;
  while (i < text.size() && isDigit(text[i])) {
    // Zeros in front are not counted: "007" has one significant digit. The count is needed only if
    // the value turns out to be out of range.
    if (text[i] != '0' || seenNonZero) {
      seenNonZero = true;
      ++intDigits;
    }
    normal += text[i++];
    anyDigit = true;
  }
  if (i < text.size() && text[i] == '.') {
    normal += text[i++];
    while (i < text.size() && isDigit(text[i])) {
      if (!seenNonZero) {
        // For "0.002" this counts 2; once a significant digit has been seen, later zeros no longer
        // matter.
        if (text[i] == '0') {
          ++leadingZeros;
        } else {
          seenNonZero = true;
        }
      }
      normal += text[i++];
      anyDigit = true;
    }
  }
  // A sign or a point alone is no number, while ".5" and "5." both pass.
  if (!anyDigit) return std::nullopt;
  long exponent = 0;
  // "D" is accepted as an exponent letter as well, but from_chars knows only "e", so the exponent
  // is rewritten.
  if (i < text.size() && (lowerAscii(text[i]) == 'e' || lowerAscii(text[i]) == 'd')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    while (i < text.size() && isDigit(text[i])) {
      // The exponent stops growing at six digits, which prevents overflow, while the remaining
      // digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (expNegative) exponent = -exponent;
    normal += 'e';
    normal += std::to_string(exponent);
  }
  // Leftover characters make the whole text invalid: "12 kg" is not read as 12.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // from_chars leaves value untouched here and does not say whether the number was too large or
  // too small, so the power of ten decides. "123e400" has magnitude 2 + 400 and becomes infinity;
  // "0.001e-400" has -3 - 400 and becomes 0.
  if (result.ec == std::errc::result_out_of_range) {
    if (!seenNonZero) {
      value = 0;
    } else {
      const long magnitude = (intDigits > 0 ? intDigits - 1 : -(leadingZeros + 1)) + exponent;
      value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<Date> parseDate(std::string_view text) {
  Cursor c{trimBlanks(text)};
  // Dates and times alike begin with a digit, so a sign is refused here.
  if (c.atEnd() || !isDigit(c.peek())) return std::nullopt;

  // Look ahead at the first number to tell a date from a time alone.
  Cursor probe = c;
  int first = 0, firstDigits = 0;
  if (!probe.number(1, 4, first, &firstDigits)) return std::nullopt;
  const char next = probe.peek();

  int year = 1899, month = 12, day = 30;
  // Four digits and a hyphen mean year, month, day. The cursor moves past the year only now; a
  // time alone needs it back at the start.
  if (next == '-' && firstDigits == 4) {
    c = probe;
    year = first;
    c.take('-');
    if (!c.number(1, 2, month) || !c.take('-') || !c.number(1, 2, day)) return std::nullopt;
  } else if (next == '/' && firstDigits <= 2) {
    // With slashes the month comes first: "3/4/25" is 4 March 2025.
    c = probe;
    month = first;
    int yearDigits = 0;
    if (!c.take('/') || !c.number(1, 2, day) || !c.take('/') || !c.number(1, 4, year, &yearDigits))
      return std::nullopt;
    year = windowYear(year, yearDigits);
  } else {
    // The first number was only probed, so readTime sees it again as the hour. "6:30 PM" is 66600
    // seconds, or about 0.7708 of a day.
    const auto seconds = readTime(c);
    if (!seconds || !c.atEnd()) return std::nullopt;
    return Date{*seconds / static_cast<double>(kSecondsPerDay)};
  }
  if (!validCalendarDate(year, month, day)) return std::nullopt;

  double seconds = 0;
  if (!c.atEnd()) {
    const bool blank = c.skipBlanks();
    // Date and time need blanks or a "T" between them. "2024-01-05T06:00" gives 45296.25.
    if (!blank && !c.take('T')) return std::nullopt;
    const auto time = readTime(c);
    if (!time || !c.atEnd()) return std::nullopt;
    seconds = *time;
  }
  return Date{serialOf(year, month, day, seconds)};
}

// ---- dates ----------------------------------------------------------------------------------

Date makeDate(const DateParts& parts) {
  // Parts out of range raise instead of carrying over: hour 24 does not become the next day.
  if (!validCalendarDate(parts.year, parts.month, parts.day) || parts.hour < 0 || parts.hour > 23 ||
      parts.minute < 0 || parts.minute > 59 || parts.second < 0 || parts.second > 59) {
    raise(err::kInvalidCall);
  }
  return Date{serialOf(parts.year, parts.month, parts.day,
                       parts.hour * 3600.0 + parts.minute * 60.0 + parts.second)};
}

DateParts splitDate(Date value) {
  const double serial = value.serial;
  // Written as a negated range so that NaN, for which both comparisons are false, also raises.
  if (!(serial > kFirstSerial && serial < kEndSerial)) raise(err::kOverflow);
  // Truncation goes towards zero, which matches serialOf: -2.5 gives day -2 and, through fabs,
  // half a day forward.
  const double whole = std::trunc(serial);
  auto days = static_cast<std::int64_t>(whole);
  // A time such as 6:30 PM has no exact binary fraction, so the product may fall just short of a
  // whole second; rounding restores it.
  auto seconds = static_cast<std::int64_t>(
      std::llround(std::fabs(serial - whole) * static_cast<double>(kSecondsPerDay)));
  if (seconds >= kSecondsPerDay) {
    // Rounded up to the next midnight, unless there is no next day: the last second of
    // 31 December 9999 stays where it is rather than read as a year 10000.
    if (days + 1 < static_cast<std::int64_t>(kEndSerial)) {
      seconds -= kSecondsPerDay;
      days += 1;
    } else {
      seconds = kSecondsPerDay - 1;
    }
  }
  DateParts p;
  civilFromDays(days + kEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  return p;
}

// ---- conversions of a Variant ---------------------------------------------------------------

std::string toText(const Variant& v) {
  // The failing cases have no break or return: they rely on raise leaving the function by an
  // exception.
  switch (v.kind()) {
    case Kind::Empty:
      return "";
    case Kind::Null:
      raise(err::kInvalidNull);
    case Kind::Integer:
      return std::to_string(v.as<std::int16_t>());
    case Kind::Long:
      return std::to_string(v.as<std::int32_t>());
    case Kind::Single:
      return formatSingle(v.as<float>());
    case Kind::Double:
      return formatDouble(v.as<double>());
    case Kind::Date:
      return formatDate(v.as<Date>());
    case Kind::Text:
      return v.as<std::string>();
    case Kind::Boolean:
      return formatBool(v.as<bool>());
    case Kind::Object:
      // Neither kind of object value has a text form, but a reference to nothing gets an error
      // number of its own.
      if (!v.as<ObjectRef>()) raise(91);
      raise(err::kTypeMismatch);
    case Kind::Bytes:
    case Kind::Array:
      raise(err::kTypeMismatch);
  }
  raise(err::kTypeMismatch);
}

// The common route for numbers. Empty counts as 0, and text must be a complete number: text
// holding a date is a type mismatch, although a Date value gives its serial.
double toDouble(const Variant& v) {
  switch (v.kind()) {
    case Kind::Empty:
      return 0;
    case Kind::Null:
      raise(err::kInvalidNull);
    case Kind::Integer:
      return v.as<std::int16_t>();
    case Kind::Long:
      return v.as<std::int32_t>();
    case Kind::Single:
      return checkedDouble(v.as<float>());
    case Kind::Double:
      return checkedDouble(v.as<double>());
    case Kind::Date:
      return v.as<Date>().serial;
    case Kind::Boolean:
      // True is -1, not 1, so toLong and toInteger give -1 as well.
      return v.as<bool>() ? -1 : 0;
    case Kind::Text: {
      const auto number = parseNumber(v.as<std::string>());
      if (!number) raise(err::kTypeMismatch);
      return checkedDouble(*number);
    }
    case Kind::Object:
    case Kind::Bytes:
    case Kind::Array:
      raise(err::kTypeMismatch);
  }
  raise(err::kTypeMismatch);
}

float toSingle(const Variant& v) {
  const double d = toDouble(v);
  // Checked before the cast, because converting a double outside the range of float is undefined.
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    raise(err::kOverflow);
  }
  return static_cast<float>(d);
}

std::int32_t toLong(const Variant& v) {
  if (v.kind() == Kind::Long) return v.as<std::int32_t>();
  const double r = roundHalfEven(toDouble(v));
  // The range is tested after rounding: 2147483647.4 passes, while 2147483647.5 rounds to
  // 2147483648 and raises.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) raise(err::kOverflow);
  return static_cast<std::int32_t>(r);
}

std::int16_t toInteger(const Variant& v) {
  if (v.kind() == Kind::Integer) return v.as<std::int16_t>();
  const double r = roundHalfEven(toDouble(v));
  // Here 32767.5 rounds to 32768 and raises, while -32768.5 rounds to the even -32768 and passes.
  if (!(r >= -32768.0 && r <= 32767.0)) raise(err::kOverflow);
  return static_cast<std::int16_t>(r);
}

bool toBool(const Variant& v) {
  switch (v.kind()) {
    case Kind::Boolean:
      return v.as<bool>();
    case Kind::Text: {
      const std::string_view text = trimBlanks(v.as<std::string>());
      // The words come first because parseNumber would refuse them. Any other text counts as a
      // number, so "0.0" is false and "-1" is true.
      if (equalsNoCase(text, "True")) return true;
      if (equalsNoCase(text, "False")) return false;
      const auto number = parseNumber(text);
      if (!number) raise(err::kTypeMismatch);
      return *number != 0;
    }
    default:
      return toDouble(v) != 0;
  }
}

Date toDate(const Variant& v) {
  switch (v.kind()) {
    case Kind::Date:
      return v.as<Date>();
    case Kind::Null:
      raise(err::kInvalidNull);
    case Kind::Text: {
      // Only date and time notations are read here. Text such as "45296" is a type mismatch,
      // although the number 45296 converts.
      const auto date = parseDate(v.as<std::string>());
      if (!date) raise(err::kTypeMismatch);
      return *date;
    }
    default: {
      const double serial = toDouble(v);
      // Gives every Date made from a number a serial that splitDate accepts.
      if (!(serial > kFirstSerial && serial < kEndSerial)) raise(err::kOverflow);
      return Date{serial};
    }
  }
}

bool convertsToNumber(const Variant& v) {
  switch (v.kind()) {
    case Kind::Empty:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Single:
    case Kind::Double:
    case Kind::Boolean:
      return true;
    case Kind::Text: {
      const auto number = parseNumber(v.as<std::string>());
      return number && std::isfinite(*number);
    }
    default:
      return false;
  }
}

// Numbers answer false even though toDate accepts them; only a Date or text in a date or time
// notation counts.
bool convertsToDate(const Variant& v) {
  switch (v.kind()) {
    case Kind::Date:
      return true;
    case Kind::Text:
      return parseDate(v.as<std::string>()).has_value();
    default:
      return false;
  }
}

// Gives a readable form where toText would raise, such as for Null, objects and arrays.
std::string displayText(const Variant& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "Null";
    case Kind::Object:
      return v.as<ObjectRef>() ? "Object" : "Nothing";
    case Kind::Bytes:
      return hexText(v.as<Bytes>());
    case Kind::Array: {
      std::string text = "(";
      bool firstItem = true;
      for (const Variant& item : v.as<VariantArray>()) {
        if (!firstItem) text += ", ";
        // Arrays inside arrays nest: "(1, (2, 3), Null)". An array without items gives "()".
        text += displayText(item);
        firstItem = false;
      }
      return text + ")";
    }
    case Kind::Single:
    case Kind::Double: {
      const double d = v.kind() == Kind::Single ? v.as<float>() : v.as<double>();
      // These values must be named before toText is called, because formatReal raises for them.
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return toText(v);
    }
    case Kind::Date: {
      const double s = v.as<Date>().serial;
      // A serial outside the calendar is shown as a plain number, since formatDate would raise;
      // one that is not finite is shown as 0.
      if (!(s > kFirstSerial && s < kEndSerial)) return formatDouble(std::isfinite(s) ? s : 0);
      return formatDate(v.as<Date>());
    }
    default:
      return toText(v);
  }
}

// ---- SQL and hex helpers --------------------------------------------------------------------

std::string sqlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    // A quote is doubled so that it stays part of the literal: O'Brien becomes O''Brien.
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string sqlLiteral(std::string_view text) {
  return "'" + sqlEscape(text) + "'";
}

// For a statement that is itself kept as text: the quotes of its own literals are doubled once
// more, so select 'a' becomes 'select ''a'''.
std::string sqlStoredLiteral(std::string_view statement) {
  return sqlLiteral(statement);
}

// Writes two digits per byte, the high half first, so 10 gives "0A" and parseHex can read the
// result back.
std::string hexText(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::optional<Bytes> parseHex(std::string_view text) {
  // Digits are read in pairs, so an odd length cannot be whole bytes. Empty text is valid and
  // gives no bytes, which differs from nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1F" gives 1 * 16 + 15 = 31. Digits in lower case are accepted too.
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // Unequal lengths settle the answer, and the loop may then index both texts with one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Works on a copy byte by byte, so the length stays the same and the caller's text is not changed.
std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

}  // namespace tarn::runtime
