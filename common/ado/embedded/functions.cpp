/*
 * Gives SQLite the T-SQL behaviour it lacks: two collations, a replacement for LIKE, scalar
 * functions and an averaging aggregate, all attached to a connection by registerFunctions.
 * Arguments arrive as SQLite values, are read through textArg, toNumber or bytesOf, and the answer
 * goes back through a sqlite3_result call. Dates travel as canonical text; parseDateMillis turns
 * them into milliseconds from 30 December 1899, the arithmetic runs on those, and canonicalDate
 * writes the result. Bad input is reported with the server's wording, while C++ exceptions are
 * stopped at the boundary by the guarded wrappers and failCall, because they must not unwind
 * through SQLite's C frames.
 */
#include "common/ado/embedded/functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>

#include "common/runtime/conversions.h"
#include "platform/clock.h"

namespace tarn::ado::embedded {

namespace {

using runtime::civilFromDays;
using runtime::daysFromCivil;
// Added to a day count of the engine, whose day 0 is 30 December 1899, to get the day number
// civilFromDays expects.
constexpr std::int64_t kEpochDays = runtime::kSerialEpochDays;

// Collations cannot report a failure: one that cannot compare as the server does compares bytes.
int compareBytes(int na, const void* a, int nb, const void* b) {
  // Only the shared prefix is compared, so neither buffer is read past its end; on a tie the
  // shorter value sorts first, "ab" before "abc".
  int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(na, nb)));
  return c != 0 ? c : (na < nb ? -1 : (na > nb ? 1 : 0));
}

// The function-level try also covers the date parsing, and its handler still returns an order,
// since a collation has no context to report an error on. One canonical side is enough to try a
// comparison by time; if the other side is no date, both are compared as text.
int collateText(void*, int na, const void* a, int nb, const void* b) noexcept try {
  std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(na));
  std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(nb));
  // A stored datetime compared with a date text (a literal, which carries this collation)
  // compares as a point in time.
  if ((na == 23 && isCanonicalDate(x)) || (nb == 23 && isCanonicalDate(y))) {
    // The length test of 23 bytes is a cheap filter that spares ordinary text the date check on
    // each comparison of a sort. The literal may be in another form the parser reads, so equal
    // moments written differently compare as equal.
    auto dx = parseDateMillis(x);
    auto dy = parseDateMillis(y);
    if (dx && dy) return *dx < *dy ? -1 : (*dx > *dy ? 1 : 0);
  }
  return textCompare(x, y);
} catch (...) {
  return compareBytes(na, a, nb, b);
}

// Orders values of date columns by time whatever form they are written in. Text that does not
// parse sorts after all dates, and two such texts fall back to textCompare.
int collateDate(void*, int na, const void* a, int nb, const void* b) noexcept try {
  std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(na));
  std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(nb));
  auto dx = parseDateMillis(x);
  auto dy = parseDateMillis(y);
  if (dx && dy) return *dx < *dy ? -1 : (*dx > *dy ? 1 : 0);
  if (dx) return -1;
  if (dy) return 1;
  return textCompare(x, y);
} catch (...) {
  return compareBytes(na, a, nb, b);
}

