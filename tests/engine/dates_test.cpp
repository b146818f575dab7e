// Dates as the server reads, moves, counts and converts them: DATEADD, DATEDIFF and DATEPART
// with every part, the texts read as dates, the range of datetime, a datetime plus or minus
// days, and datetime to numbers, bit and smalldatetime.
#include "tests/engine/engine_fixture.h"
#include "tests/support/doubles.h"

namespace tarn::ado::embedded::testing {
namespace {

// The date as convert's style 120 writes it, and its milliseconds after a '+'.
std::string at(const std::string& value) {
  // The value is pasted in twice as SQL text, so it must give the same date each time it is
  // evaluated. Style 120 stops at whole seconds, which is why the milliseconds are asked for
  // separately, and they are converted to varchar so that '+' joins text instead of adding
  // numbers. For 123 ms after 20060830 the row reads "2006-08-30 00:00:00 +123".
  return "SELECT convert(varchar, " + value + ", 120) + ' +' + convert(varchar, datepart(ms, " +
         value + "))";
}

using Dates = EngineTest;

TEST_F(Dates, DateAddMovesByEveryPart) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"dateadd(year, 2, '20060830')", "2008-08-30 00:00:00 +0"},
      {"dateadd(yy, -2, CAST('20060830' AS datetime))", "2004-08-30 00:00:00 +0"},
      {"dateadd(quarter, 1, '2006-11-30')", "2007-02-28 00:00:00 +0"},
      {"dateadd(month, 1, '2004-01-31 10:00')", "2004-02-29 10:00:00 +0"},
      {"dateadd(m, -13, '2004-01-31')", "2002-12-31 00:00:00 +0"},
      {"dateadd(day, 2, '20060830')", "2006-09-01 00:00:00 +0"},
      {"dateadd(dy, 1, '2006-12-31')", "2007-01-01 00:00:00 +0"},
      {"dateadd(week, 2, '20060830')", "2006-09-13 00:00:00 +0"},
      {"dateadd(hour, 2, '20060830')", "2006-08-30 02:00:00 +0"},
      {"dateadd(mi, 56, '2016-12-26 23:29:29')", "2016-12-27 00:25:29 +0"},
      {"dateadd(second, 1, '1999-12-31 23:59:59')", "2000-01-01 00:00:00 +0"},
      {"dateadd(millisecond, 123, '20060830')", "2006-08-30 00:00:00 +123"},
      {"dateadd(day, 2.9, '20060830')", "2006-09-01 00:00:00 +0"},
      {"dateadd(day, 1, 0)", "1900-01-02 00:00:00 +0"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(at(c.sql)), c.expected) << c.sql;
  // A null count or a null date makes the result null, not an error. In the expected text the
  // columns are separated by '|' and a null is written Null.
  EXPECT_EQ(rows("SELECT dateadd(day, NULL, '20060830'), dateadd(day, 1, NULL)"), "Null|Null");
  EXPECT_EQ(failure("SELECT dateadd(yy, -30000000, cast('1900-01-01' as datetime))"),
            "Adding a value to a 'datetime' column caused an overflow.");
  // 9999-12-31 is the last day a datetime can hold, so a single day more overflows.
  EXPECT_EQ(failure("SELECT dateadd(day, 1, '9999-12-31')"),
            "Adding a value to a 'datetime' column caused an overflow.");
  // The part is recognized but refused for this type, which has its own message; datediff below
  // does accept microsecond.
  EXPECT_EQ(failure("SELECT dateadd(microsecond, 1, '20060830')"),
            "The datepart microsecond is not supported by date function dateadd for data type "
            "datetime.");
}

