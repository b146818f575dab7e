// Text forms of numbers and reading numbers from text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::runtime {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

TEST(NumberText, DoubleUpToFifteenDigitsThenExponent) {
  const DoubleCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {12345.678, "12345.678"},
      {1000000.0, "1000000"},
      {10000000.0, "10000000"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E+15"},
      {1e15, "1E+15"},
      {1048576e9, "1.048576E+15"},
      {-1048576e9, "-1.048576E+15"},
      {1234567890123456.0, "1.23456789012346E+15"},
      {1e100, "1E+100"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-05"},
      {0.000015, "1.5E-05"},
      {-0.000015, "-1.5E-05"},
      {1e-100, "1E-100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(toText(Variant(c.value)), c.text) << "value " << c.value;
  }
}

// The same rules with 7 digits: 9999999 is plain, 1e7 is not, and 16777216 is cut to 1.677722E+07.
// A Single needs its own formatter, because 0.1f printed with 15 digits would show its binary
// error.
TEST(NumberText, SingleUpToSevenDigitsThenExponent) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "0"},
      {0.1f, "0.1"},
      {2.5f, "2.5"},
      {3.14159265f, "3.141593"},
      {1234567.0f, "1234567"},
      {9999999.0f, "9999999"},
      {1e7f, "1E+07"},
      {16777216.0f, "1.677722E+07"},
      {0.0001f, "0.0001"},
      {1.5e-5f, "1.5E-05"},
      {-1e-5f, "-1E-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSingle(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(toText(Variant(c.value)), c.text) << "value " << c.value;
  }
}

TEST(NumberText, WholeNumbersAndTruthValues) {
  EXPECT_EQ(toText(Variant(std::int16_t{-32768})), "-32768");
  EXPECT_EQ(toText(Variant(std::int32_t{2147483647})), "2147483647");
  EXPECT_EQ(toText(Variant(true)), "True");
  EXPECT_EQ(toText(Variant(false)), "False");
}

// Infinity raises overflow here, while displayText shows it as a word.
TEST(NumberText, NonFiniteValuesOverflow) {
  try {
    formatDouble(std::numeric_limits<double>::infinity());
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 6);
  }
}

// Hex up to FFFF is read as signed 16-bit and larger values as signed 32-bit, so "&HFFFF" is -1
// but "&H10000" is 65536. "&O17" is octal, 8 + 7 = 15. D works as an exponent letter like E, and a
// value too small for a Double becomes 0.
TEST(ReadNumber, AcceptedForms) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12", 12},          {"  12  ", 12},     {"\t7\t", 7},
      {"+3.5", 3.5},       {"-2.5e3", -2500},  {"1E+07", 1e7},
      {"1.5E-05", 1.5e-5}, {"1e2", 100},       {"1D2", 100},
      {".5", 0.5},         {"5.", 5},          {"-0", 0},
      {"007", 7},          {"&HFF", 255},      {"&hff", 255},
      {"&HFFFF", -1},      {"&H8000", -32768}, {"&H7FFF", 32767},
      {"&H10000", 65536},  {"&HFFFFFFFF", -1}, {"&H80000000", -2147483648.0},
      {"&O17", 15},        {"1e-400", 0},
  };
  for (const auto& c : cases) {
    const auto got = parseNumber(c.text);
    ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(*got, c.value) << '"' << c.text << '"';
  }
  const auto huge = parseNumber("1e400");
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(*huge));
}

// Several of these, such as "inf", "nan" and "0x10", are accepted by the C library's strtod, so
// the reader can't simply hand its text over. Hex beyond eight digits doesn't fit 32 bits, and
// thousands separators are refused.
TEST(ReadNumber, RejectedForms) {
  for (const char* text : {"",    " ",           "abc",   "1.2.3", "1e",  "e5",    "1e+",  "&H",
                           "&HG", "&",           "1 2",   "--1",   "+-1", "1,000", ".",    "+",
                           "-",   "&H123456789", "12abc", "0x10",  "inf", "nan",   "1e5.5"}) {
    EXPECT_FALSE(parseNumber(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tarn::runtime