// Reads a value as UTF-8 without copying. The text call must come before the bytes call, because
// it may convert the value and the byte count has to describe the converted form. The view belongs
// to SQLite and lasts only while the value is neither converted again nor released, so copy it to
// keep it. NULL yields an empty view, which is why callers test for NULL first.
std::string_view textArg(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return {reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
          static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// SQLITE_TRANSIENT makes SQLite take its own copy before returning, so callers may pass views of
// local strings or of their arguments.
void resultText(sqlite3_context* ctx, std::string_view s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- functions ----------------------------------------------------------------------------

void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // SQLite turns X LIKE Y into like(Y, X), so argument 0 is the pattern and argument 1 the text. A
  // NULL in either, or as the escape, makes the result NULL rather than false.
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // -1 means no escape. A given escape must be exactly one byte and is widened through unsigned
  // char, so it lies in 0 to 255 and cannot be mistaken for -1.
  int escape = -1;
  if (argc == 3) {
    std::string_view e = textArg(argv[2]);
    if (e.size() != 1) {
      sqlite3_result_error(ctx, "Invalid escape character specified in LIKE.", -1);
      return;
    }
    escape = static_cast<unsigned char>(e[0]);
  }
  sqlite3_result_int(ctx, likeMatch(textArg(argv[0]), textArg(argv[1]), escape) ? 1 : 0);
}

// Counts characters, not bytes, and leaves trailing blanks out: 'ab  ' has length 2. Binary values
// count their bytes, blanks included, and numbers are measured on their text, so 123 gives 3.
void fnLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB)
    return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
  sqlite3_result_int64(ctx,
                       static_cast<sqlite3_int64>(codePointCount(rtrimBlanks(textArg(argv[0])))));
}

// Shared body of LEFT and RIGHT. Lengths are in code points and are turned into byte offsets
// before cutting, so a multi-byte character is never split.
void fnLeftRight(sqlite3_context* ctx, sqlite3_value** argv, bool left) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  // Refused before the cast to an unsigned size, which would turn -1 into a huge length and return
  // the whole text.
  if (n < 0) {
    sqlite3_result_error(ctx,
                         std::string("Invalid length parameter passed to the ")
                             .append(left ? "left" : "right")
                             .append(" function.")
                             .c_str(),
                         -1);
    return;
  }
  std::string_view s = textArg(argv[0]);
  std::size_t total = codePointCount(s);
  std::size_t k = static_cast<std::size_t>(n);
  // Returning the whole text here also keeps total - k below from wrapping. For RIGHT('abcde', 2),
  // total is 5, the cut starts at the offset of character 3, and 'de' is left.
  if (k >= total) return resultText(ctx, s);
  if (left) return resultText(ctx, s.substr(0, byteOffset(s, k)));
  resultText(ctx, s.substr(byteOffset(s, total - k)));
}
void fnLeft(sqlite3_context* ctx, int, sqlite3_value** argv) {
  fnLeftRight(ctx, argv, true);
}
void fnRight(sqlite3_context* ctx, int, sqlite3_value** argv) {
  fnLeftRight(ctx, argv, false);
}

// Reads a value as a whole number in i or as a double in d; isInt tells which one was set, and the
// other is left untouched. Returns false when the text is not a number, and then none of the
// outputs may be used.
bool toNumber(sqlite3_value* v, double& d, sqlite3_int64& i, bool& isInt) {
  int t = sqlite3_value_type(v);
  if (t == SQLITE_INTEGER) {
    i = sqlite3_value_int64(v);
    isInt = true;
    return true;
  }
  if (t == SQLITE_FLOAT) {
    d = sqlite3_value_double(v);
    isInt = false;
    return true;
  }
  std::string s(trimSpace(textArg(v)));
  // Empty or blank text counts as the whole number 0, so converting '' to int gives 0 instead of
  // an error.
  if (s.empty()) {
    i = 0;
    isInt = true;
    return true;
  }
  char* end = nullptr;
  // strtoll sets errno only on failure, so a value left by an earlier call would look like an
  // overflow if it were not cleared.
  errno = 0;
  long long ll = std::strtoll(s.c_str(), &end, 10);
  // Whole numbers are tried first to keep all 64 bits exact. '12.5' stops at the point and
  // 9223372036854775808 sets errno; both then go on to strtod and come back as doubles.
  if (end && *end == '\0' && errno == 0) {
    i = ll;
    isInt = true;
    return true;
  }
  double dd = std::strtod(s.c_str(), &end);
  if (end && *end == '\0') {
    d = dd;
    isInt = false;
    return true;
  }
  return false;
}

