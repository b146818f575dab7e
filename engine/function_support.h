// What the SQL functions of the engine share: reading an argument's text, setting a text
// result, reading a number as the server reads one from text, the messages of failed
// conversions, and moving a date by days. Private to the functions' files; each registers its
// own functions on a connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/functions.h"

namespace tarn::ado::embedded::sqlfn {

inline constexpr int kDeterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;

inline std::string_view textArg(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return {reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
          static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

inline void resultText(sqlite3_context* ctx, std::string_view s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- number_functions.cpp ----
// A value as a number: an integer or a double, text read after trimming white space (an empty
// text is 0); false when the text is no number.
bool toNumber(sqlite3_value* v, double& d, sqlite3_int64& i, bool& isInt);
// "Arithmetic overflow error converting expression to data type <type>."
void overflow(sqlite3_context* ctx, const char* type);

// ---- date_functions.cpp ----
// A date `ms` moved by `days`: nothing when the result lies outside what a datetime holds
// (1 January 1753 to 31 December 9999; the engine counts from 30 December 1899).
std::optional<std::int64_t> movedDate(double ms, double days);
void conversionFailedDate(sqlite3_context* ctx);
// A value read as a datetime (a text as a date, a number as days from 1 January 1900, an empty
// text as that day), to datetime's precision; nothing, with the error set on `ctx`, when it is
// none.
std::optional<std::int64_t> dateArg(sqlite3_context* ctx, sqlite3_value* v);
// tsql_todate(value[, type]): a value for a datetime (smalldatetime, date) column, its stored
// canonical text.
void fnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv);

// ---- conversion_functions.cpp ----
// The bytes of a value as binary(n) reads it: a blob as it is, an integer as 4 bytes (8 beyond
// an int's range), big end first, anything else as its text.
std::string bytesOf(sqlite3_value* v);
// Those bytes made `width` long where they are longer, and where `pad` where they are shorter: a
// number keeps its low bytes and gets zeros before it, anything else its first bytes and zeros
// after it.
std::string fitBytes(sqlite3_value* v, std::size_t width, bool pad);

void registerCollations(sqlite3* db);
void registerTextFunctions(sqlite3* db);
void registerNumberFunctions(sqlite3* db);
void registerDateFunctions(sqlite3* db);
void registerConversionFunctions(sqlite3* db);

}  // namespace tarn::ado::embedded::sqlfn
