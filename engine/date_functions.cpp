// The date functions: GetDate() from the platform clock, DATEPART, ISDATE, and the conversion
// of a value stored into a datetime column.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/function_support.h"
#include "common/runtime/conversions.h"
#include "common/runtime/clock.h"

namespace tarn::ado::embedded::sqlfn {

std::optional<std::int64_t> movedDate(double ms, double days) {
  double moved = ms + days * static_cast<double>(kDayMs);
  constexpr double kFirst = -53688.0 * kDayMs, kEnd = 2958466.0 * kDayMs;
  if (!(moved >= kFirst && moved < kEnd)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(moved));
}

void conversionFailedDate(sqlite3_context* ctx) {
  sqlite3_result_error(
      ctx, "Conversion failed when converting date and/or time from character string.", -1);
}

// A value for a datetime column: its stored canonical text.
void fnToDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      // Numbers count days from 1 January 1900, as the server reads them.
      auto ms = movedDate(2.0 * kDayMs, sqlite3_value_double(argv[0]));
      if (!ms) return overflow(ctx, "datetime");
      return resultText(ctx, canonicalDate(*ms));
    }
    case SQLITE_TEXT: {
      auto ms = parseDateMillis(textArg(argv[0]));
      if (!ms) return conversionFailedDate(ctx);
      return resultText(ctx, canonicalDate(*ms));
    }
    default:
      sqlite3_result_error(ctx,
                           "Implicit conversion from data type varbinary to datetime is not "
                           "allowed. Use the CONVERT function to run this query.",
                           -1);
  }
}

namespace {

using runtime::civilFromDays;
constexpr std::int64_t kEpochDays = runtime::kSerialEpochDays;

// Now, from the platform clock (tests fix it there).
std::int64_t nowMillis() {
  double serial = runtime::clock().now().serial;
  double whole = 0;
  double frac = std::modf(serial, &whole);
  return static_cast<std::int64_t>(whole) * kDayMs +
         static_cast<std::int64_t>(std::llround(std::fabs(frac) * static_cast<double>(kDayMs)));
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultText(ctx, canonicalDate(nowMillis()));
}

// DATEPART(part, date) for the parts the catalogue procedures use.
void fnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string part = runtime::toLowerAscii(textArg(argv[0]));
  auto ms = parseDateMillis(textArg(argv[1]));
  if (!ms) return conversionFailedDate(ctx);
  std::int64_t days = (*ms >= 0 ? *ms : *ms - kDayMs + 1) / kDayMs;
  std::int64_t tod = *ms - days * kDayMs;
  int y, m, d;
  civilFromDays(days + kEpochDays, y, m, d);
  std::int64_t r;
  if (part == "yy" || part == "yyyy" || part == "year")
    r = y;
  else if (part == "mm" || part == "m" || part == "month")
    r = m;
  else if (part == "dd" || part == "d" || part == "day")
    r = d;
  else if (part == "dw" || part == "weekday")
    r = ((days % 7) + 7 + 6) % 7 + 1;  // Sunday is 1
  else if (part == "hh" || part == "hour")
    r = tod / 3600000;
  else if (part == "mi" || part == "n" || part == "minute")
    r = tod / 60000 % 60;
  else if (part == "ss" || part == "s" || part == "second")
    r = tod / 1000 % 60;
  else {
    std::string msg = "'" + part + "' is not a recognized datepart option.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  sqlite3_result_int64(ctx, r);
}

void fnIsDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
                                  parseDateMillis(textArg(argv[0])).has_value()
                              ? 1
                              : 0);
}

}  // namespace

void registerDateFunctions(sqlite3* db) {
  constexpr int kDet = kDeterministic;
  sqlite3_create_function(db, "tsql_getdate", 0, SQLITE_UTF8, nullptr, guarded<fnGetDate>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_todate", 1, kDet, nullptr, guarded<fnToDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datepart", 2, kDet, nullptr, guarded<fnDatePart>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_isdate", 1, kDet, nullptr, guarded<fnIsDate>, nullptr, nullptr);
}

}  // namespace tarn::ado::embedded::sqlfn
