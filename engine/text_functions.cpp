// The text functions: LIKE with its [sets], LEN, LEFT, RIGHT, SUBSTRING, CHARINDEX, REPLICATE,
// SPACE and REVERSE, counting characters (UTF-8 code points) as the server does.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "common/runtime/conversions.h"
#include "engine/function_support.h"
#include "engine/text.h"

namespace tarn::ado::embedded::sqlfn {

namespace {

void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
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

void fnLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB)
    return sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
  sqlite3_result_int64(ctx,
                       static_cast<sqlite3_int64>(codePointCount(rtrimBlanks(textArg(argv[0])))));
}

void fnLeftRight(sqlite3_context* ctx, sqlite3_value** argv, bool left) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  if (n > INT32_MAX || (sqlite3_value_type(argv[1]) == SQLITE_FLOAT &&
                        sqlite3_value_double(argv[1]) >= 2147483648.0))
    return overflow(ctx, "int");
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
  std::size_t k = static_cast<std::size_t>(n);
  // The first k characters end where the k-th begins, or at the end of a shorter text: only
  // those are counted.
  if (left) return resultText(ctx, s.substr(0, byteOffset(s, k)));
  std::size_t total = codePointCount(s);
  if (k >= total) return resultText(ctx, s);
  resultText(ctx, s.substr(byteOffset(s, total - k)));
}
// SUBSTRING(value, start, length): `length` characters (a blob's bytes) from position `start`;
// positions before the first count but give nothing, and a negative length is refused.
void fnSubstring(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int k = 0; k < 3; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3_int64 start = sqlite3_value_int64(argv[1]);
  sqlite3_int64 length = sqlite3_value_int64(argv[2]);
  if (length < 0) {
    sqlite3_result_error(ctx, "Invalid length parameter passed to the substring function.", -1);
    return;
  }
  // The positions [first, end), counted from 1.
  sqlite3_int64 first = std::max<sqlite3_int64>(start, 1);
  sqlite3_int64 end = start > std::numeric_limits<sqlite3_int64>::max() - length
                          ? std::numeric_limits<sqlite3_int64>::max()
                          : start + length;
  if (end < first) end = first;
  auto from = static_cast<std::size_t>(first - 1), to = static_cast<std::size_t>(end - 1);
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    const auto* b = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    auto n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    from = std::min(from, n);
    to = std::min(to, n);
    return sqlite3_result_blob(ctx, b ? b + from : "", static_cast<int>(to - from),
                               SQLITE_TRANSIENT);
  }
  std::string_view s = textArg(argv[0]);
  std::size_t at = byteOffset(s, from);
  resultText(ctx, s.substr(at, byteOffset(s, to) - at));
}

void fnLeft(sqlite3_context* ctx, int, sqlite3_value** argv) {
  fnLeftRight(ctx, argv, true);
}
void fnRight(sqlite3_context* ctx, int, sqlite3_value** argv) {
  fnLeftRight(ctx, argv, false);
}

// CHARINDEX(needle, text[, start]): the position of the first needle from `start` on (from the
// first character when start is below 1), without regard to case; 0 when there is none.
void fnCharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  // Without regard to case, as the collation compares: each letter folds to a letter, so the
  // characters before a match count as many as in the value itself.
  std::string needle = changeCase(textArg(argv[0]), false);
  std::string hay = changeCase(textArg(argv[1]), false);
  std::size_t from = 0;
  if (argc > 2) {
    const sqlite3_int64 start = sqlite3_value_int64(argv[2]);
    if (start > 1) from = byteOffset(hay, static_cast<std::size_t>(start - 1));
  }
  auto pos = hay.find(needle, from);
  sqlite3_result_int64(
      ctx,
      pos == std::string::npos
          ? 0
          : static_cast<sqlite3_int64>(codePointCount(std::string_view(hay).substr(0, pos))) + 1);
}

// What REPLICATE and SPACE give at most: the 8000 bytes of a varchar.
constexpr std::size_t kMaxText = 8000;

// REPLICATE(text, n): the text n times (NULL for a negative n), up to 8000 bytes.
void fnReplicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  if (n < 0) return sqlite3_result_null(ctx);
  const std::string_view unit = textArg(argv[0]);
  std::string out;
  for (sqlite3_int64 k = 0; k < n && !unit.empty() && out.size() < kMaxText; ++k) out += unit;
  // Cut at 8000 bytes, as the server cuts, but never inside a character.
  if (out.size() > kMaxText) {
    std::size_t end = kMaxText;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  resultText(ctx, out);
}

// SPACE(n): n blanks (NULL for a negative n), up to 8000.
void fnSpace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const sqlite3_int64 n = sqlite3_value_int64(argv[0]);
  if (n < 0) return sqlite3_result_null(ctx);
  resultText(ctx, std::string(std::min<std::size_t>(static_cast<std::size_t>(n), kMaxText), ' '));
}

// REVERSE(text): its characters in the other order.
void fnReverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const std::string_view s = textArg(argv[0]);
  std::string out;
  out.reserve(s.size());
  for (std::size_t end = s.size(); end > 0;) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    out.append(s.substr(start, end - start));
    end = start;
  }
  resultText(ctx, out);
}

// upper(s), lower(s): the letters beyond ASCII too, as the text collation folds them.
template <bool kUpper>
void fnChangeCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  resultText(ctx, changeCase(textArg(argv[0]), kUpper));
}

}  // namespace

void registerTextFunctions(sqlite3* db) {
  constexpr int kDet = kDeterministic;
  sqlite3_create_function(db, "like", 2, kDet, nullptr, guarded<fnLike>, nullptr, nullptr);
  sqlite3_create_function(db, "like", 3, kDet, nullptr, guarded<fnLike>, nullptr, nullptr);
  sqlite3_create_function(db, "upper", 1, kDet, nullptr, guarded<fnChangeCase<true>>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "lower", 1, kDet, nullptr, guarded<fnChangeCase<false>>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_len", 1, kDet, nullptr, guarded<fnLen>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_substring", 3, kDet, nullptr, guarded<fnSubstring>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_left", 2, kDet, nullptr, guarded<fnLeft>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_right", 2, kDet, nullptr, guarded<fnRight>, nullptr, nullptr);
  for (int argc : {2, 3})
    sqlite3_create_function(db, "tsql_charindex", argc, kDet, nullptr, guarded<fnCharIndex>,
                            nullptr, nullptr);
  sqlite3_create_function(db, "tsql_replicate", 2, kDet, nullptr, guarded<fnReplicate>, nullptr,
                          nullptr);
  sqlite3_create_function(db, "tsql_space", 1, kDet, nullptr, guarded<fnSpace>, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_reverse", 1, kDet, nullptr, guarded<fnReverse>, nullptr,
                          nullptr);
}

}  // namespace tarn::ado::embedded::sqlfn
