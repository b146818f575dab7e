// The JSON form of values: the streamed writer gives byte for byte what the tree writer gives.
#include "common/runtime/value_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/runtime/conversions.h"

namespace tarn::runtime {
namespace {

// The expected text comes from the tree writer, not from fixed strings, so any change to escaping,
// number forms or dates has to be made in both writers.
TEST(ValueJson, StreamedAndTreeFormsAgree) {
  // The broken texts cover a stray byte, a cut sequence, an overlong form, a surrogate and a code
  // point above U+10FFFF, so both writers must treat invalid UTF-8 alike. Whole-valued doubles,
  // negative zero and very large or small numbers are places where two number formatters easily
  // differ.
  const std::vector<Variant> values = {
      Variant(),
      Variant::null(),
      Variant("plain"),
      Variant(""),
      Variant("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),  // two-, three- and four-byte forms
      Variant("quote \" backslash \\ slash / tab \t nl \n cr \r bell \x07 del \x7F"),
      Variant("bad \xFF byte, cut \xE2\x82, overlong \xC0\xAF, surrogate \xED\xA0\x80"),
      Variant("past the last code point \xF4\x90\x80\x80"),
      Variant(std::int16_t{-32768}),
      Variant(std::int32_t{2147483647}),
      Variant(std::int32_t{-1}),
      Variant(2.5f),
      Variant(0.1f),
      Variant(1e15),
      Variant(37.0),
      Variant(-37.0),
      Variant(123456789012345.0),
      Variant(0.0),
      Variant(1e300),
      Variant(2.5e-7),
      Variant(3.0f),
      Variant(-0.0),
      Variant(1.0 / 3.0),
      Variant(true),
      Variant(false),
      Variant(Date{36957.5868}),
      Variant(Date{-657434.0}),  // 1 January 100
      Variant(Date{2958465.99998}),  // 31 December 9999, 23:59:58
      Variant("every control \x01\x08\x0C\x1F and a letter"),
      Variant(Bytes{0x00, 0xAF, 0x10}),
      Variant(Bytes{}),
      Variant(VariantArray{Variant(std::int32_t{1}), Variant("x"), Variant::null()}),
  };
  for (const auto& v : values) {
    // A fresh string for each value, because the writer appends and doesn't clear.
    std::string streamed;
    appendJsonValue(streamed, v);
    EXPECT_EQ(streamed, jsonText(jsonValue(v))) << typeName(v.kind());
  }
  // Two calls on one string show that earlier content is kept and no separator is added; commas
  // are up to the caller.
  std::string text;
  appendJsonString(text, "a\"b");
  appendJsonString(text, "ok");
  EXPECT_EQ(text, R"("a\"b""ok")");
}

}  // namespace
}  // namespace tarn::runtime
