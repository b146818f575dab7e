/*
 * Turns a Variant into a JSON object that names its type beside its value, so that kinds JSON
 * would merge, such as Integer and Long, stay distinct. Arrays are converted item by item through
 * the same function, and jsonText then writes the result as text.
 */
#include "tools/tarn-sql/json_value.h"

#include <charconv>
#include <cstdio>

#include "common/runtime/conversions.h"

namespace tarn::tools {

namespace {

using runtime::Kind;

nlohmann::json typed(const char* type, nlohmann::json value) {
  return nlohmann::json{{"type", type}, {"value", std::move(value)}};
}

// A Single written with the digits it really has (2.5, 0.1), not those of its double widening.
double shortest(float f) {
  // Widening 0.1f directly gives 0.10000000149011612. Its shortest text is "0.1", and reading that
  // back as a double gives 0.1.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
  double d = f;
  std::from_chars(buffer, result.ptr, d);
  return d;
}

}  // namespace

nlohmann::json jsonValue(const runtime::Variant& value) {
  switch (value.kind()) {
    // Empty, Null and Object carry no "value" member, so a reader must look at "type" first.
    case Kind::Empty:
      return nlohmann::json{{"type", "empty"}};
    case Kind::Null:
      return nlohmann::json{{"type", "null"}};
    case Kind::Object:
      return nlohmann::json{{"type", "object"}};
    case Kind::Text:
      return typed("text", value.as<std::string>());
    case Kind::Integer:
      return typed("integer", value.as<std::int16_t>());
    case Kind::Long:
      return typed("long", value.as<std::int32_t>());
    case Kind::Single:
      return typed("single", shortest(value.as<float>()));
    case Kind::Double:
      return typed("double", value.as<double>());
    case Kind::Boolean:
      return typed("boolean", value.as<bool>());
    case Kind::Date: {
      const runtime::DateParts p = runtime::splitDate(value.as<runtime::Date>());
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day,
                    p.hour, p.minute, p.second);
      return typed("date", buffer);
    }
    case Kind::Bytes:
      return typed("bytes", runtime::hexText(value.as<runtime::Bytes>()));
    case Kind::Array: {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& item : value.as<runtime::VariantArray>()) list.push_back(jsonValue(item));
      return typed("array", std::move(list));
    }
  }
  return nlohmann::json{{"type", "empty"}};
}

std::string jsonText(const nlohmann::json& json) {
  // An indent of -1 keeps everything on one line. Bytes that are not valid UTF-8 are replaced; the
  // default handler would throw on them.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarn::tools
