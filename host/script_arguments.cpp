/*
 * Reads one JSON value into a Variant, choosing by JSON type first and, for an object, by its
 * single key. Lists recurse, and the path in `where` grows with them, so a message points at the
 * exact element. Malformed input leaves as ScriptError, while errors from opening a connection or
 * recordset pass through from the callbacks in ObjectArgs. The same function thus serves both a
 * dry check and the real call, depending on the callbacks given.
 */
#include "host/script_arguments.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"

namespace tarn::host {

using runtime::Variant;

namespace {

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw ScriptError(where + ": " + what);
}

runtime::Date parseIsoDate(const std::string& text, const std::string& where) {
  runtime::DateParts p;
  char tail = 0;
  // The seventh field is filled only when text follows the seconds: "2024-05-01T10:20:30Z" gives 7
  // and is refused. "2024-05-01" stops at 3 fields with 10 characters and is taken as midnight;
  // "2024-5-1" also gives 3 but has 8 characters, so it fails.
  int fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &p.year, &p.month, &p.day,
                           &p.hour, &p.minute, &p.second, &tail);
  if (fields == 3 && text.size() == 10) {
    p.hour = p.minute = p.second = 0;
  } else if (fields != 6 || text.size() != 19) {
    bad(where, "a date is written \"YYYY-MM-DDTHH:MM:SS\", not \"" + text + "\"");
  }
  if (p.hour > 23 || p.minute > 59 || p.second > 59)
    bad(where, "no such time of day: \"" + text + "\"");
  try {
    // makeDate judges the calendar day. Its RuntimeError is turned into a ScriptError, so a bad
    // date counts as a malformed script and not as a failed step.
    return runtime::makeDate(p);
  } catch (const runtime::RuntimeError&) {
    bad(where, "no such date: \"" + text + "\"");
  }
}

}  // namespace

Variant decodeValue(const Json& json, const std::string& where, const ObjectArgs* objects) {
  switch (json.type()) {
    case Json::value_t::string:
      return Variant(json.get<std::string>());
    case Json::value_t::boolean:
      return Variant(json.get<bool>());
    case Json::value_t::null:
      return Variant::null();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // A whole number beyond a Long is a Double, as such a literal is on a page.
      if (json.is_number_unsigned()) {
        const auto u = json.get<std::uint64_t>();
        // 2147483647 stays a 32-bit integer and 2147483648 becomes a Double. The parser stores
        // non-negative whole numbers as unsigned, so the signed test further down sees the
        // negative ones.
        if (u > static_cast<std::uint64_t>(INT32_MAX)) return Variant(static_cast<double>(u));
        return Variant(static_cast<std::int32_t>(u));
      }
      if (const auto v = json.get<std::int64_t>(); v >= INT32_MIN && v <= INT32_MAX)
        return Variant(static_cast<std::int32_t>(v));
      return Variant(json.get<double>());
    case Json::value_t::number_float:
      return Variant(json.get<double>());
    case Json::value_t::array: {
      runtime::VariantArray items;
      // Element 2 of "steps[1].args[0]" is reported as "steps[1].args[0][2]".
      for (std::size_t i = 0; i < json.size(); ++i)
        items.push_back(decodeValue(json[i], where + "[" + std::to_string(i) + "]", objects));
      return Variant(std::move(items));
    }
    case Json::value_t::object:
      break;
    default:
      bad(where, "not a value");
  }

  // Must come before begin() is read: an empty object has no first key.
  if (json.size() != 1) bad(where, "an object value has exactly one key");
  const std::string key = json.begin().key();
  const Json& v = json.begin().value();
  if (key == "empty") {
    if (!v.is_boolean() || !v.get<bool>()) bad(where, "write Empty as {\"empty\": true}");
    return Variant();
  }
  if (key == "integer") {
    if (!v.is_number_integer()) bad(where, "\"integer\" takes a whole number");
    const auto n = v.get<std::int64_t>();
    // Tested on the unsigned value because n has already been narrowed to signed:
    // 18446744073709551615 would arrive there as -1 and pass the range check below.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > 32767u)
      bad(where, "\"integer\" must lie between -32768 and 32767");
    if (n < INT16_MIN || n > INT16_MAX) bad(where, "\"integer\" must lie between -32768 and 32767");
    return Variant(static_cast<std::int16_t>(n));
  }
  if (key == "single") {
    if (!v.is_number()) bad(where, "\"single\" takes a number");
    const double d = v.get<double>();
    // 3.5e38 is a valid double but lies above the largest float, about 3.4e38, and the language
    // leaves such a cast undefined.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
      bad(where, "\"single\" is out of range");
    return Variant(static_cast<float>(d));
  }
  if (key == "date") {
    if (!v.is_string()) bad(where, "\"date\" takes a text \"YYYY-MM-DDTHH:MM:SS\"");
    return Variant(parseIsoDate(v.get<std::string>(), where));
  }
  if (key == "bytes") {
    if (!v.is_string()) bad(where, "\"bytes\" takes hexadecimal text");
    auto bytes = runtime::parseHex(v.get<std::string>());
    if (!bytes) bad(where, "\"bytes\" takes two hexadecimal digits a byte");
    return Variant(std::move(*bytes));
  }
  if (key == "connection") {
    if (!v.is_string()) bad(where, "\"connection\" takes a connection string");
    // Page application values are decoded with a null `objects`, so a connection or recordset
    // among them is refused here.
    if (objects == nullptr || !objects->connection)
      bad(where, "a connection cannot be passed here");
    return objects->connection(v.get<std::string>());
  }
  if (key == "recordset") {
    // The contains tests must precede the lookups, as operator[] on a const Json requires the key
    // to exist. With both keys present, a size of 2 rules out extra ones.
    if (!v.is_object() || v.size() != 2 || !v.contains("connection") || !v.contains("sql") ||
        !v["connection"].is_string() || !v["sql"].is_string())
      bad(where, "\"recordset\" takes {\"connection\": \"...\", \"sql\": \"...\"}");
    if (objects == nullptr || !objects->recordset) bad(where, "a recordset cannot be passed here");
    return objects->recordset(v["connection"].get<std::string>(), v["sql"].get<std::string>());
  }
  bad(where, "unknown kind of value \"" + key + "\"");
}

}  // namespace tarn::host
