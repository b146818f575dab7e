// The number functions: '+' that joins texts, adds numbers and moves dates, and avg that keeps
// its operands' kind; and how a number is read from text.
#include <sqlite3.h>

#include <cerrno>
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
  // One side is a number.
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

// avg keeps the operands' kind: whole numbers average to a whole number (cut toward zero).
struct AvgState {
  sqlite3_int64 count = 0;
  sqlite3_int64 isum = 0;
  double dsum = 0;
  bool real = false;
};
void avgStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int t = sqlite3_value_type(argv[0]);
  if (t == SQLITE_NULL) return;
  auto* s = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, sizeof(AvgState)));
  if (!s) return sqlite3_result_error_nomem(ctx);
  ++s->count;
  if (t == SQLITE_INTEGER && !s->real) {
    s->isum += sqlite3_value_int64(argv[0]);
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
  sqlite3_create_function(db, "tsql_avg", 1, kDet, nullptr, nullptr, avgStepGuarded,
                          avgFinalGuarded);
}

}  // namespace tarn::ado::embedded::sqlfn
