// Text forms of dates, reading dates from text, and dates built from and split into parts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::runtime {
namespace {

// Leaving out the time means midnight, so at(2001, 3, 7) has a whole serial.
Date at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return makeDate(DateParts{y, mo, d, h, mi, s});
}

TEST(DateText, Forms) {
  const struct {
    Date value;
    const char* text;
  } cases[] = {
      {at(2001, 3, 7, 14, 5, 9), "3/7/2001 2:05:09 PM"},
      {at(2001, 3, 7), "3/7/2001"},
      {at(2001, 12, 25, 12, 0, 0), "12/25/2001 12:00:00 PM"},
      {at(2001, 3, 7, 0, 30, 0), "3/7/2001 12:30:00 AM"},
      {at(2001, 3, 7, 23, 59, 59), "3/7/2001 11:59:59 PM"},
      {at(1899, 12, 30, 9, 15, 0), "9:15:00 AM"},
      {Date{0}, "12:00:00 AM"},
      {Date{0.5}, "12:00:00 PM"},
      {Date{0.75}, "6:00:00 PM"},
      {Date{1}, "12/31/1899"},
      {Date{-1}, "12/29/1899"},
      {Date{-1.25}, "12/29/1899 6:00:00 AM"},
      {Date{36526}, "1/1/2000"},
      {Date{36526 + 0.25}, "1/1/2000 6:00:00 AM"},
      {Date{36526 + 86399.6 / 86400}, "1/2/2000"},  // rounds to the next midnight
      {Date{2958465}, "12/31/9999"},
      {Date{2958465 + 86399.6 / 86400}, "12/31/9999 11:59:59 PM"},  // no day to round up to
      {Date{-657434}, "1/1/100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDate(c.value), c.text) << "serial " << c.value.serial;
    // Converting through a Variant must give the same text as the direct call.
    EXPECT_EQ(toText(Variant(c.value)), c.text) << "serial " << c.value.serial;
  }
}

// Serials count days from 12/30/1899. January 1, 1900 is 2, February 1 is 33, and 28 days later
// March 1 is 61, so 1900 has no leap day.
TEST(DateParts, SerialsOfKnownDays) {
  EXPECT_EQ(at(1899, 12, 30).serial, 0);
  EXPECT_EQ(at(2000, 1, 1).serial, 36526);
  EXPECT_EQ(at(1900, 3, 1).serial, 61);
  // The sign belongs to the day only: day -1 at 6 AM is -1.25, not -0.75. Adding the fraction
  // arithmetically would give a different moment.
  EXPECT_EQ(at(1899, 12, 29, 6).serial, -1.25);
  EXPECT_EQ(at(100, 1, 1).serial, -657434);
  EXPECT_EQ(at(9999, 12, 31).serial, 2958465);

  // 13:14:15 is 47655/86400 of a day, which has no exact binary form. The split has to round to
  // whole seconds, as cutting off could yield 14.
  const DateParts p = splitDate(at(2004, 2, 29, 13, 14, 15));
  EXPECT_EQ(p.year, 2004);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 13);
  EXPECT_EQ(p.minute, 14);
  EXPECT_EQ(p.second, 15);
}

// Each row breaks a single field, at or just past its limit. Years run from 100 to 9999, so 99 is
// refused here and not widened to 1999 as the text reader does.
TEST(DateParts, ImpossibleDatesRaiseInvalidCall) {
  const DateParts cases[] = {
      {2001, 13, 1},       {2001, 0, 1},           {2001, 2, 29},
      {1900, 2, 29},       {2001, 4, 31},          {2001, 1, 0},
      {99, 1, 1},          {10000, 1, 1},          {2001, 1, 1, 24},
      {2001, 1, 1, 0, 60}, {2001, 1, 1, 0, 0, 60}, {2001, 1, 1, -1},
  };
  for (const auto& parts : cases) {
    try {
      makeDate(parts);
      // Records the failure and carries on, so one accepted row doesn't hide the ones after it.
      ADD_FAILURE() << parts.year << "-" << parts.month << "-" << parts.day << " " << parts.hour
                    << ":" << parts.minute << ":" << parts.second;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_EQ(e.description(), "Invalid procedure call or argument");
    }
  }
  // 2000 is a leap year because it divides by 400; 1900 in the table above divides only by 100 and
  // is not.
  EXPECT_NO_THROW(makeDate(DateParts{2000, 2, 29}));
}

// The first two serials lie one day outside 1/1/100 (-657434) and 12/31/9999 (2958465). NaN
// compares false with everything, so a check written as "below the low end or above the high end"
// would let it through.
TEST(DateParts, OutOfRangeSerialOverflows) {
  for (double serial : {-657435.0, 2958466.0, 1e10, std::nan("")}) {
    try {
      splitDate(Date{serial});
      ADD_FAILURE() << serial;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 6);
    }
  }
}

