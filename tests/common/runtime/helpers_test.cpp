// Error descriptions and texts, SQL literals, hex text, case-blind comparison and the kinds of a
// Variant.
#include <gtest/gtest.h>

#include <string>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "common/runtime/variant.h"

namespace tarn::runtime {
namespace {

// The last three rows show the fallback: 0, an unlisted positive number and a large negative one
// share a single general text, so a lookup never comes back empty for them.
TEST(ErrorDescription, RuntimeSpellings) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {5, "Invalid procedure call or argument"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {74, "Can't rename with different drive"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {91, "Object variable or With block variable not set"},
      {94, "Invalid use of Null"},
      {424, "Object required"},
      {429, "ActiveX component can't create object"},
      {438, "Object doesn't support this property or method"},
      {440, "Automation error"},
      {450, "Wrong number of arguments or invalid property assignment"},
      {0, "Application-defined or object-defined error"},
      {1000, "Application-defined or object-defined error"},
      {-2147217843, "Application-defined or object-defined error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorDescription(c.number), c.text) << c.number;
  }
}

// Negative numbers keep their sign and are printed in decimal. The overload taking an error must
// give the same form as the one taking number and text.
TEST(ErrorText, NumberColonDescription) {
  EXPECT_EQ(errorText(13, "Type mismatch"), "13 : Type mismatch");
  EXPECT_EQ(errorText(-2147467259, "Unspecified error"), "-2147467259 : Unspecified error");
  try {
    // Only the number is passed; the description is filled in from the table.
    raise(err::kTypeMismatch);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 13);
    EXPECT_EQ(e.description(), "Type mismatch");
    // what() carries the description without the number, so code that logs it and wants the number
    // must use errorText.
    EXPECT_STREQ(e.what(), "Type mismatch");
    EXPECT_EQ(errorText(e), "13 : Type mismatch");
  }
}

// Escaping doubles each single quote and leaves double quotes alone; the literal adds one quote at
// either end. Two quotes therefore become four when escaped and six as a literal.
TEST(SqlLiteral, QuotesDoubled) {
  const struct {
    const char* text;
    const char* literal;
    const char* escaped;
  } cases[] = {
      {"", "''", ""},
      {"plain", "'plain'", "plain"},
      {"O'Brien", "'O''Brien'", "O''Brien"},
      {"''", "''''''", "''''"},
      {"'; DROP TABLE REPORTS --", "'''; DROP TABLE REPORTS --'", "''; DROP TABLE REPORTS --"},
      {"a\"b", "'a\"b'", "a\"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlLiteral(c.text), c.literal);
    EXPECT_EQ(sqlEscape(c.text), c.escaped);
  }
  // Text that is itself SQL gets its quotes doubled once more, even those already doubled:
  // O''Brien becomes O''''Brien. When the database reads the literal it gets the original
  // statement back, with its own escaping intact.
  EXPECT_EQ(sqlStoredLiteral("WHERE Owner = 'O''Brien'"), "'WHERE Owner = ''O''''Brien'''");
  EXPECT_EQ(sqlStoredLiteral("SELECT 1"), "'SELECT 1'");
}

// Digits come out in upper case however the byte was written, so 0x5c gives 5C, and small bytes
// keep their leading zero.
TEST(HexText, TwoUpperCaseDigitsAByteInStoredOrder) {
  EXPECT_EQ(hexText({}), "");
  EXPECT_EQ(hexText({0x00, 0x0A, 0xFF, 0x5c}), "000AFF5C");

  // Runs through all 256 byte values, giving 512 digits. The tail starting at 504 is the last four
  // bytes, FC to FF.
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  const std::string text = hexText(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(504), "FCFDFEFF");
  EXPECT_EQ(parseHex(text), all);
  // Reading accepts lower-case digits too, although writing produces upper case.
  EXPECT_EQ(parseHex(toLowerAscii(text)), all);

  // Empty text is valid and gives no bytes, unlike the texts below, which give no result at all:
  // odd lengths, letters beyond F, a 0x prefix, a blank and a sign.
  EXPECT_EQ(parseHex(""), Bytes{});
  for (const char* bad : {"ABC", "0", "GG", "0x00", "0 ", "-1"}) {
    EXPECT_FALSE(parseHex(bad).has_value()) << bad;
  }
}

// Lengths must match as well as letters, so a prefix is not equal. Bytes outside A to Z and a to z
// pass through both case functions unchanged, which keeps multi-byte characters whole.
TEST(Text, CaseBlindAscii) {
  EXPECT_TRUE(equalsNoCase("Custom", "CUSTOM"));
  EXPECT_TRUE(equalsNoCase("", ""));
  EXPECT_FALSE(equalsNoCase("Custom", "Customs"));
  EXPECT_FALSE(equalsNoCase("abc", "abd"));
  EXPECT_FALSE(equalsNoCase("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
  EXPECT_EQ(toLowerAscii("FileSpec_01 \xC3\x89"), "filespec_01 \xC3\x89");
  EXPECT_EQ(toUpperAscii("FileSpec_01"), "FILESPEC_01");
}

// The C++ type of the argument picks the kind: 1.0f is Single and 1.0 is Double. A string literal
// must become Text, even though C++ would also convert its pointer to bool. Boolean counts as
// numeric but Empty and Date do not, so isNumeric is narrower than convertsToNumber, which accepts
// Empty. An object reference that holds nothing is still of kind Object.
TEST(VariantKinds, KindAndTypeName) {
  const struct {
    Variant value;
    Kind kind;
    const char* name;
    bool numeric;
  } cases[] = {
      {Variant(), Kind::Empty, "Empty", false},
      {Variant::null(), Kind::Null, "Null", false},
      {std::int16_t{1}, Kind::Integer, "Integer", true},
      {std::int32_t{1}, Kind::Long, "Long", true},
      {1.0f, Kind::Single, "Single", true},
      {1.0, Kind::Double, "Double", true},
      {Date{1}, Kind::Date, "Date", false},
      {"x", Kind::Text, "String", false},
      {ObjectRef{}, Kind::Object, "Object", false},
      {true, Kind::Boolean, "Boolean", true},
      {Bytes{1}, Kind::Bytes, "Byte()", false},
      {VariantArray{}, Kind::Array, "Variant()", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.name;
    EXPECT_STREQ(typeName(c.value.kind()), c.name);
    EXPECT_EQ(c.value.isNumeric(), c.numeric) << c.name;
  }
}

}  // namespace
}  // namespace tarn::runtime
