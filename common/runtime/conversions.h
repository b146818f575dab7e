// Conversions between Variant kinds with the Basic runtime's rules (CStr, CDbl, CLng, CInt, CBool,
// CDate and friends) and the text forms they produce. Every failure raises RuntimeError with the
// runtime's number: 13 type mismatch, 6 overflow, 94 invalid use of Null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/variant.h"

namespace tarn::runtime {

// ---- text forms ---------------------------------------------------------------------------
// Up to 7 significant digits, no thousands separators; "1E+07" from 10^7 up (and for tiny values).
std::string formatSingle(float value);
// Up to 15 significant digits; "1.048576E+15" from 10^15 up.
std::string formatDouble(double value);
// m/d/yyyy without leading zeros, then " h:mm:ss AM" unless the time is midnight; a date whose
// day part is 30 December 1899 shows its time alone.
std::string formatDate(Date value);
// "True" / "False".
inline std::string formatBool(bool value) {
  return value ? "True" : "False";
}

// ---- reading text -------------------------------------------------------------------------
// A number as the runtime reads text: optional blanks and sign, digits with an optional point and
// exponent, or &H hex. Nothing when the text is not a number. A magnitude beyond a Double's range
// reads as infinity, which the conversions turn into error 6.
std::optional<double> parseNumber(std::string_view text);
// m/d/yyyy, m/d/yy (two-digit years: 00-29 -> 2000s, 30-99 -> 1900s) with an optional time
// "h:mm[:ss] [AM|PM]", a time alone, or yyyy-mm-dd[ hh:mm:ss]. Nothing when not a date.
std::optional<Date> parseDate(std::string_view text);

// ---- dates --------------------------------------------------------------------------------
struct DateParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
// Raises 5 for an impossible date (month 13, 31 February, year outside 100-9999).
Date makeDate(const DateParts& parts);
DateParts splitDate(Date value);

// The calendar behind the serials (H. Hinnant's algorithms): days from 1 January 1970 of a
// proleptic Gregorian date, and back. kSerialEpochDays is day 0 of the serials on that count.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civilFromDays(std::int64_t z, int& year, int& month, int& day);
inline constexpr std::int64_t kSerialEpochDays = daysFromCivil(1899, 12, 30);

// ---- conversions of a Variant -------------------------------------------------------------
// CStr: Empty -> "", Null -> 94, numbers and dates in their text forms, Boolean "True"/"False",
// objects and arrays -> 13.
std::string toText(const Variant& v);
// CDbl / CSng: Empty -> 0, text read as a number, Boolean True -> -1, Null -> 94, else 13.
double toDouble(const Variant& v);
float toSingle(const Variant& v);
// CLng / CInt: rounding half to even; 6 outside the range.
std::int32_t toLong(const Variant& v);
std::int16_t toInteger(const Variant& v);
// CBool: numbers non-zero -> True; text "True"/"False" in any case or a number; else 13.
bool toBool(const Variant& v);
// CDate: dates pass, numbers are serials, text read by parseDate; else 13.
Date toDate(const Variant& v);

// IsNumeric / IsDate: whether the conversion to a number (CDbl) or to a date (CDate) would succeed.
// Empty counts as numeric, Null as neither.
bool convertsToNumber(const Variant& v);
bool convertsToDate(const Variant& v);

// A Variant in the text form the runtime prints it (CStr), except that Null gives "Null" and Empty
// gives "": for logs and diagnostic output, never for SQL.
std::string displayText(const Variant& v);

// ---- SQL and hex helpers ------------------------------------------------------------------
// The one quoting helper for values written into generated SQL: enclosed in single quotes, each
// single quote inside doubled.
std::string sqlLiteral(std::string_view text);
// The doubling alone, without the enclosing quotes (for text spliced into an existing literal).
std::string sqlEscape(std::string_view text);
// For a statement that is itself stored as a value: its quotes doubled once more.
std::string sqlStoredLiteral(std::string_view statement);
// Two upper-case hexadecimal digits a byte, in stored order, no prefix or separator.
std::string hexText(const Bytes& bytes);
// The reverse of hexText; nothing for an odd length or a non-hex digit.
std::optional<Bytes> parseHex(std::string_view text);

// Text comparison without regard to case (ASCII letters), as the runtime's vbTextCompare does.
bool equalsNoCase(std::string_view a, std::string_view b);
// One character in lower or upper case (ASCII letters; every other byte stays as it is).
inline char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

}  // namespace tarn::runtime