// Two-digit years split at 30: 29 is 2029 and 30 is 1930. With AM or PM, 12 AM is hour 0 and 12 PM
// stays 12. An hour alone is enough when AM or PM follows, as in "3 PM", and a time without a date
// falls on day 0.
TEST(ReadDate, AcceptedForms) {
  const struct {
    const char* text;
    Date value;
  } cases[] = {
      {"3/7/2001", at(2001, 3, 7)},
      {"03/07/2001", at(2001, 3, 7)},
      {"  3/7/2001  ", at(2001, 3, 7)},
      {"3/7/01", at(2001, 3, 7)},
      {"3/7/29", at(2029, 3, 7)},
      {"3/7/30", at(1930, 3, 7)},
      {"3/7/99", at(1999, 3, 7)},
      {"3/7/2001 2:05:09 PM", at(2001, 3, 7, 14, 5, 9)},
      {"3/7/2001 2:05:09 pm", at(2001, 3, 7, 14, 5, 9)},
      {"3/7/2001 14:05", at(2001, 3, 7, 14, 5)},
      {"03/06/2001 23:59:59", at(2001, 3, 6, 23, 59, 59)},
      {"3/7/2001 12:00 AM", at(2001, 3, 7)},
      {"3/7/2001 12:30 PM", at(2001, 3, 7, 12, 30)},
      {"3/7/2001 3 PM", at(2001, 3, 7, 15)},
      {"2001-03-07", at(2001, 3, 7)},
      {"2001-3-7", at(2001, 3, 7)},
      {"2001-03-07 14:05:09", at(2001, 3, 7, 14, 5, 9)},
      {"2001-03-07T14:05:09", at(2001, 3, 7, 14, 5, 9)},
      {"2/29/2000", at(2000, 2, 29)},
      {"14:05:09", at(1899, 12, 30, 14, 5, 9)},
      {"2:05 PM", at(1899, 12, 30, 14, 5)},
      {"12:00 AM", Date{0}},
      {"0:00", Date{0}},
  };
  for (const auto& c : cases) {
    const auto got = parseDate(c.text);
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(got->serial, c.value.serial) << '"' << c.text << '"';
  }
  // Fractions of a second are kept.
  const auto fraction = parseDate("2001-03-07 14:05:09.5");
  ASSERT_TRUE(fraction.has_value());
  // Compared within a few units in the last place, since the half second is added here by a
  // different calculation than the parser's.
  EXPECT_DOUBLE_EQ(fraction->serial, at(2001, 3, 7, 14, 5, 9).serial + 0.5 / 86400);
}

// Only two-digit years are widened, so "0050" stays year 50 and is out of range. A lone number
// such as "14" or "2001" is neither date nor time. AM and PM need an hour from 1 to 12, which
// rules out "13:00 PM" and "0:30 AM", and nothing may follow a complete date.
TEST(ReadDate, RejectedForms) {
  for (const char* text : {"",
                           "   ",
                           "abc",
                           "2/30/2001",
                           "2/29/2001",
                           "2/29/1900",
                           "13/1/2001",
                           "0/1/2001",
                           "1/0/2001",
                           "1/1/99999",
                           "1/1/0050",
                           "3/7",
                           "3/7/",
                           "2001-13-01",
                           "2001-02-30",
                           "3/7/2001 25:00",
                           "3/7/2001 10:60",
                           "3/7/2001 10:00:60",
                           "3/7/2001 13:00 PM",
                           "3/7/2001 0:30 AM",
                           "3/7/2001x",
                           "3/7/2001 14:05:09 junk",
                           "14",
                           "14:",
                           "2001",
                           "2001-03-07X14:05",
                           "12/31/1899 1:00 XM",
                           "123/1/2001"}) {
    // Unreadable text gives an empty result, not an exception; toDate is what turns it into error
    // 13.
    EXPECT_FALSE(parseDate(text).has_value()) << '"' << text << '"';
  }
}

// Reading and then formatting must return the same text, including a three-digit year, a bare time
// and a day before serial 0 that has a time.
TEST(ReadDate, TextFormReadsBack) {
  for (const char* text : {"3/7/2001 2:05:09 PM", "3/7/2001", "12/31/9999 11:59:59 PM", "1/1/100",
                           "2:05:09 AM", "12/29/1899 6:00:00 AM"}) {
    const auto date = parseDate(text);
    ASSERT_TRUE(date.has_value()) << text;
    EXPECT_EQ(formatDate(*date), text);
  }
}

}  // namespace
}  // namespace tarn::runtime
