// The parts of a date that DATEPART, DATEADD and DATEDIFF name, and the arithmetic on them, on
// the engine's dates (milliseconds since 30 December 1899); the precision and range of datetime
// and smalldatetime. Used by the date functions, the conversions and the parser, which checks a
// part's name where the statement is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn::ado::embedded {

enum class DatePart {
  Year,
  Quarter,
  Month,
  DayOfYear,
  Day,
  Week,
  Weekday,
  Hour,
  Minute,
  Second,
  Millisecond,
  Microsecond,
  Nanosecond
};

// The part a name or abbreviation means (year, yy, yyyy, quarter, qq, q, ...); nothing for a name
// the server does not know.
std::optional<DatePart> datePartNamed(std::string_view name);
// The part's own name, as the functions take it.
std::string_view datePartName(DatePart part);

// DATEPART: the part of the date `ms`; weeks start on Sunday, which is day 1 of the week.
std::int64_t datePartOf(std::int64_t ms, DatePart part);
// DATEADD: `ms` moved by n parts, a month's day kept where the new month has it, else its last;
// nothing when the result is no datetime (see inDatetimeRange), or for a part below the
// millisecond, which datetime does not hold.
std::optional<std::int64_t> dateAdded(std::int64_t ms, DatePart part, std::int64_t n);
// DATEDIFF: the boundaries of the part crossed from `from` to `to` (negative backwards); nothing
// when the count leaves the range of an int.
std::optional<std::int64_t> dateDiff(DatePart part, std::int64_t from, std::int64_t to);

// Whether a moment lies within datetime: 1 January 1753 to 31 December 9999 23:59:59.998. (The
// engine keeps a datetime's milliseconds as given, where the server rounds them to its 300ths.)
bool inDatetimeRange(std::int64_t ms);
// A moment to smalldatetime's precision, the minute (29.998 seconds and more round up).
std::int64_t smalldatetimeRounded(std::int64_t ms);
// Whether a moment lies within smalldatetime: 1 January 1900 to 6 June 2079 23:59.
bool inSmalldatetimeRange(std::int64_t ms);

}  // namespace tarn::ado::embedded