// sqlite3_result_error copies the message, so the local string may end with this call.
void overflow(sqlite3_context* ctx, const char* type) {
  std::string msg =
      std::string("Arithmetic overflow error converting expression to data type ") + type + ".";
  sqlite3_result_error(ctx, msg.c_str(), -1);
}

// A date `ms` moved by `days`: nothing when the result lies outside what a datetime holds
// (1 January 1753 to 31 December 9999; the engine counts from 30 December 1899).
std::optional<std::int64_t> movedDate(double ms, double days) {
  double moved = ms + days * static_cast<double>(kDayMs);
  constexpr double kFirst = -53688.0 * kDayMs, kEnd = 2958466.0 * kDayMs;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. It
  // must precede llround, whose result is unspecified for values that do not fit.
  if (!(moved >= kFirst && moved < kEnd)) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(moved));
}

// '+': texts join (a null operand gives null), numbers add, a date plus a number moves by days.
void fnPlus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int ta = sqlite3_value_type(argv[0]);
  int tb = sqlite3_value_type(argv[1]);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) return sqlite3_result_null(ctx);
  // Text with text, or text with binary, joins as text; only two binary values join as bytes and
  // stay binary. Once past this block at least one operand is a number.
  if ((ta == SQLITE_TEXT || ta == SQLITE_BLOB) && (tb == SQLITE_TEXT || tb == SQLITE_BLOB)) {
    if (ta == SQLITE_BLOB && tb == SQLITE_BLOB) {
      std::string joined(reinterpret_cast<const char*>(sqlite3_value_blob(argv[0])),
                         static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
      joined.append(reinterpret_cast<const char*>(sqlite3_value_blob(argv[1])),
                    static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
      sqlite3_result_blob(ctx, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
      return;
    }
    std::string joined(textArg(argv[0]));
    joined.append(textArg(argv[1]));
    return resultText(ctx, joined);
  }
  // One side is a number.
  sqlite3_value* textSide = ta == SQLITE_TEXT ? argv[0] : (tb == SQLITE_TEXT ? argv[1] : nullptr);
  // With no text operand this picks argument 0, but the result is then unused, because only the
  // date branch reads it and that needs a text side.
  sqlite3_value* numSide = textSide == argv[0] ? argv[1] : argv[0];
  // Only canonical date text is moved by days; other date forms go on to the numeric path and fail
  // there. The parse result is dereferenced unchecked, so isCanonicalDate may accept only what
  // parseDateMillis can read. Adding 1.5 moves the date by 36 hours.
  if (textSide && isCanonicalDate(textArg(textSide))) {
    auto ms = parseDateMillis(textArg(textSide));
    auto moved = movedDate(static_cast<double>(*ms), sqlite3_value_double(numSide));
    if (!moved) {
      sqlite3_result_error(ctx, "Adding a value to a 'datetime' column caused an overflow.", -1);
      return;
    }
    return resultText(ctx, canonicalDate(*moved));
  }
  double da = 0, db = 0;
  sqlite3_int64 ia = 0, ib = 0;
  bool inta = false, intb = false;
  // Text beside a number is converted to a number, as the server does: '5' + 3 gives 8, while
  // 'abc' + 1 is an error naming 'abc'.
  if (!toNumber(argv[0], da, ia, inta) || !toNumber(argv[1], db, ib, intb)) {
    std::string bad(textArg(textSide ? textSide : argv[0]));
    std::string msg =
        "Conversion failed when converting the varchar value '" + bad + "' to data type int.";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  sqlite3_int64 sum = 0;
  // Whole numbers past the 64-bit range add as doubles, as SQLite's own '+' does.
  if (inta && intb && !__builtin_add_overflow(ia, ib, &sum)) return sqlite3_result_int64(ctx, sum);
  sqlite3_result_double(
      ctx, (inta ? static_cast<double>(ia) : da) + (intb ? static_cast<double>(ib) : db));
}

// Now, from the platform clock (tests fix it there).
std::int64_t nowMillis() {
  double serial = platform::clock().now().serial;
  double whole = 0;
  double frac = std::modf(serial, &whole);
  // In a negative serial the whole part carries the sign and the fraction is still the time of
  // day, counted forward. So -1.25 is 06:00 on day -1, that is -1 day plus 6 hours, and not -1.25
  // days; hence the fabs.
  return static_cast<std::int64_t>(whole) * kDayMs +
         static_cast<std::int64_t>(std::llround(std::fabs(frac) * static_cast<double>(kDayMs)));
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  resultText(ctx, canonicalDate(nowMillis()));
}

void fnNewId(sqlite3_context* ctx, int, sqlite3_value**) {
  // One generator per thread, seeded once, so no lock is needed and later ids cost two draws
  // instead of a read of the random device.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  std::array<unsigned char, 16> b{};
  for (int k = 0; k < 2; ++k) {
    std::uint64_t r = gen();
    std::memcpy(b.data() + 8 * k, &r, 8);
  }
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);  // version 4, as the server's ids
  // Sets the top two bits of byte 8 to 10, the variant of standard ids. The version goes in byte 7
  // and not byte 6 because the server stores an id's third field low byte first.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  sqlite3_result_blob(ctx, b.data(), 16, SQLITE_TRANSIENT);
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
      // Text is parsed and written again even when it is already a date, so what reaches the
      // column has one form whatever form the statement used.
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

// A value for a char(n)/varchar(n) column: refused when more than blanks would be cut.
void fnToText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3_int64 width = sqlite3_value_int64(argv[1]);
  bool pad = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  std::string s(textArg(argv[0]));
  // The width counts characters, and zero or less means no limit. With width 3, 'ab   ' is cut to
  // 'ab ', 'abcd' is refused, and 'ab' becomes 'ab ' only if the third argument asks for padding.
  if (width > 0) {
    std::size_t n = codePointCount(s);
    if (n > static_cast<std::size_t>(width)) {
      if (codePointCount(rtrimBlanks(s)) > static_cast<std::size_t>(width)) {
        sqlite3_result_error(ctx, "String or binary data would be truncated.", -1);
        return;
      }
      s.resize(byteOffset(s, static_cast<std::size_t>(width)));
    } else if (pad && n < static_cast<std::size_t>(width)) {
      s.append(static_cast<std::size_t>(width) - n, ' ');
    }
  }
  resultText(ctx, s);
}

std::string bytesOf(sqlite3_value* v);

// tsql_fit(value, n, kind): the result of convert to varchar(n) (kind 0), char(n) (1),
// varbinary(n) (2) or binary(n) (3): cut to n, the fixed kinds padded to n.
void fnFit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // A negative width becomes 0 before the unsigned cast; otherwise resize would be asked for an
  // enormous length.
  auto width = static_cast<std::size_t>(std::max<sqlite3_int64>(sqlite3_value_int64(argv[1]), 0));
  int kind = sqlite3_value_int(argv[2]);
  if (kind >= 2) {
    std::string b = bytesOf(argv[0]);
    // Kind 3 is resized in both directions, with zero bytes as filler; kind 2 is only cut.
    if (b.size() > width || kind == 3) b.resize(width, '\0');
    return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  // For the text kinds a value that is not text passes through unchanged. Text that is too long is
  // cut silently here, 'abcdef' to 'abc' for width 3, where fnToText would raise an error for a
  // column.
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_value(ctx, argv[0]);
  std::string s(textArg(argv[0]));
  std::size_t n = codePointCount(s);
  if (n > width)
    s.resize(byteOffset(s, width));
  else if (kind == 1)
    s.append(width - n, ' ');
  resultText(ctx, s);
}

// The bytes behind a conversion to binary. Integers give four bytes, high byte first, from their
// low 32 bits: 258 becomes 00 00 01 02 and -1 becomes FF FF FF FF. Floats and text give the bytes
// of their text.
std::string bytesOf(sqlite3_value* v) {
  int t = sqlite3_value_type(v);
  if (t == SQLITE_BLOB)
    return std::string(reinterpret_cast<const char*>(sqlite3_value_blob(v)),
                       static_cast<std::size_t>(sqlite3_value_bytes(v)));
  if (t == SQLITE_INTEGER) {
    auto x = static_cast<std::uint32_t>(sqlite3_value_int64(v));
    std::string b(4, '\0');
    for (int k = 0; k < 4; ++k) b[3 - k] = static_cast<char>((x >> (8 * k)) & 0xFF);
    return b;
  }
  return std::string(textArg(v));
}

// binary(n): cut or padded with zero bytes to n.
void fnToBinary(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto width = static_cast<std::size_t>(sqlite3_value_int64(argv[1]));
  std::string b = bytesOf(argv[0]);
  b.resize(width, '\0');
  sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// varbinary(n): cut to n.
void fnToVarbinary(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3_int64 width = sqlite3_value_int64(argv[1]);
  std::string b = bytesOf(argv[0]);
  // A width of zero or less means no limit, and a shorter value is not padded, unlike in
  // fnToBinary.
  if (width > 0 && b.size() > static_cast<std::size_t>(width))
    b.resize(static_cast<std::size_t>(width));
  sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// The whole numbers a T-SQL integer type holds.
struct IntegerRange {
  const char* type;
  sqlite3_int64 low, high;
};
// The returned name is a literal and not the argument, so error messages can use it however long
// the argument's text lives. A name not listed, 'integer' among them, gets the range of int.
IntegerRange integerRange(std::string_view type) {
  if (type == "smallint") return {"smallint", -32768, 32767};
  if (type == "tinyint") return {"tinyint", 0, 255};
  if (type == "bigint") return {"bigint", INT64_MIN, INT64_MAX};
  return {"int", INT32_MIN, INT32_MAX};
}

// tsql_toint(value[, type]): a value for an int, smallint, tinyint or bigint (type names it; bigint
// when not given): whole numbers within the type's range, fractions cut toward zero.
void fnToInt(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  IntegerRange range = integerRange(argc > 1 ? textArg(argv[1]) : std::string_view("bigint"));
  sqlite3_int64 i = 0;
  if (t == SQLITE_INTEGER) {
    i = sqlite3_value_int64(argv[0]);
  } else if (t == SQLITE_FLOAT) {
    // Compared as doubles before the cast: 2^63 itself is out of range, and NaN is no number.
    double d = std::trunc(sqlite3_value_double(argv[0]));
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
      return overflow(ctx, range.type);
    i = static_cast<sqlite3_int64>(d);
  } else {
    double d;
    bool isInt;
    // Text must be a whole number: '12' passes, but '12.5' fails although the number 12.5 is cut
    // to 12. Binary values are refused before toNumber is called.
    if (t != SQLITE_TEXT || !toNumber(argv[0], d, i, isInt) || !isInt) {
      std::string msg = "Conversion failed when converting the varchar value '" +
                        std::string(textArg(argv[0])) + "' to data type " + range.type + ".";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
  }
  // The one range check for all sources, so 300 for a tinyint overflows whether it came as an
  // integer, a float or text.
  if (i < range.low || i > range.high) return overflow(ctx, range.type);
  sqlite3_result_int64(ctx, i);
}

// A value for a real column: a number within what a real holds (text and others as given).
void fnToReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
    double d = sqlite3_value_double(argv[0]);
    // Only finite numbers are tested, so an infinity goes through. The value is returned as it
    // came, not rounded to the precision of a float.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
      return overflow(ctx, "real");
  }
  sqlite3_result_value(ctx, argv[0]);
}

void fnToBit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (t == SQLITE_TEXT) {
    // The words true and false are tried before numbers. Any other text must be a number, and
    // anything but zero gives 1: '2' gives 1 and '' gives 0.
    std::string_view s = trimSpace(textArg(argv[0]));
    if (textCompare(s, "true") == 0) return sqlite3_result_int(ctx, 1);
    if (textCompare(s, "false") == 0) return sqlite3_result_int(ctx, 0);
    double d;
    sqlite3_int64 i;
    bool isInt;
    if (!toNumber(argv[0], d, i, isInt)) {
      std::string msg = "Conversion failed when converting the varchar value '" + std::string(s) +
                        "' to data type bit.";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
    return sqlite3_result_int(ctx, (isInt ? i != 0 : d != 0) ? 1 : 0);
  }
  sqlite3_result_int(ctx, sqlite3_value_double(argv[0]) != 0 ? 1 : 0);
}

// tsql_convert(type, value, style): convert(type, value[, style]) and cast(value AS type).
void fnConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string type = runtime::toLowerAscii(textArg(argv[0]));
  sqlite3_value* v = argv[1];
  // A style that is missing or NULL counts as 0, which the date branch below replaces by 100, the
  // server's default form for a datetime.
  int style =
      argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? sqlite3_value_int(argv[2]) : 0;
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (type == "varchar" || type == "nvarchar" || type == "char" || type == "nchar" ||
      type == "text" || type == "ntext") {
    // Dates are stored as text, so the canonical form is the only sign that a value is a datetime
    // and that the style applies. Other text is returned as it is and the style is ignored.
    // Lengths are not handled here; tsql_fit applies them to the result.
    if (t == SQLITE_TEXT && isCanonicalDate(textArg(v))) {
      auto ms = parseDateMillis(textArg(v));
      auto text = formatDateStyle(*ms, style == 0 ? 100 : style);
      if (!text) {
        std::string msg =
            std::to_string(style) +
            " is not a valid style number when converting from datetime to a character string.";
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
      }
      return resultText(ctx, *text);
    }
    if (t == SQLITE_BLOB) return resultText(ctx, bytesOf(v));
    return resultText(ctx, textArg(v));
  }
  if (type == "datetime" || type == "smalldatetime" || type == "date") {
    if (t == SQLITE_TEXT) {
      auto ms = parseDateMillis(textArg(v));
      if (!ms) return conversionFailedDate(ctx);
      std::int64_t m = *ms;
      // Takes off the time of day. The remainder is made non-negative first, since % keeps the
      // sign in C++: for a moment 1 ms before day 0 it is a day less 1 ms, which leads to the
      // start of day -1 and not to day 0.
      if (type == "date") m -= ((m % kDayMs) + kDayMs) % kDayMs;
      return resultText(ctx, canonicalDate(m));
    }
    // argv + 1 makes the value argument 0 of the function called, as fnToDate expects; the bit
    // branch below does the same.
    return fnToDate(ctx, 1, argv + 1);
  }
  if (type == "int" || type == "integer" || type == "bigint" || type == "smallint" ||
      type == "tinyint") {
    if (t == SQLITE_TEXT && isCanonicalDate(textArg(v))) {
      auto ms = parseDateMillis(textArg(v));
      // Counts days from 1 January 1900, hence the 2 days taken off, and drops the time: noon on 2
      // January 1900 is 3.5 - 2 = 1.5 days and gives 1.
      return sqlite3_result_int64(ctx, (*ms - 2 * kDayMs) / kDayMs);
    }
    // fnToInt takes the value first and the type name second, the reverse of this function's
    // order.
    sqlite3_value* args[2] = {v, argv[0]};
    return fnToInt(ctx, 2, args);
  }
  if (type == "bit") return fnToBit(ctx, 1, argv + 1);
  if (type == "float" || type == "real" || type == "decimal" || type == "numeric" ||
      type == "money") {
    double d;
    sqlite3_int64 i;
    bool isInt;
    if (!toNumber(v, d, i, isInt)) {
      std::string msg = "Error converting data type varchar to " + type + ".";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
    // The result is a double even for a whole number, so later arithmetic stays fractional: 1
    // converted to float and divided by 2 gives 0.5, where SQLite's integer division gives 0.
    return sqlite3_result_double(ctx, isInt ? static_cast<double>(i) : d);
  }
  if (type == "binary" || type == "varbinary") {
    std::string b = bytesOf(v);
    return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  std::string msg = "Type " + type + " is not a defined system type.";
  sqlite3_result_error(ctx, msg.c_str(), -1);
}

// DATEPART(part, date) for the parts the catalogue procedures use.
void fnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string part = runtime::toLowerAscii(textArg(argv[0]));
  auto ms = parseDateMillis(textArg(argv[1]));
  if (!ms) return conversionFailedDate(ctx);
  // Division rounded down, so that the time of day is never negative. For -1 ms this gives day -1
  // and leaves tod at the last millisecond of that day; plain division would give day 0 and a
  // negative time.
  std::int64_t days = (*ms >= 0 ? *ms : *ms - kDayMs + 1) / kDayMs;
  std::int64_t tod = *ms - days * kDayMs;
  int y, m, d;
  civilFromDays(days + kEpochDays, y, m, d);
  // For the weekday, day 0 was a Saturday: (0 + 7 + 6) % 7 + 1 = 7, and day 1 gives 1, a Sunday.
  // The first + 7 keeps the remainder positive for days before day 0.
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

// avg keeps the operands' kind: whole numbers average to a whole number (cut toward zero).
struct AvgState {
  // SQLite hands out this memory filled with zero bytes and no constructor runs, so each field
  // must have zero as its starting value; another default here would have no effect.
  sqlite3_int64 count = 0;
  sqlite3_int64 isum = 0;
  double dsum = 0;
  bool real = false;
};
void avgStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  // NULLs are left out before the state is allocated, so they add to neither sum nor count.
  if (t == SQLITE_NULL) return;
  auto* s = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, sizeof(AvgState)));
  if (!s) return sqlite3_result_error_nomem(ctx);
  ++s->count;
  if (t == SQLITE_INTEGER && !s->real) {
    s->isum += sqlite3_value_int64(argv[0]);
  } else {
    // The first value that is not an integer moves the running sum to dsum, and later values are
    // added there, integers included. So 1 and 2 average to 1, but 1 and 2.0 to 1.5.
    if (!s->real) {
      s->real = true;
      s->dsum = static_cast<double>(s->isum);
    }
    s->dsum += sqlite3_value_double(argv[0]);
  }
}
void avgFinal(sqlite3_context* ctx) {
  // Size 0 asks for the existing state without allocating one. It is null when no step stored
  // anything, so an empty or all-NULL group averages to NULL and the division by zero is avoided.
  auto* s = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, 0));
  if (!s || s->count == 0) return sqlite3_result_null(ctx);
  if (s->real) return sqlite3_result_double(ctx, s->dsum / static_cast<double>(s->count));
  sqlite3_result_int64(ctx, s->isum / s->count);
}

