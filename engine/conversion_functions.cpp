// The conversions: of values stored into typed columns (char(n), varchar(n), binary(n),
// varbinary(n), the integer types, real, bit), and convert() and cast() with their date styles.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/runtime/conversions.h"
#include "engine/function_support.h"
#include "engine/text.h"

namespace tarn::ado::embedded::sqlfn {

std::string bytesOf(sqlite3_value* v) {
  int t = sqlite3_value_type(v);
  if (t == SQLITE_BLOB)
    return std::string(reinterpret_cast<const char*>(sqlite3_value_blob(v)),
                       static_cast<std::size_t>(sqlite3_value_bytes(v)));
  if (t == SQLITE_INTEGER) {
    // An int's 4 bytes, a bigint's 8, big end first.
    const sqlite3_int64 n = sqlite3_value_int64(v);
    const int size = n >= INT32_MIN && n <= INT32_MAX ? 4 : 8;
    const auto x = static_cast<std::uint64_t>(n);
    std::string b(static_cast<std::size_t>(size), '\0');
    for (int k = 0; k < size; ++k) b[size - 1 - k] = static_cast<char>((x >> (8 * k)) & 0xFF);
    return b;
  }
  return std::string(textArg(v));
}

std::string fitBytes(sqlite3_value* v, std::size_t width, bool pad) {
  std::string b = bytesOf(v);
  if (sqlite3_value_type(v) == SQLITE_INTEGER) {
    // A number is right-aligned: its low bytes are kept, zeros go before it.
    if (b.size() > width) return b.substr(b.size() - width);
    if (pad) b.insert(0, width - b.size(), '\0');
    return b;
  }
  if (b.size() > width || pad) b.resize(width, '\0');
  return b;
}

namespace {

// tsql_totext(value, n[, pad[, cut]]): a value for a char(n) (pad) or varchar(n) column, refused
// when more than blanks would be cut; for a variable (cut), cut without complaint.
void fnToText(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3_int64 width = sqlite3_value_int64(argv[1]);
  bool pad = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  bool cut = argc > 3 && sqlite3_value_int(argv[3]) != 0;
  std::string s(textArg(argv[0]));
  if (width > 0) {
    std::size_t n = codePointCount(s);
    if (n > static_cast<std::size_t>(width)) {
      if (!cut && codePointCount(rtrimBlanks(s)) > static_cast<std::size_t>(width)) {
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

// tsql_fit(value, n, kind): the result of convert to varchar(n) (kind 0), char(n) (1),
// varbinary(n) (2) or binary(n) (3): cut to n, the fixed kinds padded to n.
void fnFit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  auto width = static_cast<std::size_t>(std::max<sqlite3_int64>(sqlite3_value_int64(argv[1]), 0));
  int kind = sqlite3_value_int(argv[2]);
  if (kind >= 2) {
    std::string b = fitBytes(argv[0], width, kind == 3);
    return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_value(ctx, argv[0]);
  std::string s(textArg(argv[0]));
  std::size_t n = codePointCount(s);
  if (n > width)
    s.resize(byteOffset(s, width));
  else if (kind == 1)
    s.append(width - n, ' ');
  resultText(ctx, s);
}

// A text stored into a binary place needs an explicit conversion, as the server says.
void implicitTextToBinary(sqlite3_context* ctx) {
  sqlite3_result_error(ctx,
                       "Implicit conversion from data type varchar to binary is not allowed. Use "
                       "the CONVERT function to run this query.",
                       -1);
}

// tsql_tobinary(value, n[, cut]) for binary(n), padded with zero bytes to n, and
// tsql_tovarbinary(value, n[, cut]) for varbinary(n): a longer value is refused in a column,
// cut without complaint for a variable (cut).
void storeBytes(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool pad) {
  const int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (t == SQLITE_TEXT) return implicitTextToBinary(ctx);
  const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  const bool cut = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  if (n <= 0) return sqlite3_result_value(ctx, argv[0]);  // varbinary(max)
  const auto width = static_cast<std::size_t>(n);
  if (!cut && t == SQLITE_BLOB && static_cast<std::size_t>(sqlite3_value_bytes(argv[0])) > width) {
    sqlite3_result_error(ctx, "String or binary data would be truncated.", -1);
    return;
  }
  std::string b = fitBytes(argv[0], width, pad);
  sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

void fnToBinary(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  storeBytes(ctx, argc, argv, true);
}

void fnToVarbinary(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  storeBytes(ctx, argc, argv, false);
}

// tsql_toguid(value): a value for a uniqueidentifier: its 16 bytes, from a text as
// 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx' (braces allowed) in the server's order, whose first three
// groups are stored least significant byte first.
void fnToGuid(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string b;
  if (t == SQLITE_TEXT) {
    std::string_view s = trimSpace(textArg(argv[0]));
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    static constexpr int kGroups[] = {8, 4, 4, 4, 12};
    std::string hex;
    std::size_t at = 0;
    bool valid = s.size() == 36;
    for (int g = 0; valid && g < 5; ++g) {
      if (g > 0 && s[at++] != '-') valid = false;
      for (int k = 0; valid && k < kGroups[g]; ++k, ++at)
        if (!std::isxdigit(static_cast<unsigned char>(s[at]))) valid = false;
      if (valid) hex.append(s.substr(at - static_cast<std::size_t>(kGroups[g]), kGroups[g]));
    }
    auto bytes = valid ? runtime::parseHex(hex) : std::nullopt;
    if (!bytes) {
      sqlite3_result_error(
          ctx, "Conversion failed when converting from a character string to uniqueidentifier.",
          -1);
      return;
    }
    b.assign(bytes->begin(), bytes->end());
    std::reverse(b.begin(), b.begin() + 4);
    std::reverse(b.begin() + 4, b.begin() + 6);
    std::reverse(b.begin() + 6, b.begin() + 8);
  } else {
    b = fitBytes(argv[0], 16, true);
  }
  sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

// The whole numbers a T-SQL integer type holds.
struct IntegerRange {
  const char* type;
  sqlite3_int64 low, high;
};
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
    if (t != SQLITE_TEXT || !toNumber(argv[0], d, i, isInt) || !isInt) {
      std::string msg = "Conversion failed when converting the varchar value '" +
                        std::string(textArg(argv[0])) + "' to data type " + range.type + ".";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
  }
  if (i < range.low || i > range.high) return overflow(ctx, range.type);
  sqlite3_result_int64(ctx, i);
}

// A value for a real column: a number within what a real holds (text and others as given).
void fnToReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
    double d = sqlite3_value_double(argv[0]);
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
      return overflow(ctx, "real");
  }
  sqlite3_result_value(ctx, argv[0]);
}

void fnToBit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (t == SQLITE_TEXT) {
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

void conversionFailedBinary(sqlite3_context* ctx) {
  sqlite3_result_error(ctx, "Error converting data type varchar to varbinary.", -1);
}

// tsql_convert(type, value, style): convert(type, value[, style]) and cast(value AS type).
void fnConvert(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string type = runtime::toLowerAscii(textArg(argv[0]));
  sqlite3_value* v = argv[1];
  int style =
      argc > 2 && sqlite3_value_type(argv[2]) != SQLITE_NULL ? sqlite3_value_int(argv[2]) : 0;
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (type == "varchar" || type == "nvarchar" || type == "char" || type == "nchar" ||
      type == "text" || type == "ntext") {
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
    if (t == SQLITE_BLOB) {
      // Style 1 writes the bytes as 0x and hexadecimal digits, style 2 as the digits alone.
      const std::string b = bytesOf(v);
      if (style == 1 || style == 2)
        return resultText(
            ctx, (style == 1 ? "0x" : "") + runtime::hexText(runtime::Bytes(b.begin(), b.end())));
      return resultText(ctx, b);
    }
    return resultText(ctx, textArg(v));
  }
  if (type == "datetime" || type == "smalldatetime" || type == "date") {
    sqlite3_value* args[2] = {v, argv[0]};
    return fnToDate(ctx, 2, args);
  }
  // A datetime as a number is its days since 1 January 1900, the time of day their fraction.
  std::optional<double> days;
  if (t == SQLITE_TEXT && isCanonicalDate(textArg(v)))
    days = static_cast<double>(*parseDateMillis(textArg(v)) - 2 * kDayMs) /
           static_cast<double>(kDayMs);
  if (type == "int" || type == "integer" || type == "bigint" || type == "smallint" ||
      type == "tinyint") {
    // Rounded to the nearest day, as the server converts a datetime.
    if (days) return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(std::floor(*days + 0.5)));
    sqlite3_value* args[2] = {v, argv[0]};
    return fnToInt(ctx, 2, args);
  }
  if (type == "bit") {
    if (days) return sqlite3_result_int(ctx, *days != 0 ? 1 : 0);
    return fnToBit(ctx, 1, argv + 1);
  }
  if (days && (type == "float" || type == "real")) return sqlite3_result_double(ctx, *days);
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
    return sqlite3_result_double(ctx, isInt ? static_cast<double>(i) : d);
  }
  if (type == "uniqueidentifier") return fnToGuid(ctx, 1, argv + 1);
  if (type == "binary" || type == "varbinary") {
    std::string b = bytesOf(v);
    if (t == SQLITE_TEXT && (style == 1 || style == 2)) {
      // Style 1 reads 0x and hexadecimal digits, style 2 the digits alone.
      std::string_view digits = textArg(v);
      const bool prefixed = digits.size() >= 2 && digits[0] == '0' && (digits[1] | 0x20) == 'x';
      if (style == 1 && !prefixed) return conversionFailedBinary(ctx);
      if (prefixed && style == 1) digits.remove_prefix(2);
      auto bytes = digits.size() % 2 == 0 ? runtime::parseHex(digits) : std::nullopt;
      if (!bytes) return conversionFailedBinary(ctx);
      b.assign(bytes->begin(), bytes->end());
    }
    return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  std::string msg = "Type " + type + " is not a defined system type.";
  sqlite3_result_error(ctx, msg.c_str(), -1);
}

}  // namespace

void registerConversionFunctions(sqlite3* db) {
  constexpr int kDet = kDeterministic;
  sqlite3_create_function(db, "tsql_totext", 2, kDet, nullptr, guarded<fnToText>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_totext", 3, kDet, nullptr, guarded<fnToText>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_totext", 4, kDet, nullptr, guarded<fnToText>, nullptr, nullptr);
  for (int argc : {2, 3}) {
    sqlite3_create_function(db, "tsql_tobinary", argc, kDet, nullptr, guarded<fnToBinary>, nullptr,
                            nullptr);
    sqlite3_create_function(db, "tsql_tovarbinary", argc, kDet, nullptr, guarded<fnToVarbinary>,
                            nullptr, nullptr);
  }
  sqlite3_create_function(db, "tsql_toint", 1, kDet, nullptr, guarded<fnToInt>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_toint", 2, kDet, nullptr, guarded<fnToInt>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_toreal", 1, kDet, nullptr, guarded<fnToReal>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_tobit", 1, kDet, nullptr, guarded<fnToBit>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_toguid", 1, kDet, nullptr, guarded<fnToGuid>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_fit", 3, kDet, nullptr, guarded<fnFit>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_convert", 2, kDet, nullptr, guarded<fnConvert>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_convert", 3, kDet, nullptr, guarded<fnConvert>, nullptr,
                          nullptr);
}

}  // namespace tarn::ado::embedded::sqlfn
