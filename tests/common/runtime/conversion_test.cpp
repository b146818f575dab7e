// Conversions of a Variant to each kind, with rounding and the error numbers of failed
// conversions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::runtime {
namespace {

// The error number a call raises, or 0 when it returns.
int errorOf(const std::function<void()>& call) {
  // Only RuntimeError is caught here. Any other exception leaves the helper and fails the test
  // that made the call.
  try {
    call();
  } catch (const RuntimeError& e) {
    // Each failing call also has its text checked against the table entry for its number. The
    // check is non-fatal, so the number is still returned and compared by the caller.
    EXPECT_EQ(e.description(), errorDescription(e.number()));
    return e.number();
  }
  // No row below expects 0, so a call that unexpectedly succeeds shows up as a mismatch against
  // its number.
  return 0;
}

// Kept at namespace scope so that the lambdas with empty capture lists in ErrorNumbers can use it.
const Variant kNull = Variant::null();

// A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and the text " -7.5 " is trimmed,
// read and rounded to -8. The range applies after rounding, so 2147483647.4 still fits, and
// -2147483648.5 ties to the even -2147483648. True counts as -1, and a date converts through its
// serial, 36526.75 giving 36527.
TEST(ToLong, RoundsHalfToEven) {
  const struct {
    Variant value;
    std::int32_t expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {-0.5, 0},
      {2.4999, 2},
      {2.5001, 3},
      {2.5f, 2},
      {"2.5", 2},
      {" -7.5 ", -8},
      {"&HFFFFFFFF", -1},
      {2147483647.4, 2147483647},
      {-2147483648.5, -2147483648},
      {Variant(), 0},
      {true, -1},
      {false, 0},
      {std::int16_t{-12}, -12},
      {Date{36526.75}, 36527},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLong(c.value), c.expected) << displayText(c.value);
  }
}

// The same tie rule applies with 16-bit limits: 32767.4 and -32768.5 both round back into range.
// "&HFFFF" fits because the hex text is read as signed, giving -1 and not 65535, which would
// overflow.
TEST(ToInteger, RoundsHalfToEven) {
  const struct {
    Variant value;
    std::int16_t expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {"4.5", 4},
      {32767.4, 32767},
      {-32768.5, -32768},
      {std::int32_t{-32768}, -32768},
      {"&HFFFF", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInteger(c.value), c.expected) << displayText(c.value);
  }
}

// The overflow rows sit just past the limits: 2147483647.5 ties to the even 2147483648, and
// 32767.5 to 32768, each one too many. Text that is no number gives 13, but "1e400" is a
// well-formed number too big for a Double and gives 6. An empty object reference gives 13 when a
// number is wanted and 91 when text is wanted, so the two paths must stay distinct.
TEST(Conversions, ErrorNumbers) {
  const struct {
    const char* what;
    // The void signature drops the converted value; these rows look only at the error.
    std::function<void()> call;
    int number;
  } cases[] = {
      {"CLng 2147483647.5", [] { toLong(2147483647.5); }, 6},
      {"CLng -2147483649", [] { toLong(-2147483649.0); }, 6},
      {"CLng 1e300", [] { toLong(1e300); }, 6},
      {"CInt 32767.5", [] { toInteger(32767.5); }, 6},
      {"CInt -32769", [] { toInteger(std::int32_t{-32769}); }, 6},
      {"CInt 40000 text", [] { toInteger("40000"); }, 6},
      {"CLng Null", [] { toLong(kNull); }, 94},
      {"CLng text", [] { toLong("abc"); }, 13},
      {"CLng empty text", [] { toLong(""); }, 13},
      {"CDbl empty text", [] { toDouble(""); }, 13},
      {"CDbl blanks", [] { toDouble("   "); }, 13},
      {"CDbl text", [] { toDouble("12 apples"); }, 13},
      {"CDbl Null", [] { toDouble(kNull); }, 94},
      {"CDbl huge text", [] { toDouble("1e400"); }, 6},
      {"CDbl bytes",
       [] {
         toDouble(Bytes{1, 2});
       },
       13},
      {"CDbl array", [] { toDouble(VariantArray{Variant(1)}); }, 13},
      {"CDbl Nothing", [] { toDouble(ObjectRef{}); }, 13},
      {"CSng 1e39", [] { toSingle(1e39); }, 6},
      {"CSng text 1e39", [] { toSingle("1e39"); }, 6},
      {"CStr Null", [] { toText(kNull); }, 94},
      {"CStr Nothing", [] { toText(ObjectRef{}); }, 91},
      {"CStr bytes", [] { toText(Bytes{1}); }, 13},
      {"CStr array", [] { toText(VariantArray{}); }, 13},
      {"CBool Null", [] { toBool(kNull); }, 94},
      {"CBool text", [] { toBool("yes"); }, 13},
      {"CBool empty text", [] { toBool(""); }, 13},
      {"CDate Null", [] { toDate(kNull); }, 94},
      {"CDate text", [] { toDate("abc"); }, 13},
      {"CDate impossible", [] { toDate("2/30/2001"); }, 13},
      {"CDate 1e10", [] { toDate(1e10); }, 6},
      {"CDate -1e7", [] { toDate(-1e7); }, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.call), c.number) << c.what;
  }
}

