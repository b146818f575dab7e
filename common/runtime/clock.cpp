#include "common/runtime/clock.h"

#include <ctime>

namespace tarn::runtime {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

Date serialFromCivil(int year, int month, int day, int hour, int minute, int second) {
  // 30 December 1899 is day 0 of the serial scale, 25569 days before 1 January 1970.
  const long long days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 25569;
  const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before day 0 the fraction still counts forward, as the runtime keeps such dates.
  return Date{days >= 0 ? days + fraction : days - fraction};
}

Date SystemClock::now() const {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return serialFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

std::shared_ptr<Clock> ClockDefault::makeDefault() {
  return std::make_shared<SystemClock>();
}

Clock& clock() {
  return *ProcessDefault<ClockDefault>::current();
}

}  // namespace tarn::runtime
