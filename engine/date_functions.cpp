// The date functions: GetDate() from the clock, DATEPART, DATEADD, DATEDIFF, ISDATE, a datetime
// plus or minus days, and the conversion of a value to datetime, smalldatetime or date.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "common/runtime/clock.h"
#include "common/runtime/conversions.h"
#include "engine/date_parts.h"
#include "engine/function_support.h"

namespace tarn::ado::embedded::sqlfn {

// Moves a moment by a number of days that may have a fraction. The sum is done in double, so a
// huge count cannot overflow an integer, and it is rounded to a whole millisecond only once it is
// known to fit.
std::optional<std::int64_t> movedDate(double ms, double days) {
  double moved = ms + days * static_cast<double>(kDayMs);
  // Day -53688 is 1 January 1753 and day 2958466 is 1 January 10000, which is itself excluded.
  constexpr double kFirst = -53688.0 * kDayMs, kEnd = 2958466.0 * kDayMs;
  // The test is negated so that a NaN, for which both comparisons are false, is refused here and
  // never reaches llround.
  if (!(moved >= kFirst && moved < kEnd)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(moved));
}

void conversionFailedDate(sqlite3_context* ctx) {
  sqlite3_result_error(
      ctx, "Conversion failed when converting date and/or time from character string.", -1);
}

// Reads a number or a text as engine milliseconds. A failure is reported on ctx here, so a caller
// that gets nothing back just returns. Callers test for NULL first: a NULL would fall into the
// default case and be reported as varbinary.
std::optional<std::int64_t> dateArg(sqlite3_context* ctx, sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    // The engine's day 0 is 30 December 1899, so 1 January 1900 is day 2 and the count starts
    // there: 1.5 becomes day 3.5, which is 2 January 1900 at noon.
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      // Numbers count days from 1 January 1900, as the server reads them.
      auto ms = movedDate(2.0 * kDayMs, sqlite3_value_double(v));
      if (!ms) overflow(ctx, "datetime");
      return ms;
    }
    case SQLITE_TEXT: {
      const std::string_view text = textArg(v);
      // An empty text is the first day of 1900, as the server reads it.
      if (trimSpace(text).empty()) return 2 * kDayMs;
      auto ms = parseDateMillis(text);
      if (!ms) {
        conversionFailedDate(ctx);
        return std::nullopt;
      }
      // The parser takes 31 December 9999 23:59:59.999, one millisecond past the last datetime, so
      // the range needs its own test.
      if (!inDatetimeRange(*ms)) {
        sqlite3_result_error(ctx,
                             "The conversion of a varchar data type to a datetime data type "
                             "resulted in an out-of-range value.",
                             -1);
        return std::nullopt;
      }
      return ms;
    }
    default:
      sqlite3_result_error(ctx,
                           "Implicit conversion from data type varbinary to datetime is not "
                           "allowed. Use the CONVERT function to run this query.",
                           -1);
      return std::nullopt;
  }
}

// tsql_todate(value[, type]): a value for a datetime (smalldatetime, date) column, its stored
// canonical text.
void fnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto ms = dateArg(ctx, argv[0]);
  if (!ms) return;
  std::int64_t m = *ms;
  const std::string_view type = argc > 1 ? textArg(argv[1]) : std::string_view("datetime");
  // The type name is compared exactly. Any name other than these two leaves the moment with its
  // full milliseconds.
  if (type == "smalldatetime") {
    m = smalldatetimeRounded(m);
    // Tested after rounding, because rounding can leave the range: 6 June 2079 23:59:30 becomes
    // midnight of 7 June and is refused.
    if (!inSmalldatetimeRange(m)) {
      sqlite3_result_error(ctx,
                           "The conversion of a varchar data type to a smalldatetime data type "
                           "resulted in an out-of-range value.",
                           -1);
      return;
    }
  } else if (type == "date") {
    // Cuts the time of day. The remainder is brought into 0 to kDayMs - 1 first, so a moment
    // before day 0 also goes back to the start of its own day: -1 becomes -kDayMs, not 0.
    m -= ((m % kDayMs) + kDayMs) % kDayMs;
  }
  resultText(ctx, canonicalDate(m));
}

namespace {

using runtime::civilFromDays;
constexpr std::int64_t kEpochDays = runtime::kSerialEpochDays;

// Now, from the platform clock (tests fix it there).
std::int64_t nowMillis() {
  double serial = runtime::clock().now().serial;
  double whole = 0;
  double frac = std::modf(serial, &whole);
  // In a serial the fraction runs forward from midnight even when the day is negative: -1.25 is
  // day -1 at 06:00. Hence the sign of the fraction is dropped before it is added.
  return static_cast<std::int64_t>(whole) * kDayMs +
         static_cast<std::int64_t>(std::llround(std::fabs(frac) * static_cast<double>(kDayMs)));
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultText(ctx, canonicalDate(nowMillis()));
}

// The part a function's first argument names: the parser has checked it.
DatePart partArg(sqlite3_value* v) {
  return datePartNamed(textArg(v)).value_or(DatePart::Day);
}

// tsql_datepart(part, date)
void fnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto ms = dateArg(ctx, argv[1]);
  if (!ms) return;
  sqlite3_result_int64(ctx, datePartOf(*ms, partArg(argv[0])));
}