// Comparisons are exact. 2.5 has the same value as a float and a double, while "0.1" must land on
// the float nearest to 0.1, hence the 0.1f. Dates give their serial with the fraction kept.
TEST(ToDouble, Values) {
  EXPECT_EQ(toDouble(Variant()), 0);
  EXPECT_EQ(toDouble(true), -1);
  EXPECT_EQ(toDouble(false), 0);
  EXPECT_EQ(toDouble(std::int16_t{7}), 7);
  EXPECT_EQ(toDouble(2.5f), 2.5);
  EXPECT_EQ(toDouble(" 1.5E-05 "), 1.5e-5);
  EXPECT_EQ(toDouble("&H10"), 16);
  EXPECT_EQ(toDouble(Date{36526.5}), 36526.5);
  EXPECT_EQ(toSingle("0.1"), 0.1f);
  EXPECT_EQ(toSingle(Variant()), 0.0f);
}

// Text is first matched with the words True and False, blanks and case ignored, or else read as a
// number. Any number other than zero is true and nothing is rounded first, so 0.1 is true. Other
// words, such as "yes" in ErrorNumbers, raise 13.
TEST(ToBool, Values) {
  const struct {
    Variant value;
    bool expected;
  } cases[] = {
      {"True", true},
      {"tRUE", true},
      {"FALSE", false},
      {" false ", false},
      {"0", false},
      {"-1", true},
      {"2.5", true},
      {"0.0", false},
      {Variant(), false},
      {0.0, false},
      {0.1, true},
      {std::int32_t{0}, false},
      {std::int16_t{3}, true},
      {true, true},
      {false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toBool(c.value), c.expected) << displayText(c.value);
  }
}

// Text dates are read month first. Numbers become the serial unrounded, so 36526.25 keeps its
// quarter day. Empty gives serial 0 and True gives -1, the day before.
TEST(ToDate, Values) {
  const Date march7 = makeDate(DateParts{2001, 3, 7});
  EXPECT_EQ(toDate(march7), march7);
  EXPECT_EQ(toDate("3/7/2001"), march7);
  EXPECT_EQ(toDate(36526.25).serial, 36526.25);
  EXPECT_EQ(toDate(std::int32_t{36526}).serial, 36526);
  EXPECT_EQ(toDate(Variant()).serial, 0);
  EXPECT_EQ(toDate(true).serial, -1);
}

// Text passes through unchanged, including the trailing blank in "as is "; trimming belongs to the
// number, truth value and date readers.
TEST(ToText, EmptyIsEmptyText) {
  EXPECT_EQ(toText(Variant()), "");
  EXPECT_EQ(toText("as is "), "as is ");
  EXPECT_EQ(toText(makeDate(DateParts{2001, 3, 7, 14, 5, 9})), "3/7/2001 2:05:09 PM");
}

// Covers values that toText refuses: Null, an empty object reference, bytes, arrays, infinity and
// a serial outside the calendar. Array elements are shown by the same rules, so the Null inside
// the list appears as a word. A date that can't be formatted falls back to its serial,
// 10000000000.
TEST(DisplayText, NeverRaises) {
  const struct {
    Variant value;
    const char* text;
  } cases[] = {
      {Variant(), ""},
      {kNull, "Null"},
      {2.5, "2.5"},
      {ObjectRef{}, "Nothing"},
      {Bytes{0x0A, 0xFF}, "0AFF"},
      {VariantArray{Variant(1), Variant("a"), kNull}, "(1, a, Null)"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {Date{1e10}, "10000000000"},
      {true, "True"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayText(c.value), c.text);
  }
}

}  // namespace
}  // namespace tarn::runtime

namespace tarn::runtime {
namespace {

TEST(ConvertsTo, NumbersAndDates) {
  EXPECT_TRUE(convertsToNumber(Variant()));
  EXPECT_TRUE(convertsToNumber(" 12.5 "));
  EXPECT_TRUE(convertsToNumber("&HFF"));
  EXPECT_TRUE(convertsToNumber(true));
  EXPECT_FALSE(convertsToNumber(""));
  EXPECT_FALSE(convertsToNumber("1e400"));
  EXPECT_FALSE(convertsToNumber("12 apples"));
  EXPECT_FALSE(convertsToNumber(Variant::null()));
  EXPECT_FALSE(convertsToNumber(Date{1}));

  EXPECT_TRUE(convertsToDate("3/7/2001"));
  EXPECT_TRUE(convertsToDate(Date{1}));
  EXPECT_FALSE(convertsToDate("2/30/2001"));
  EXPECT_FALSE(convertsToDate(36526.0));
  EXPECT_FALSE(convertsToDate(Variant::null()));
}

}  // namespace
}  // namespace tarn::runtime