// What counts is how many part boundaries lie between the two dates, not the time elapsed: one
// minute across New Year is already one year. The result is negative when the second date is the
// earlier, and the hours row is the day row times 24, -367 * 24 = -8808.
TEST_F(Dates, DateDiffCountsTheBoundariesCrossed) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"datediff(year, '1900-01-01', '2023-01-02')", "123"},
      {"datediff(year, '2037-03-01 23:30:05.523', '2036-02-28 23:30:05.523')", "-1"},
      {"datediff(yy, '2006-12-31 23:59', '2007-01-01 00:00')", "1"},
      {"datediff(quarter, '2020-01-01', '1990-01-02')", "-120"},
      {"datediff(month, '2037-03-01', '2036-02-28')", "-13"},
      {"datediff(day, '2037-03-01 23:30', '2036-02-28 23:30')", "-367"},
      {"datediff(day, '2001-03-06 23:59:59', '2001-03-07 00:00:00')", "1"},
      // Weeks start on Sunday: 2022-07-16 is a Saturday, 2022-07-17 a Sunday.
      {"datediff(week, '2022-07-16', '2022-07-17')", "1"},
      {"datediff(wk, '2022-07-17', '2022-07-23')", "0"},
      {"datediff(hour, '2037-03-01 23:30:05', '2036-02-28 23:30:05')", "-8808"},
      {"datediff(second, '2000-01-01 01:01:20.99', '2005-01-01 10:01:20.99')", "157885200"},
      {"datediff(ms, '2005-01-01 01:01:20.99', '2005-01-01 10:01:20.99')", "32400000"},
      {"datediff(microsecond, '2005-01-01 01:01:20.99', '2005-01-01 1:21:20.99')", "1200000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(std::string("SELECT ") + c.sql), c.expected) << c.sql;
  // The result is an int. A hundred years are 36524 days, over 3 * 10^12 milliseconds, far beyond
  // 2147483647.
  EXPECT_EQ(failure("SELECT datediff(ms, '1900-01-01', '2000-01-01')"),
            "The datediff function resulted in an overflow. The number of dateparts separating two "
            "date/time instances is too large. Try to use datediff with a less precise datepart.");
}

// Week 1 holds 1 January and ends on the first Saturday, so 2022-01-01, a Saturday, is a week
// alone and 18 July falls in week 30. A number is days after 1900-01-01: 6542 is 1917-11-30. Any
// nonzero bit is 1, so 100987 as a bit reads as 1900-01-02, day 2.
TEST_F(Dates, DatePartNamesEveryPartAndReadsNumbersAsDays) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"DATEPART(wk, '18 July 2022'), DATEPART(week, '07/18/2022'), DATEPART(ww, '2022-01-01')",
       "30|30|1"},
      {"DATEPART(quarter, '2022-11-30'), DATEPART(q, '2022-01-01'), DATEPART(qq, '2022-04-01')",
       "4|1|2"},
      {"datepart(dayofyear, '2002-05-23 23:41:29.998'), datepart(dy, '2000-12-31')", "143|366"},
      {"DATEPART(weekday, '2022-07-17'), DATEPART(dw, '2022-07-16')", "1|7"},
      {"DATEPART(ms, '2022-07-17 10:11:12.345'), DATEPART(hh, '2022-07-17 10:11:12.345')",
       "345|10"},
      {"DATEPART(month, CAST(6542 AS int)), DATEPART(year, 6542)", "11|1917"},
      {"DATEPART(year, CAST(999999 AS bigint)), DATEPART(day, CAST(100987 AS bit))", "4637|2"},
      {"DATEPART(yy, NULL), year('2004-02-29'), month('2004-02-29'), day('2004-02-29')",
       "Null|2004|2|29"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(std::string("SELECT ") + c.sql), c.expected) << c.sql;
  // An unknown part is reported with the name of the function that was called, so datepart and
  // dateadd differ in the last words.
  EXPECT_EQ(failure("SELECT DATEPART(fortnight, '2022-07-17')"),
            "'fortnight' is not a recognized datepart option.");
  EXPECT_EQ(failure("SELECT DATEADD(wkx, 1, '2022-07-17')"),
            "'wkx' is not a recognized dateadd option.");
  EXPECT_EQ(failure("SELECT DATEDIFF(day, '2022-07-17')"),
            "The datediff function requires 3 argument(s).");
}