// tsql_dateadd(part, n, date): n whole parts (a fraction is cut).
void fnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // NULL is settled before any conversion, so a NULL date gives NULL even when the count is a text
  // that is no number.
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  double d;
  sqlite3_int64 n;
  bool isInt;
  if (!toNumber(argv[1], d, n, isInt)) {
    std::string msg = "Conversion failed when converting the varchar value '" +
                      std::string(textArg(argv[1])) + "' to data type int.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  if (!isInt) {
    // The bounds lie one beyond int on each side because the cast cuts towards zero: 2147483647.9
    // still gives 2147483647, and -2.9 gives -2. A NaN fails the test and is not cast.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return overflow(ctx, "int");
    n = static_cast<sqlite3_int64>(d);
  }
  // Whole numbers arrive as 64 bits and have not been checked against int yet.
  if (n < INT32_MIN || n > INT32_MAX) return overflow(ctx, "int");
  auto ms = dateArg(ctx, argv[2]);
  if (!ms) return;
  const DatePart part = partArg(argv[0]);
  // dateAdded also returns nothing for these parts, which would be reported below as an overflow,
  // so they get their own message first.
  if (part == DatePart::Microsecond || part == DatePart::Nanosecond) {
    std::string msg = "The datepart " + std::string(datePartName(part)) +
                      " is not supported by date function dateadd for data type datetime.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  auto moved = dateAdded(*ms, part, n);
  if (!moved) {
    sqlite3_result_error(ctx, "Adding a value to a 'datetime' column caused an overflow.", -1);
    return;
  }
  resultText(ctx, canonicalDate(*moved));
}

// tsql_datediff(part, from, to)
void fnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // Converted in argument order: when both dates are bad, the error is about the first.
  auto from = dateArg(ctx, argv[1]);
  if (!from) return;
  auto to = dateArg(ctx, argv[2]);
  if (!to) return;
  auto r = dateDiff(partArg(argv[0]), *from, *to);
  if (!r) {
    sqlite3_result_error(ctx,
                         "The datediff function resulted in an overflow. The number of dateparts "
                         "separating two date/time instances is too large. Try to use datediff "
                         "with a less precise datepart.",
                         -1);
    return;
  }
  sqlite3_result_int64(ctx, *r);
}

// tsql_dateplus(date, days): a datetime plus (or, with a negative number, minus) days.
void fnDatePlus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  auto ms = dateArg(ctx, argv[0]);
  if (!ms) return;
  double days;
  sqlite3_int64 i;
  bool isInt;
  if (!toNumber(argv[1], days, i, isInt)) return conversionFailedDate(ctx);
  // A whole number is taken from i; otherwise days keeps its fraction, so 0.5 adds twelve hours.
  if (isInt) days = static_cast<double>(i);
  auto moved = movedDate(static_cast<double>(*ms), days);
  // movedDate lets a result through up to the end of 9999 and may round it up to midnight of the
  // year 10000; inDatetimeRange applies the exact last moment.
  if (!moved || !inDatetimeRange(*moved)) {
    sqlite3_result_error(ctx, "Adding a value to a 'datetime' column caused an overflow.", -1);
    return;
  }
  resultText(ctx, canonicalDate(*moved));
}

// Answers 1 only for a text that parseDateMillis can read. NULL and numbers give 0, although
// dateArg would take a number as a date.
void fnIsDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
                                  parseDateMillis(textArg(argv[0])).has_value()
                              ? 1
                              : 0);
}

}  // namespace

void registerDateFunctions(sqlite3* db) {
  constexpr int kDet = kDeterministic;
  // Registered without kDeterministic because the answer changes with the clock, while SQLite may
  // reuse the result of a deterministic function.
  sqlite3_create_function(db, "tsql_getdate", 0, SQLITE_UTF8, nullptr, guarded<fnGetDate>, nullptr,
                          nullptr);
  // SQLite picks a function by name and argument count, so the form with a type and the one
  // without are registered separately; fnToDate tells them apart by argc.
  sqlite3_create_function(db, "tsql_todate", 1, kDet, nullptr, guarded<fnToDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_todate", 2, kDet, nullptr, guarded<fnToDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datepart", 2, kDet, nullptr, guarded<fnDatePart>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_dateadd", 3, kDet, nullptr, guarded<fnDateAdd>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_datediff", 3, kDet, nullptr, guarded<fnDateDiff>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_dateplus", 2, kDet, nullptr, guarded<fnDatePlus>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_isdate", 1, kDet, nullptr, guarded<fnIsDate>, nullptr, nullptr);
}

}  // namespace tarn::ado::embedded::sqlfn
