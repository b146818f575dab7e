// The small readers and writers behind the tools' predicates: a glob's LIKE pattern, the size and
// age conditions at their edges, the date literal, and sizes for people rounded as du rounds.
#include "tools/catalogue/catalogue_sql.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace tarn::catalogue {
namespace {

TEST(CatalogueSql, GlobsBecomeLikePatternsWithTheirOwnCharactersEscaped) {
  const struct {
    const char* glob;
    const char* pattern;
  } cases[] = {
      {"*.log", "%.log"},
      {"a?c", "a_c"},
      {"50%_off[1]", "50[%][_]off[[]1]"},
      {"\\\\FS01\\*", "\\\\FS01\\%"},
      {"it's", "it's"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(likePattern(c.glob), c.pattern) << c.glob;
}

TEST(CatalogueSql, SizesAndAgesAtTheirEdges) {
  const struct {
    const char* text;
    const char* condition;  // nullptr: refused
  } sizes[] = {
      {"+100M", "S > 104857600"},
      // Rounded up as find rounds: fewer than 1 KiB is none, fewer than 3 is up to 2.
      {"-1k", "S <= 0"},
      {"-3k", "S <= 2048"},
      {"-101c", "S <= 100"},
      {"-0", "S <= -1"},
      {"10", "S = 10"},
      {"10c", "S = 10"},
      {"2k", "(S > 1024 AND S <= 2048)"},
      {"0M", "S = 0"},
      {"1T", "(S > 0 AND S <= 1099511627776)"},
      {"+4194304T", "S > 4611686018427387904"},  // 2^62 bytes, and no more
      // Larger than anything stored: one unit past 2^62 bytes, also past what 64 bits hold.
      {"+4194305T", "S > 4611687117939015680"},
      {"-99999999T", "S <= 4611686018427387904"},
      {"4194305T", "(S > 4611686018427387904 AND S <= 4611687117939015680)"},
      {"+99999999999999999999", "S > 4611686018427387905"},
      {"+1e9", nullptr},
      {"1K", nullptr},
      {"+-1", nullptr},
      {"1.5M", nullptr},
      {"", nullptr},
  };
  for (const auto& c : sizes) {
    const auto size = parseSize(c.text);
    if (c.condition == nullptr) {
      EXPECT_FALSE(size) << c.text;
    } else {
      ASSERT_TRUE(size) << c.text;
      EXPECT_EQ(sizeCondition("S", *size), c.condition) << c.text;
    }
  }
  const runtime::Date now = platform::serialFromCivil(2027, 1, 4, 6, 30, 15);
  // Dates in the one form SQL Server reads alike under every language and date format.
  EXPECT_EQ(ageCondition("W", *parseAge("+3"), now), "W <= '2026-12-31T06:30:15'");
  EXPECT_EQ(ageCondition("W", *parseAge("-3"), now), "W > '2027-01-01T06:30:15'");
  EXPECT_EQ(ageCondition("W", *parseAge("0"), now),
            "(W > '2027-01-03T06:30:15' AND W <= '2027-01-04T06:30:15')");
  // Ages reaching back past 1753, where a datetime column begins (the server would refuse the
  // date, the calendar ends at year 100): no stored time is older.
  const struct {
    const char* age;
    const char* condition;
  } far[] = {
      // The same time of day, also before 1900.
      {"+100000", "W <= '1753-03-20T06:30:15'"},
      {"-100000", "W > '1753-03-21T06:30:15'"},
      {"+110000", "1 = 0"},
      {"-110000", "W IS NOT NULL"},
      {"110000", "1 = 0"},
      {"-3000000", "W IS NOT NULL"},
  };
  for (const auto& c : far) EXPECT_EQ(ageCondition("W", *parseAge(c.age), now), c.condition);
  EXPECT_EQ(newerCondition("W", *parseUserDate("1700-01-01")), "W IS NOT NULL");
  EXPECT_EQ(newerCondition("W", *parseUserDate("1753-01-01 12:00")), "W > '1753-01-01T12:00:00'");
  EXPECT_EQ(newerCondition("W", *parseUserDate("9999-12-31")), "W > '9999-12-31T00:00:00'");
  for (const char* bad : {"", "+", "1d", "-x", "1e9"}) EXPECT_FALSE(parseAge(bad)) << bad;
  EXPECT_EQ(ageCondition("W", *parseAge("+99999999999999999999"), now), "1 = 0");
  EXPECT_EQ(sqlDate(*parseUserDate("2026-02-03 4:05")), "'2026-02-03T04:05:00'");
  EXPECT_EQ(sqlDate(*parseUserDate("12/31/1999")), "'1999-12-31T00:00:00'");
  for (const char* bad : {"12:00", "2026-13-01", "-2026-01-01", "yesterday"})
    EXPECT_FALSE(parseUserDate(bad)) << bad;
}

TEST(CatalogueSql, SizesForPeopleAreNeverShownSmaller) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0"},           {1023, "1023"},         {1024, "1.0K"},        {1025, "1.1K"},
      {10 * 1024, "10K"}, {10 * 1024 + 1, "11K"}, {1536 * 1024, "1.5M"}, {5.0 * (1 << 30), "5.0G"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarn::catalogue
