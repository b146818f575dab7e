// The SQL Server behaviour the embedded engine adds to SQLite: the text and date collations, LIKE
// with [a-c] sets, '+' that joins texts, GetDate(), NewID(), LEN, LEFT, RIGHT, convert with its
// date styles, and the conversions applied to values stored in typed columns. Registered on each
// connection by the session; the date helpers are also used to read datetime columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarn::ado::embedded {

// Collation of text columns: without regard to ASCII case and to trailing blanks.
inline constexpr const char* kTextCollation = "TSQL";
// Collation of datetime columns: both sides read as dates ('03/06/2001 23:59:59' and the stored
// canonical text compare as points in time).
inline constexpr const char* kDateCollation = "TSQLDATE";

void registerFunctions(sqlite3* db);

// Milliseconds since 30 December 1899 (the runtime's day zero) for a date text in the forms SQL
// Server reads with its default language: yyyy-mm-dd[ hh:mm[:ss[.fff]]], yyyymmdd, m/d/yyyy,
// m-d-yyyy, m.d.yyyy (two-digit years below 50 are 20xx), "Mon d yyyy", each with an optional
// time "h:mm[:ss[.fff|:fff]][AM|PM]"; a time alone falls on 1 January 1900.
std::optional<std::int64_t> parseDateMillis(std::string_view text);
// The stored form of a datetime: "yyyy-mm-dd hh:mm:ss.fff".
std::string canonicalDate(std::int64_t millis);
// The runtime's date serial (days since 30 December 1899, time as the fraction).
double millisToSerial(std::int64_t millis);
// SQL Server's convert(varchar, date, style) text for the styles 0/100, 101, 103, 108, 109, 110,
// 112, 120, 121; nothing for another style.
std::optional<std::string> formatDateStyle(std::int64_t millis, int style);

// SQL Server's LIKE: % and _, [abc], [a-c], [^x], without regard to ASCII case.
bool likeMatch(std::string_view pattern, std::string_view value, int escape = -1);

}  // namespace tarn::ado::embedded