// Parts left out of a text take their first value: "Apr 2024" is 1 April and "2024" is 1 January.
// Six digits are read as year, month and day, and a blank text is 1900-01-01.
TEST_F(Dates, TextsReadAsDatesAndTheRangeOfDatetime) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"18 July 2022", "2022-07-18 00:00:00 +0"},
      {"24 Apr, 2024", "2024-04-24 00:00:00 +0"},
      {"Apr 2024", "2024-04-01 00:00:00 +0"},
      {"April 24, 2024 10:30", "2024-04-24 10:30:00 +0"},
      {"220101", "2022-01-01 00:00:00 +0"},
      {"2024", "2024-01-01 00:00:00 +0"},
      {"", "1900-01-01 00:00:00 +0"},
      {"  ", "1900-01-01 00:00:00 +0"},
      {"9999-12-31 23:59:59.998", "9999-12-31 23:59:59 +998"},
      {"1753-1-1", "1753-01-01 00:00:00 +0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(at(std::string("CAST('") + c.text + "' AS datetime)")), c.expected) << c.text;
  // These fail for different reasons but share one message: misspelt months, a day February lacks,
  // and 1752-12-31, one day before the earliest date accepted above.
  for (const char* bad : {"Aprl 2024", "24 Apx 2024", "2024-02-30", "1752-12-31", "garbage"})
    EXPECT_EQ(failure(std::string("SELECT CAST('") + bad + "' AS datetime)"),
              "Conversion failed when converting date and/or time from character string.")
        << bad;
  // One millisecond after the .998 accepted above, the upper end has an out-of-range message of
  // its own.
  EXPECT_EQ(failure("SELECT CAST('9999-12-31 23:59:59.999' AS datetime)"),
            "The conversion of a varchar data type to a datetime data type resulted in an "
            "out-of-range value.");
  // isdate refuses the empty text even though a cast of it succeeds above.
  EXPECT_EQ(rows("SELECT isdate(''), isdate('Apr 2024'), isdate('x')"), "0|1|0");
}

TEST_F(Dates, ADatetimeWithDaysNumbersBitAndSmalldatetime) {
  test::FixedClock fixed(platform::serialFromCivil(2001, 3, 7, 14, 5, 9));
  platform::ScopedClock scoped(fixed);
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT convert(varchar, GETDATE() - 1, 120), convert(varchar, GetDate() + 1.5, 120)",
       "2001-03-06 14:05:09|2001-03-09 02:05:09"},
      {"SELECT convert(varchar, 2 + CAST('2001-03-07' AS datetime) - 1 - 1, 120)",
       "2001-03-07 00:00:00"},
      {"SELECT CAST(CAST('1900-01-10 12:56:50.699' AS datetime) AS int), CAST(CAST('1900-01-10 "
       "11:00' AS datetime) AS int)",
       "10|9"},
      {"SELECT CAST(CAST('1900-01-10 12:56:50.699' AS datetime) AS bit), CONVERT(bit, "
       "CAST('1900-01-01' AS datetime))",
       "1|0"},
      {"SELECT CONVERT(BIT, ISNULL(CAST('1900-01-10 11:00:50.677' AS DATETIME), 0))", "1"},
      {"SELECT convert(varchar, CAST('2001-03-07 10:11:29.998' AS smalldatetime), 120), "
       "convert(varchar, CAST('2001-03-07 10:11:29.999' AS smalldatetime), 120)",
       "2001-03-07 10:11:00|2001-03-07 10:12:00"},
      {"SELECT convert(varchar, CAST('2001-03-07 10:11:29' AS date), 120)", "2001-03-07 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
  // Smalldatetime ends on 2079-06-06, so this is the first day beyond it.
  EXPECT_EQ(failure("SELECT CAST('2079-06-07' AS smalldatetime)"),
            "The conversion of a varchar data type to a smalldatetime data type resulted in an "
            "out-of-range value.");
  // A smalldatetime column keeps minutes.
  run("CREATE TABLE S ([At] smalldatetime NULL)");
  // The text goes in without a cast, leaving the conversion and the rounding to the column's type:
  // 45 seconds carry 10:11 up to 10:12.
  run("INSERT INTO S ([At]) VALUES ('2001-03-07 10:11:45')");
  EXPECT_EQ(rows("SELECT convert(varchar, [At], 120) FROM S"), "2001-03-07 10:12:00");
}

}  // namespace
}  // namespace tarn::ado::embedded::testing