// Never fails: NULL, numbers and binary values answer 0, as does text the date parser rejects.
void fnIsDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_TEXT &&
                                  parseDateMillis(textArg(argv[0])).has_value()
                              ? 1
                              : 0);
}

// SERVERPROPERTY('ProductVersion'): the engine and the SQLite it runs on; other properties are
// not known here (NULL, as the server answers a name it does not know).
void fnServerProperty(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string_view name = trimSpace(textArg(argv[0]));
  // The length test requires the full name and spares the comparison for names of another length.
  if (name.size() != 14 || textCompare(name, "ProductVersion") != 0)
    return sqlite3_result_null(ctx);
  resultText(ctx, engineVersion());
}

void fnCharIndex(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  std::string needle = runtime::toLowerAscii(textArg(argv[0]));
  std::string hay = runtime::toLowerAscii(textArg(argv[1]));
  auto pos = hay.find(needle);
  // find works in bytes, so the prefix before the match is counted in characters and 1 is added:
  // in 'éb' the 'b' is at byte 2 but at position 2 counted from 1. No match gives 0.
  sqlite3_result_int64(
      ctx,
      pos == std::string::npos
          ? 0
          : static_cast<sqlite3_int64>(codePointCount(std::string_view(hay).substr(0, pos))) + 1);
}

}  // namespace

