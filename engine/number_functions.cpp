// The number functions: '+' that joins texts, adds numbers and moves dates, avg that keeps its
// operands' kind, binary values as whole numbers, the check of a divisor; and how a number is read
// from text.
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/function_support.h"

namespace tarn::ado::embedded::sqlfn {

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
  if (s.empty()) {
    i = 0;
    isInt = true;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  long long ll = std::strtoll(s.c_str(), &end, 10);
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

void overflow(sqlite3_context* ctx, const char* type) {
  std::string msg =
      std::string("Arithmetic overflow error converting expression to data type ") + type + ".";
  sqlite3_result_error(ctx, msg.c_str(), -1);
}

namespace {

// A binary value as an int: the whole number its last 4 bytes make, big end first.
std::int32_t binaryInt(sqlite3_value* v) {
  const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(v));
  const int n = sqlite3_value_bytes(v);
  std::uint32_t x = 0;
  for (int k = std::max(0, n - 4); k < n; ++k) x = (x << 8) | b[k];
  return static_cast<std::int32_t>(x);
}

// '+': texts join (a null operand gives null), numbers add, a date plus a number moves by days.
void fnPlus(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int ta = sqlite3_value_type(argv[0]);
  int tb = sqlite3_value_type(argv[1]);
  if (ta == SQLITE_NULL || tb == SQLITE_NULL) return sqlite3_result_null(ctx);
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
  // One side is a number; a binary value on the other adds as its whole number.
  if (ta == SQLITE_BLOB || tb == SQLITE_BLOB) {
    sqlite3_value* blob = ta == SQLITE_BLOB ? argv[0] : argv[1];
    sqlite3_value* number = blob == argv[0] ? argv[1] : argv[0];
    const sqlite3_int64 whole = binaryInt(blob);
    if (sqlite3_value_type(number) == SQLITE_FLOAT)
      return sqlite3_result_double(ctx, sqlite3_value_double(number) + static_cast<double>(whole));
    return sqlite3_result_int64(ctx, sqlite3_value_int64(number) + whole);
  }
  sqlite3_value* textSide = ta == SQLITE_TEXT ? argv[0] : (tb == SQLITE_TEXT ? argv[1] : nullptr);
  sqlite3_value* numSide = textSide == argv[0] ? argv[1] : argv[0];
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

// A binary value as its int; anything else as it is.
void resultBinaryInt(sqlite3_context* ctx, sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_BLOB) return sqlite3_result_value(ctx, v);
  sqlite3_result_int64(ctx, binaryInt(v));
}

// tsql_binint(value): a binary operand of arithmetic as its whole number.
void fnBinaryInt(sqlite3_context* ctx, int, sqlite3_value** argv) {
  resultBinaryInt(ctx, argv[0]);
}

// tsql_divisor(value): a divisor (a binary one as its whole number), refused when it is zero.
void fnDivisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  const int t = sqlite3_value_type(v);
  bool zero = false;
  if (t == SQLITE_INTEGER) {
    zero = sqlite3_value_int64(v) == 0;
  } else if (t == SQLITE_FLOAT) {
    zero = sqlite3_value_double(v) == 0;
  } else if (t == SQLITE_BLOB) {
    zero = binaryInt(v) == 0;
  } else if (t == SQLITE_TEXT) {
    double d;
    sqlite3_int64 i;
    bool isInt;
    zero = toNumber(v, d, i, isInt) && (isInt ? i == 0 : d == 0);
  }
  if (zero) {
    sqlite3_result_error(ctx, "Divide by zero error encountered.", -1);
    return;
  }
  resultBinaryInt(ctx, v);
}

// tsql_toprows(value, percent): TOP's count, a whole number of rows (what follows the point cut
// off), or with percent a share from 0 to 100; the server's errors for a value that is neither.
void fnTopRows(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const bool percent = sqlite3_value_int(argv[1]) != 0;
  double d = 0;
  sqlite3_int64 i = 0;
  bool isInt = false;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !toNumber(argv[0], d, i, isInt) ||
      (isInt ? i < 0 : !(d >= 0)))
    return sqlite3_result_error(ctx, "A TOP or FETCH clause contains an invalid value.", -1);
  if (percent) {
    if ((isInt ? static_cast<double>(i) : d) > 100)
      return sqlite3_result_error(ctx, "Percent values must be between 0 and 100.", -1);
    return isInt ? sqlite3_result_int64(ctx, i) : sqlite3_result_double(ctx, d);
  }
  if (isInt) return sqlite3_result_int64(ctx, i);
  if (d >= 9223372036854775808.0)
    return sqlite3_result_error(
        ctx, "Arithmetic overflow error converting expression to data type bigint.", -1);
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d));
}

// avg keeps the operands' kind: whole numbers average to a whole number (cut toward zero). Their
// sum stays within a bigint, or within an int where a second argument 'int' says the operands
// are ints, as the server sums them.
struct AvgState {
  sqlite3_int64 count = 0;
  sqlite3_int64 isum = 0;
  double dsum = 0;
  bool real = false;
  bool overflowed = false;
  bool intSum = false;
};
void avgStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return;
  auto* s = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, sizeof(AvgState)));
  if (!s) return sqlite3_result_error_nomem(ctx);
  ++s->count;
  if (t == SQLITE_INTEGER && !s->real) {
    s->intSum = argc > 1;
    if (__builtin_add_overflow(s->isum, sqlite3_value_int64(argv[0]), &s->isum) ||
        (s->intSum && (s->isum > INT32_MAX || s->isum < INT32_MIN)))
      s->overflowed = true;
  } else {
    if (!s->real) {
      s->real = true;
      s->dsum = static_cast<double>(s->isum);
    }
    s->dsum += sqlite3_value_double(argv[0]);
  }
}
void avgFinal(sqlite3_context* ctx) {
  auto* s = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, 0));
  if (!s || s->count == 0) return sqlite3_result_null(ctx);
  if (s->overflowed && !s->real) return overflow(ctx, s->intSum ? "int" : "bigint");
  if (s->real) return sqlite3_result_double(ctx, s->dsum / static_cast<double>(s->count));
  sqlite3_result_int64(ctx, s->isum / s->count);
}

void avgStepGuarded(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
  guarded<avgStep>(ctx, argc, argv);
}
void avgFinalGuarded(sqlite3_context* ctx) noexcept {
  try {
    avgFinal(ctx);
  } catch (...) {
    failCall(ctx);
  }
}

}  // namespace

void registerNumberFunctions(sqlite3* db) {
  constexpr int kDet = kDeterministic;
  sqlite3_create_function(db, "tsql_plus", 2, kDet, nullptr, guarded<fnPlus>, nullptr, nullptr);
  for (int argc : {1, 2})
    sqlite3_create_function(db, "tsql_avg", argc, kDet, nullptr, nullptr, avgStepGuarded,
                            avgFinalGuarded);
  sqlite3_create_function(db, "tsql_binint", 1, kDet, nullptr, guarded<fnBinaryInt>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_divisor", 1, kDet, nullptr, guarded<fnDivisor>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_toprows", 2, kDet, nullptr, guarded<fnTopRows>, nullptr,
                          nullptr);
}

}  // namespace tarn::ado::embedded::sqlfn
