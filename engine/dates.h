// The engine's dates: datetime values are stored as "yyyy-mm-dd hh:mm:ss.fff" texts, read from
// the date texts SQL Server reads with its default language, and written in convert's styles.
// Used by the SQL functions, the collations and the reading of datetime columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::ado::embedded {

inline constexpr std::int64_t kDayMs = 86400000;

// Milliseconds since 30 December 1899 (the runtime's day zero) for a date text in the forms SQL
// Server reads with its default language: yyyy-mm-dd[ hh:mm[:ss[.fff]]], yyyymmdd, m/d/yyyy,
// m-d-yyyy, m.d.yyyy (two-digit years below 50 are 20xx), "Mon d yyyy", each with an optional
// time "h:mm[:ss[.fff|:fff]][AM|PM]"; a time alone falls on 1 January 1900.
std::optional<std::int64_t> parseDateMillis(std::string_view text);
// The stored form of a datetime: "yyyy-mm-dd hh:mm:ss.fff".
std::string canonicalDate(std::int64_t millis);
// Whether a text has exactly the stored form.
bool isCanonicalDate(std::string_view s);
// The runtime's date serial (days since 30 December 1899, time as the fraction).
double millisToSerial(std::int64_t millis);
// SQL Server's convert(varchar, date, style) text for the styles 0/100, 101, 103, 108, 109, 110,
// 112, 120, 121; nothing for another style.
std::optional<std::string> formatDateStyle(std::int64_t millis, int style);

}  // namespace tarn::ado::embedded
