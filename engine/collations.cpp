// The text and date collations: text compares without regard to ASCII case and trailing
// blanks, dates as points in time.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/dates.h"
#include "engine/function_support.h"
#include "engine/text.h"

namespace tarn::ado::embedded::sqlfn {

namespace {

// Collations cannot report a failure: one that cannot compare as the server does compares bytes.
int compareBytes(int na, const void* a, int nb, const void* b) {
  int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(na, nb)));
  return c != 0 ? c : (na < nb ? -1 : (na > nb ? 1 : 0));
}

int collateText(void*, int na, const void* a, int nb, const void* b) noexcept try {
  std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(na));
  std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(nb));
  // A stored datetime compared with a date text (a literal, which carries this collation)
  // compares as a point in time.
  if ((na == 23 && isCanonicalDate(x)) || (nb == 23 && isCanonicalDate(y))) {
    auto dx = parseDateMillis(x);
    auto dy = parseDateMillis(y);
    if (dx && dy) return *dx < *dy ? -1 : (*dx > *dy ? 1 : 0);
  }
  return textCompare(x, y);
} catch (...) {
  return compareBytes(na, a, nb, b);
}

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

}  // namespace

void registerCollations(sqlite3* db) {
  sqlite3_create_collation(db, kTextCollation, SQLITE_UTF8, nullptr, collateText);
  sqlite3_create_collation(db, kDateCollation, SQLITE_UTF8, nullptr, collateDate);
}

}  // namespace tarn::ado::embedded::sqlfn