std::string engineVersion() {
  return std::string("TarnEmbedded, the T-SQL engine of Tarn, on SQLite ") + sqlite3_libversion();
}

// Turns the exception being handled into the SQL error of the running call. It must be called from
// inside a catch block, because the bare throw with no current exception ends the process.
// bad_alloc is caught before its base std::exception so that SQLite sees an out-of-memory error
// and no text has to be built.
void failCall(sqlite3_context* ctx) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "The function failed.", -1);
  }
}

namespace {

void avgStepGuarded(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  guarded<avgStep>(ctx, argc, argv);
}
// The final callback gets only a context, which does not fit the three-argument form of guarded,
// so it has its own catch.
void avgFinalGuarded(sqlite3_context* ctx) noexcept {
  try {
    avgFinal(ctx);
  } catch (...) {
    failCall(ctx);
  }
}

}  // namespace

// Collations and functions belong to one connection, so this must run on each connection before a
// statement there uses them. An index keeps the order its collation gave when it was written, so a
// change to how either collation sorts calls for a REINDEX of indexes built on it.
void registerFunctions(sqlite3* db) {
  // The deterministic flag lets SQLite reuse a result for equal arguments. tsql_getdate and
  // tsql_newid are registered without it, since their results change between calls.
  constexpr int kDet = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_collation(db, kTextCollation, SQLITE_UTF8, nullptr, collateText);
  sqlite3_create_collation(db, kDateCollation, SQLITE_UTF8, nullptr, collateDate);
  // Registering like under its built-in name changes the LIKE operator itself; the three-argument
  // form serves LIKE with ESCAPE. SQLite looks functions up by name and argument count, so each
  // optional argument in this list needs its own registration.
  sqlite3_create_function(db, "like", 2, kDet, nullptr, guarded<fnLike>, nullptr, nullptr);
  sqlite3_create_function(db, "like", 3, kDet, nullptr, guarded<fnLike>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_len", 1, kDet, nullptr, guarded<fnLen>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_left", 2, kDet, nullptr, guarded<fnLeft>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_right", 2, kDet, nullptr, guarded<fnRight>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_plus", 2, kDet, nullptr, guarded<fnPlus>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_getdate", 0, SQLITE_UTF8, nullptr, guarded<fnGetDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_newid", 0, SQLITE_UTF8, nullptr, guarded<fnNewId>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_todate", 1, kDet, nullptr, guarded<fnToDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_totext", 2, kDet, nullptr, guarded<fnToText>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_totext", 3, kDet, nullptr, guarded<fnToText>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_tobinary", 2, kDet, nullptr, guarded<fnToBinary>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_tovarbinary", 2, kDet, nullptr, guarded<fnToVarbinary>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_toint", 1, kDet, nullptr, guarded<fnToInt>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_toint", 2, kDet, nullptr, guarded<fnToInt>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_toreal", 1, kDet, nullptr, guarded<fnToReal>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_tobit", 1, kDet, nullptr, guarded<fnToBit>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_fit", 3, kDet, nullptr, guarded<fnFit>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_convert", 2, kDet, nullptr, guarded<fnConvert>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_convert", 3, kDet, nullptr, guarded<fnConvert>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datepart", 2, kDet, nullptr, guarded<fnDatePart>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_isdate", 1, kDet, nullptr, guarded<fnIsDate>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_charindex", 2, kDet, nullptr, guarded<fnCharIndex>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_serverproperty", 1, kDet, nullptr, guarded<fnServerProperty>, nullptr,
                          nullptr);
  // An aggregate passes null for the scalar callback and gives a step and a final callback
  // instead.
  sqlite3_create_function(db, "tsql_avg", 1, kDet, nullptr, nullptr, avgStepGuarded, avgFinalGuarded);
}

}  // namespace tarn::ado::embedded
